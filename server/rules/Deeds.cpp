// Purchases, auctions, buildings, mortgages and sell offers.
#include <algorithm>
#include <climits>

#include "server/rules/Core.h"
#include "text/Persian.h"

namespace rules::detail {

namespace {

// Carries out purchases, auctions, building, mortgages and sell offers by changing deeds, credit
// and phase together. The functions that return text are checks, giving an empty string when the
// move is allowed and otherwise the refusal in Persian; the functions that act do not check again,
// so the caller must have settled that first. An auction runs from StartAuction through Bid and
// PassAuction, each of which ends in AuctionMaybeOver, until CloseAuction settles it and hands the
// turn back through AfterMove. At most one auction and one sell offer are kept in the game at a
// time, and both are cleared by overwriting them with an empty value.
int64_t AuctionMs(const Settings& s) {
    return int64_t{s.auctionSeconds} * 1000;
}

// Lowest and highest building level in a street's group.
std::pair<int, int> GroupLevels(const Game& g, int tile) {
    int count = 0;
    const auto& tiles = GroupTiles(TileAt(tile).group, count);
    // Starts from the opposite extremes so that the first street replaces both: levels 2, 3, 2
    // give {2, 3}.
    int low = kMaxLevel, high = 0;
    for (int i = 0; i < count; ++i) {
        low = std::min(low, g.deeds[tiles[i]].level);
        high = std::max(high, g.deeds[tiles[i]].level);
    }
    return {low, high};
}

// Looks only at the players, the owner and the group's buildings. A buyer who has run short of
// credit does not make the offer stale.
bool TradeStillPossible(const Game& g) {
    const Trade& t = g.trade;
    if (!Active(g, t.from) || !Active(g, t.to) || !ValidTile(t.giveTile)) return false;
    if (g.deeds[t.giveTile].owner != t.from) return false;
    return !IsStreet(t.giveTile) || !GroupHasBuildings(g, TileAt(t.giveTile).group);
}

}  // namespace

void BuyOffered(Ctx& c) {
    int seat = c.g.turn;
    int tile = c.g.offered;
    int price = TileAt(tile).price;
    Spend(c, seat, price, kBank, Flow::Buy, tile);
    c.g.deeds[tile] = Deed{seat, 0, false};
    c.g.offered = -1;
    // The phase and the offered tile are settled before AfterMove, which decides from the game's
    // state how the turn goes on.
    c.g.phase = Phase::Act;
    Log(c.g, NameOf(c.g, seat) + " " + TileName(tile) + " را به " + text::persian::Digits(price) +
                 " اعتبار خرید.");
    AfterMove(c);
}

void StartAuction(Ctx& c) {
    Game& g = c.g;
    Auction& a = g.auction;
    a = Auction{};
    a.active = true;
    a.tile = g.offered;
    a.passed.assign(g.players.size(), false);
    // Only players who are out start as passed, so the player who declined the tile at its price
    // may still bid.
    for (size_t s = 0; s < g.players.size(); ++s) a.passed[s] = g.players[s].out;
    a.deadlineMs = c.now + AuctionMs(c.set);
    g.offered = -1;
    g.phase = Phase::Auction;
    // At least 1 ms ahead, so a bot delay of 0 still gives a moment after now.
    g.botAtMs = c.now + std::max(1, c.set.botDelayMs);
    Log(g, "مزایده " + TileName(a.tile) + " آغاز شد.");
    AuctionMaybeOver(c);
}

void AuctionMaybeOver(Ctx& c) {
    const Auction& a = c.g.auction;
    if (!a.active) return;
    int left = 0, last = -1;
    for (int s = 0; s < static_cast<int>(c.g.players.size()); ++s) {
        if (Active(c.g, s) && !a.passed[static_cast<size_t>(s)]) {
            ++left;
            last = s;
        }
    }
    // A lone remaining player who is not the highest bidder keeps the auction open, since they may
    // still bid or pass. With three players, a leader at 120 wins as soon as the other two have
    // passed.
    if (left == 0 || (left == 1 && last == a.bidder)) CloseAuction(c);
}

void CloseAuction(Ctx& c) {
    Game& g = c.g;
    // Works on a copy and clears the auction first, so a call to AuctionMaybeOver from here on
    // finds nothing active and returns.
    Auction a = g.auction;
    g.auction = Auction{};
    // A bid sets no credit aside, so the bidder's presence and cash are checked again before the
    // deed changes hands.
    if (a.bidder >= 0 && Active(g, a.bidder) && c.P(a.bidder).cash >= a.bid) {
        Spend(c, a.bidder, a.bid, kBank, Flow::Bid, a.tile);
        g.deeds[a.tile] = Deed{a.bidder, 0, false};
        Log(g, NameOf(g, a.bidder) + " " + TileName(a.tile) + " را در مزایده به " +
                   text::persian::Digits(a.bid) + " اعتبار خرید.");
    } else if (a.bidder >= 0) {
        // The highest bidder spent the credit meanwhile: the bid is void.
        Log(g, "پیشنهاد " + NameOf(g, a.bidder) + " پرداخت نشد و " + TileName(a.tile) + " نزد بانک ماند.");
    } else {
        Log(g, "مزایده " + TileName(a.tile) + " بی\u200cخریدار ماند.");
    }
    // If the phase has already moved on, the turn and its deadline are left alone.
    if (g.phase != Phase::Auction) return;
    // The turn goes on with fresh time once the auction is over.
    g.phase = Phase::Act;
    // A turn that has timed out keeps its old deadline instead of gaining time from the auction.
    if (!g.timedOut) g.deadlineMs = c.now + int64_t{c.set.turnSeconds} * 1000;
    AfterMove(c);
}

// The amount is wider than int so that an oversized request is compared before it is narrowed for
// Bid. With 120 bid and 200 in cash, 121 to 200 pass.
std::string BidError(const Game& g, int seat, long long amount) {
    const Auction& a = g.auction;
    if (!a.active) return "مزایده\u200cای در جریان نیست.";
    if (a.passed[static_cast<size_t>(seat)]) return "شما از این مزایده انصراف داده\u200cاید.";
    if (a.bidder == seat) return "بالاترین پیشنهاد از آن شماست.";
    if (amount <= a.bid) return "پیشنهاد باید از بالاترین پیشنهاد بیشتر باشد.";
    if (amount > g.players[static_cast<size_t>(seat)].cash) return "اعتبار کافی نیست.";
    return "";
}

// Takes no credit yet; CloseAuction collects it. Each bid restarts the auction's clock, and it
// closes the auction at once when everyone else has passed.
void Bid(Ctx& c, int seat, int amount) {
    Auction& a = c.g.auction;
    a.bid = amount;
    a.bidder = seat;
    a.deadlineMs = c.now + AuctionMs(c.set);
    c.g.botAtMs = c.now + std::max(1, c.set.botDelayMs);
    Log(c.g, NameOf(c.g, seat) + " برای " + TileName(a.tile) + " " + text::persian::Digits(amount) +
                 " اعتبار پیشنهاد داد.");
    AuctionMaybeOver(c);
}

void PassAuction(Ctx& c, int seat) {
    c.g.auction.passed[static_cast<size_t>(seat)] = true;
    // Logged before AuctionMaybeOver, which may clear the auction and with it the tile named here.
    Log(c.g, NameOf(c.g, seat) + " از مزایده " + TileName(c.g.auction.tile) + " انصراف داد.");
    AuctionMaybeOver(c);
}

std::string BuildError(const Game& g, int seat, int tile) {
    if (!ValidTile(tile)) return "خانه نامعتبر است.";
    if (g.deeds[tile].owner != seat) return "این ملک از آن شما نیست.";
    if (!IsStreet(tile)) return "روی این ملک نمی\u200cشود ساخت.";
    int group = TileAt(tile).group;
    if (!OwnsGroup(g, group, seat)) return "برای ساخت، گروه رنگی باید کامل باشد.";
    if (GroupHasMortgage(g, group)) return "ملکی از این گروه در رهن است.";
    int level = g.deeds[tile].level;
    if (level >= kMaxLevel) return "این ملک هتل دارد.";
    // Only a street at the group's lowest level may grow: with levels 1, 1, 2 the next building
    // goes on one of the first two.
    if (level > GroupLevels(g, tile).first) return "ساخت باید یکنواخت باشد.";
    if (g.players[static_cast<size_t>(seat)].cash < BuildCost(tile)) return "اعتبار کافی نیست.";
    return "";
}

void Build(Ctx& c, int seat, int tile) {
    Deed& d = c.g.deeds[tile];
    Spend(c, seat, BuildCost(tile), kBank, Flow::Build, tile);
    ++d.level;
    if (d.level == kMaxLevel)
        Log(c.g, NameOf(c.g, seat) + " در " + TileName(tile) + " هتل ساخت.");
    else
        Log(c.g, NameOf(c.g, seat) + " در " + TileName(tile) + " خانه ساخت (سطح " +
                     text::persian::Digits(d.level) + ").");
}

std::string SellError(const Game& g, int seat, int tile) {
    if (!ValidTile(tile)) return "خانه نامعتبر است.";
    if (g.deeds[tile].owner != seat) return "این ملک از آن شما نیست.";
    if (!IsStreet(tile) || g.deeds[tile].level == 0) return "ساختمانی برای فروش نیست.";
    // The mirror of building: only a street at the highest level may sell, so with 2, 3, 3 the
    // first must wait.
    if (g.deeds[tile].level < GroupLevels(g, tile).second) return "فروش باید یکنواخت باشد.";
    return "";
}

// Needs a level above 0. Half the building cost comes back, 75 for a cost of 150; `forced` changes
// only the story line.
void SellBuilding(Ctx& c, int seat, int tile, bool forced) {
    --c.g.deeds[tile].level;
    Credit(c, seat, BuildCost(tile) / 2, Flow::SellBuilding, tile);
    Log(c.g, NameOf(c.g, seat) + (forced ? " برای پرداخت بدهی یک ساختمان در " : " یک ساختمان در ") +
                 TileName(tile) + " فروخت.");
}

std::string MortgageError(const Game& g, int seat, int tile) {
    if (!ValidTile(tile)) return "خانه نامعتبر است.";
    if (g.deeds[tile].owner != seat) return "این ملک از آن شما نیست.";
    // A mortgaged deed is asked about redeeming, which needs only the credit; the building rule
    // applies to taking a mortgage.
    if (g.deeds[tile].mortgaged) {
        if (g.players[static_cast<size_t>(seat)].cash < RedeemCost(tile)) return "اعتبار کافی نیست.";
        return "";
    }
    if (IsStreet(tile) && GroupHasBuildings(g, TileAt(tile).group))
        return "ابتدا ساختمان\u200cهای این گروه را بفروشید.";
    return "";
}

void Mortgage(Ctx& c, int seat, int tile) {
    Deed& d = c.g.deeds[tile];
    if (d.mortgaged) {
        Spend(c, seat, RedeemCost(tile), kBank, Flow::Redeem, tile);
        d.mortgaged = false;
        Log(c.g, NameOf(c.g, seat) + " رهن " + TileName(tile) + " را آزاد کرد.");
    } else {
        d.mortgaged = true;
        // A deed priced 200 brings 100 here and costs 110 to redeem.
        Credit(c, seat, TileAt(tile).price / 2, Flow::Mortgage, tile);
        Log(c.g, NameOf(c.g, seat) + " " + TileName(tile) + " را به رهن بانک داد.");
    }
}

std::string TradeError(const Game& g, int seat, int tile, int target, long long takeCash) {
    if (!ValidTile(tile)) return "خانه نامعتبر است.";
    if (g.deeds[tile].owner != seat) return "این ملک از آن شما نیست.";
    if (target == seat || !Active(g, target)) return "بازیکن مقصد معتبر نیست.";
    // The upper bound lets the amount fit the int that OfferTrade takes. Zero is allowed, and the
    // target's credit is not looked at.
    if (takeCash < 0 || takeCash > INT_MAX) return "مبلغ معتبر نیست.";
    if (IsStreet(tile) && GroupHasBuildings(g, TileAt(tile).group))
        return "ابتدا ساختمان\u200cهای این گروه را بفروشید.";
    if (g.trade.active) return "یک پیشنهاد دیگر در انتظار پاسخ است.";
    return "";
}

void OfferTrade(Ctx& c, int seat, int tile, int target, int takeCash) {
    Trade& t = c.g.trade;
    // Widened before multiplying, so the milliseconds are computed in 64 bits.
    t = Trade{true, seat, target, tile, takeCash, 0, c.now, c.now + int64_t{c.set.turnSeconds} * 1000};
    Log(c.g, NameOf(c.g, seat) + " فروش " + TileName(tile) + " را به " + text::persian::Digits(takeCash) +
                 " اعتبار به " + NameOf(c.g, target) + " پیشنهاد داد.");
}

// The buyer must be able to cover the price, as Spend relies on its caller for that;
// BotAnswerTrade compares it with the cash first.
void AcceptTrade(Ctx& c) {
    Trade t = c.g.trade;
    c.g.trade = Trade{};
    Spend(c, t.to, t.takeCash, t.from, Flow::Trade, t.giveTile);
    c.g.deeds[t.giveTile].owner = t.to;  // a mortgage goes with the deed
    Log(c.g, NameOf(c.g, t.to) + " " + TileName(t.giveTile) + " را از " + NameOf(c.g, t.from) + " به " +
                 text::persian::Digits(t.takeCash) + " اعتبار خرید.");
}

void RejectTrade(Ctx& c, bool lapsed) {
    Trade t = c.g.trade;
    c.g.trade = Trade{};
    if (lapsed)
        Log(c.g, "پیشنهاد فروش " + TileName(t.giveTile) + " بی\u200cپاسخ ماند و لغو شد.");
    else
        Log(c.g, NameOf(c.g, t.to) + " پیشنهاد فروش " + TileName(t.giveTile) + " را رد کرد.");
}

void DropStaleTrade(Ctx& c) {
    if (!c.g.trade.active || TradeStillPossible(c.g)) return;
    // The tile is kept for the story line, as the next step wipes the offer.
    int tile = c.g.trade.giveTile;
    c.g.trade = Trade{};
    Log(c.g, "پیشنهاد فروش " + TileName(tile) + " دیگر ممکن نیست و لغو شد.");
}

std::string BailError(const Game& g, int seat) {
    const Player& p = g.players[static_cast<size_t>(seat)];
    if (!p.inJail) return "شما در زندان نیستید.";
    if (p.releaseCards == 0 && p.cash < kBail) return "اعتبار کافی نیست.";
    return "";
}

void Bail(Ctx& c, int seat) {
    Player& p = c.P(seat);
    // A release card is used before any credit, matching BailError, which asks for cash only when
    // there is no card.
    if (p.releaseCards > 0) {
        --p.releaseCards;
        Log(c.g, p.name + " با کارت آزادی از زندان بیرون آمد.");
    } else {
        Spend(c, seat, kBail, kBank, Flow::Bail, -1);
        Log(c.g, p.name + " " + text::persian::Digits(kBail) + " اعتبار وثیقه داد و آزاد شد.");
    }
    // The phase stays as it was, so a computer player bails in one move and rolls in a later one.
    p.inJail = false;
    p.jailRolls = 0;
}

}  // namespace rules::detail
