// The public calls: a new game, a player's action, the passing of time, leaving.
#include <algorithm>
#include <climits>
#include <limits>

#include "server/rules/Core.h"

namespace rules {

using detail::Ctx;

namespace {

int SeatOf(const Game& g, const std::string& id) {
    // Linear scan in seat order, so the first match would win on a duplicate id. A player who is
    // already out is still found, and callers that care test the out flag themselves.
    for (size_t s = 0; s < g.players.size(); ++s)
        if (g.players[s].id == id) return static_cast<int>(s);
    return -1;
}

// A JSON integer member that fits 64 bits; false when missing or of another type.
bool IntKey(const json& action, const char* key, long long& out) {
    auto it = action.find(key);
    if (it == action.end()) return false;
    // Tested before the general integer case because is_number_integer is also true for unsigned
    // values. Anything above LLONG_MAX is clamped: 18446744073709551615 becomes LLONG_MAX instead
    // of wrapping to -1, so later range checks see a huge number.
    if (it->is_number_unsigned()) {
        uint64_t v = it->get<uint64_t>();
        out = v > static_cast<uint64_t>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(v);
        return true;
    }
    // A fraction, a boolean or a number written as a string counts as missing, and `out` keeps the
    // caller's value.
    if (!it->is_number_integer()) return false;
    out = it->get<long long>();
    return true;
}

// A tile index from the action, or -1.
int TileKey(const json& action) {
    long long tile = -1;
    // The range is checked while the value is still 64 bits wide. 39 passes and 40 gives -1;
    // casting first would let 4294967296 wrap round to tile 0.
    if (!IntKey(action, "tile", tile) || tile < 0 || tile >= kTiles) return -1;
    return static_cast<int>(tile);
}

Outcome Fail(const std::string& error) {
    return Outcome{false, error};
}

// Null means the seat may make a turn move. Bids, passes and trade answers skip this check because
// they are open to players who are not on turn.
const char* TurnError(const Game& g, int seat) {
    if (g.turn != seat) return "نوبت شما نیست.";
    if (g.auction.active) return "مزایده در جریان است.";
    return nullptr;
}

// The server plays one step for a player whose deadline passed.
void SafeStep(Ctx& c) {
    Game& g = c.g;
    int seat = g.turn;
    Player& p = c.P(seat);
    // The flag marks a turn already counted as missed. It lets TickStep call this again for the
    // same turn without raising missedTurns or logging the timeout twice.
    if (!g.timedOut) {
        g.timedOut = true;
        ++p.missedTurns;
        detail::Log(g, "زمان نوبت " + p.name + " تمام شد.");
        // The count runs over consecutive absences, since ActWith resets it on an accepted action.
        // With missedTurns at 2, this timeout makes it 3 and the player leaves at once, without
        // the turn being played out.
        if (p.missedTurns >= 3) {
            detail::Log(g, p.name + " سه نوبت غایب بود و از بازی حذف شد.");
            detail::GoOut(c, seat, kBank);
            detail::AfterOut(c, seat);
            return;
        }
    }
    // Only one phase is handled per call. The loop in TickWith comes back for the next one, so an
    // absent player's roll, auction and turn end are separate steps.
    switch (g.phase) {
        case Phase::Roll:
            detail::DoRoll(c);
            break;
        case Phase::Offer:
            detail::StartAuction(c);
            break;
        case Phase::Act:
            detail::EndTurn(c);
            break;
        // Nothing to play here: TickStep deals with a running auction before it gets this far, and
        // TickWith stops once the game is over.
        case Phase::Auction:
        case Phase::Over:
            break;
    }
}

// Every branch does its refusals first and calls the changing function last, so a failed action
// leaves the play as it was. ActWith has already made sure that the seat is valid and still in the
// game.
Outcome Dispatch(Ctx& c, int seat, const std::string& name, const json& action) {
    Game& g = c.g;
    Player& p = c.P(seat);
    if (name == "roll") {
        if (const char* e = TurnError(g, seat)) return Fail(e);
        // Tested ahead of the general phase check only to give the player the more helpful
        // message.
        if (g.phase == Phase::Offer) return Fail("ابتدا ملک را بخرید یا به مزایده بگذارید.");
        if (g.phase != Phase::Roll) return Fail("اکنون وقت تاس ریختن نیست.");
        detail::DoRoll(c);
    } else if (name == "end") {
        if (const char* e = TurnError(g, seat)) return Fail(e);
        // A roll or an open offer must be settled before the turn can pass on.
        if (g.phase == Phase::Roll) return Fail("ابتدا تاس بریزید.");
        if (g.phase == Phase::Offer) return Fail("ابتدا ملک را بخرید یا به مزایده بگذارید.");
        detail::EndTurn(c);
    } else if (name == "buy" || name == "auction") {
        if (const char* e = TurnError(g, seat)) return Fail(e);
        if (g.phase != Phase::Offer) return Fail("ملکی برای خرید پیشنهاد نشده است.");
        if (name == "auction") {
            detail::StartAuction(c);
        } else {
            // Cash equal to the price is enough: 100 buys a tile priced 100.
            if (p.cash < TileAt(g.offered).price) return Fail("اعتبار کافی نیست.");
            detail::BuyOffered(c);
        }
    } else if (name == "pass") {
        if (!g.auction.active) return Fail("مزایده\u200cای در جریان نیست.");
        if (g.auction.passed[static_cast<size_t>(seat)])
            return Fail("شما از این مزایده انصراف داده\u200cاید.");
        // The leading bidder may not withdraw, otherwise the highest bid would belong to someone
        // who had left the auction.
        if (g.auction.bidder == seat) return Fail("بالاترین پیشنهاد از آن شماست.");
        detail::PassAuction(c, seat);
    } else if (name == "bid") {
        long long amount = 0;
        if (!g.auction.active) return Fail("مزایده\u200cای در جریان نیست.");
        if (!IntKey(action, "amount", amount)) return Fail("مبلغ معتبر نیست.");
        std::string e = detail::BidError(g, seat, amount);
        if (!e.empty()) return Fail(e);
        // The cast to int comes after BidError has accepted the full 64-bit amount, so that check
        // must also keep out values an int cannot hold.
        detail::Bid(c, seat, static_cast<int>(amount));
    } else if (name == "build" || name == "sell" || name == "mortgage") {
        int tile = TileKey(action);
        // A missing or bad tile arrives here as -1, so each of these checks has to cope with -1
        // before using it as an index.
        std::string e = name == "build"  ? detail::BuildError(g, seat, tile)
                        : name == "sell" ? detail::SellError(g, seat, tile)
                                         : detail::MortgageError(g, seat, tile);
        if (!e.empty()) return Fail(e);
        if (name == "build")
            detail::Build(c, seat, tile);
        else if (name == "sell")
            detail::SellBuilding(c, seat, tile, false);
        else
            detail::Mortgage(c, seat, tile);
    } else if (name == "trade") {
        int tile = TileKey(action);
        long long takeCash = -1;
        auto target = action.find("target");
        // A target that is missing, not a string or not in this game becomes -1. It is left to
        // TradeError, like a bad tile or a missing takeCash, to turn these into a message.
        int to = target != action.end() && target->is_string() ? SeatOf(g, target->get<std::string>()) : -1;
        if (!IntKey(action, "takeCash", takeCash)) takeCash = -1;
        std::string e = detail::TradeError(g, seat, tile, to, takeCash);
        if (!e.empty()) return Fail(e);
        detail::OfferTrade(c, seat, tile, to, static_cast<int>(takeCash));
    } else if (name == "acceptTrade" || name == "rejectTrade") {
        if (!g.trade.active || g.trade.to != seat) return Fail("پیشنهادی برای شما نیست.");
        if (name == "rejectTrade") {
            detail::RejectTrade(c, false);
        } else {
            // Cash is compared at the moment of acceptance because it may have changed since the
            // offer was made. A refusal leaves the offer pending, so the player can raise the
            // money and accept before it expires.
            if (p.cash < g.trade.takeCash) return Fail("اعتبار کافی نیست.");
            detail::AcceptTrade(c);
        }
    } else if (name == "bail") {
        std::string e = detail::BailError(g, seat);
        if (!e.empty()) return Fail(e);
        detail::Bail(c, seat);
    } else {
        return Fail("حرکت ناشناخته است.");
    }
    return Outcome{true, ""};
}

// One thing that is due at c.now: an offer to answer or lapse, the auction's end or a
// computer bid, the computer player's move, or safe play for an absent player.
bool TickStep(Ctx& c) {
    Game& g = c.g;
    // At least 1 ms, so that a rescheduled computer move lies strictly after c.now. With a delay
    // of 0 it would be due again at once and the loop in TickWith would run on to its guard.
    const int64_t delay = std::max(1, c.set.botDelayMs);
    // A pending offer does not hold up the game: if it is neither answered nor expired, control
    // falls through to the auction or the turn.
    if (g.trade.active) {
        if (detail::BotAnswerTrade(c)) return true;
        if (c.now >= g.trade.expiresMs) {
            detail::RejectTrade(c, true);
            return true;
        }
    }
    if (g.auction.active) {
        // The deadline comes before computer bids, so a late Tick closes the auction rather than
        // letting a bid in after its end.
        if (c.now >= g.auction.deadlineMs) {
            detail::CloseAuction(c);
            return true;
        }
        int bot = detail::NextAuctionBot(g);
        // Returning here keeps the turn's own deadline from being applied while an auction is
        // running.
        if (bot < 0 || c.now < g.botAtMs) return false;
        detail::BotAuctionMove(c, bot);
        // If the move ended the auction, botAtMs is left alone so that any time set for what
        // follows still stands.
        if (g.auction.active) g.botAtMs = c.now + delay;
        return true;
    }
    if (g.players[static_cast<size_t>(g.turn)].bot) {
        if (c.now < g.botAtMs) return false;
        detail::BotTurnMove(c);
        // At c.now 5000 with a delay of 1200 the next move is due at 6200, so this Tick makes one
        // computer move and stops.
        g.botAtMs = c.now + delay;
        return true;
    }
    // Once a turn has timed out its remaining steps no longer wait for the deadline.
    if (!g.timedOut && c.now < g.deadlineMs) return false;
    SafeStep(c);
    return true;
}

}  // namespace

const char* PhaseName(Phase phase) {
    switch (phase) {
        case Phase::Roll:
            return "roll";
        case Phase::Offer:
            return "buy";
        case Phase::Auction:
            return "auction";
        case Phase::Act:
            return "act";
        case Phase::Over:
            return "over";
    }
    // Reached only by a value outside the enum. With no default case, compilers can warn when a
    // new phase is not handled above.
    return "over";
}

Game NewGame(const std::vector<Seat>& seats, Mode mode, uint64_t seed, int64_t nowMs,
             const Settings& settings) {
    Game g;
    g.mode = mode;
    g.maxRounds = mode == Mode::Classic ? kClassicRounds : kQuickRounds;
    g.seed = seed;
    // Seeded before the first turn starts, so that any draw comes from this seed and the same seed
    // repeats the game.
    g.rng.Seed(seed);
    for (const Seat& s : seats) {
        Player p;
        p.id = s.id;
        p.name = s.name;
        p.bot = s.bot;
        p.cash = std::max(0, settings.startCash);
        g.players.push_back(std::move(p));
    }
    Ctx c{g, nowMs, settings, nullptr};
    detail::Log(g, "بازی آغاز شد.");
    // With fewer than two seats there is nobody to play against, and with none seat 0 would not
    // exist, so the game ends at once.
    if (g.players.size() < 2)
        detail::FinishGame(c);
    else
        detail::StartTurn(c, 0);
    g.moves.clear();
    return g;
}

namespace {

Outcome ActWith(Game& game, const std::string& playerId, const json& action, int64_t nowMs,
                const Settings& settings, Chance* chance) {
    // Cleared even when the action is then refused, so the list never shows transfers from an
    // earlier call.
    game.moves.clear();
    if (game.phase == Phase::Over) return Fail("بازی تمام شده است.");
    int seat = SeatOf(game, playerId);
    if (seat < 0) return Fail("شما در این بازی نیستید.");
    if (game.players[static_cast<size_t>(seat)].out) return Fail("شما دیگر در بازی نیستید.");
    if (!action.is_object()) return Fail("درخواست نامعتبر است.");
    auto name = action.find("action");
    if (name == action.end() || !name->is_string()) return Fail("درخواست نامعتبر است.");
    Ctx c{game, nowMs, settings, chance};
    Outcome out = Dispatch(c, seat, name->get<std::string>(), action);
    if (!out.ok) return out;
    // An accepted action shows the player is present, even off turn, such as a bid. Refused
    // actions return above and do not reset the count.
    game.players[static_cast<size_t>(seat)].missedTurns = 0;
    // The action may have altered what a pending offer rests on, so the offer is looked at again
    // before the caller sees the state.
    detail::DropStaleTrade(c);
    return out;
}

bool TickWith(Game& game, int64_t nowMs, const Settings& settings, Chance* chance) {
    game.moves.clear();
    Ctx c{game, nowMs, settings, chance};
    bool changed = false;
    // Each step does one due thing; what it schedules lies after nowMs, so the loop ends.
    for (int guard = 0; guard < 100000 && game.phase != Phase::Over && TickStep(c); ++guard) {
        detail::DropStaleTrade(c);
        changed = true;
    }
    return changed;
}

}  // namespace

Outcome Act(Game& game, const std::string& playerId, const json& action, int64_t nowMs,
            const Settings& settings) {
    return ActWith(game, playerId, action, nowMs, settings, nullptr);
}

Outcome Act(Game& game, const std::string& playerId, const json& action, int64_t nowMs,
            const Settings& settings, Chance& chance) {
    return ActWith(game, playerId, action, nowMs, settings, &chance);
}

bool Tick(Game& game, int64_t nowMs, const Settings& settings) {
    return TickWith(game, nowMs, settings, nullptr);
}

bool Tick(Game& game, int64_t nowMs, const Settings& settings, Chance& chance) {
    return TickWith(game, nowMs, settings, &chance);
}

void Surrender(Game& game, const std::string& playerId, int64_t nowMs, const Settings& settings) {
    game.moves.clear();
    int seat = SeatOf(game, playerId);
    // An unknown id, a player already out or a finished game is ignored without an error, so
    // calling this twice does no harm.
    if (game.phase == Phase::Over || seat < 0 || game.players[static_cast<size_t>(seat)].out) return;
    Ctx c{game, nowMs, settings, nullptr};
    detail::Log(game, game.players[static_cast<size_t>(seat)].name + " تسلیم شد.");
    detail::GoOut(c, seat, kBank);
    detail::AfterOut(c, seat);
}

void FreshDeadlines(Game& game, int64_t nowMs, const Settings& settings) {
    if (game.phase == Phase::Over) return;
    // Widened to 64 bits before multiplying, so a large number of seconds cannot overflow int.
    game.deadlineMs = nowMs + int64_t{settings.turnSeconds} * 1000;
    game.botAtMs = nowMs + std::max(1, settings.botDelayMs);
    if (game.auction.active) game.auction.deadlineMs = nowMs + int64_t{settings.auctionSeconds} * 1000;
    if (game.trade.active) {
        game.trade.madeMs = nowMs;
        game.trade.expiresMs = nowMs + int64_t{settings.turnSeconds} * 1000;
    }
}

bool Finished(const Game& game) {
    return game.phase == Phase::Over;
}

std::vector<std::string> Winners(const Game& game) {
    std::vector<std::string> ids;
    // Empty while the game is running, which a caller can tell from a finished game through
    // Finished.
    if (game.phase != Phase::Over) return ids;
    for (int s : game.winners) ids.push_back(game.players[static_cast<size_t>(s)].id);
    return ids;
}

int64_t NextEventMs(const Game& game) {
    int64_t next = std::numeric_limits<int64_t>::max();
    if (game.phase == Phase::Over) return next;
    const Trade& t = game.trade;
    if (t.active) {
        // The time of making is already reached, so the caller is told to Tick right away instead
        // of waiting for the expiry.
        if (game.players[static_cast<size_t>(t.to)].bot) next = std::min(next, t.madeMs);
        next = std::min(next, t.expiresMs);
    }
    // Follows the same precedence as TickStep. The turn's deadline is left out during an auction,
    // since waking for it would give a Tick with nothing to do.
    if (game.auction.active) {
        next = std::min(next, game.auction.deadlineMs);
        if (detail::NextAuctionBot(game) >= 0) next = std::min(next, game.botAtMs);
    } else if (game.players[static_cast<size_t>(game.turn)].bot) {
        next = std::min(next, game.botAtMs);
    } else {
        next = std::min(next, game.deadlineMs);  // already past while the server plays the turn
    }
    return next;
}

}  // namespace rules
