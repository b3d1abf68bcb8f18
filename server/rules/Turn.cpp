// Rolls, moves, what the tiles do, and the passing of turns and rounds.
#include <algorithm>

#include "server/rules/Core.h"
#include "text/Persian.h"

namespace rules::detail {

namespace {

// Plays out a turn: rolls the dice, moves the player, applies the tile or card met, then decides
// who acts next. DoRoll goes through Move, MoveForwardTo and Land, which may draw a card that
// moves the player and lands again, and ends in AfterMove. The steps talk to each other through
// the game itself: Land sets Phase::Offer, SendToJail clears rolledDouble, and AfterMove reads
// both to choose between waiting, another roll, the Act phase and EndTurn. EndTurn then starts the
// next active seat or finishes the game.
enum class CardKind { Gain, Lose, PerBuilding, MoveTo, MoveBack, NearestStation, ReleaseCard, Jail };

// What `value` means depends on the kind: credit for Gain and Lose, credit per building level for
// PerBuilding, a tile for MoveTo, a number of steps for MoveBack. The other kinds don't read it.
struct Card {
    CardKind kind;
    int value;
    const char* text;  // follows the player's name
};

// The random events; one is drawn, with replacement, each time a player lands on a card tile.
constexpr Card kCards[] = {
    {CardKind::Gain, 100, "در جشنواره شهر ۱۰۰ اعتبار برنده شد."},
    {CardKind::Gain, 50, "از خطای بانک ۵۰ اعتبار به سود خود گرفت."},
    {CardKind::Gain, 150, "از گردشگران شهر ۱۵۰ اعتبار درآمد داشت."},
    {CardKind::Lose, 50, "۵۰ اعتبار جریمه رانندگی پرداخت."},
    {CardKind::Lose, 100, "۱۰۰ اعتبار برای تعمیر خیابان پرداخت."},
    {CardKind::PerBuilding, 25, "برای نوسازی، به ازای هر ساختمان ۲۵ اعتبار پرداخت."},
    {CardKind::MoveTo, 0, "به آغاز رفت."},
    {CardKind::MoveTo, 24, "به گرگان سفر کرد."},
    {CardKind::MoveBack, 3, "سه خانه به عقب رفت."},
    {CardKind::NearestStation, 0, "با قطار به نزدیک\u200cترین ایستگاه رفت."},
    {CardKind::ReleaseCard, 0, "کارت آزادی از زندان گرفت."},
    {CardKind::Jail, 0, "به زندان فرستاده شد."},
};
// Also the range SeededCard draws from, so adding or removing a card changes what a given seed
// draws.
constexpr int kCardCount = static_cast<int>(sizeof kCards / sizeof kCards[0]);

// Takes two draws from the game's generator, whose state is stored with the game. The number and
// order of draws decide everything drawn later.
std::pair<int, int> SeededDice(Rng& rng) {
    int a = rng.Below(6) + 1;
    int b = rng.Below(6) + 1;
    return {a, b};
}

int SeededCard(Rng& rng) {
    return rng.Below(kCardCount);
}

// The game's own source, for the callers that hand one to Act or Tick.
class Seeded final : public Chance {
  public:
    std::pair<int, int> Dice(Rng& rng) override { return SeededDice(rng); }
    int Card(Rng& rng) override { return SeededCard(rng); }
};

std::pair<int, int> NextDice(Ctx& c) {
    // Without a Chance the game's own generator is used. Numbers from a Chance are clamped, so 0
    // and 9 become 1 and 6, which keeps the move and the stored dice in range.
    if (!c.chance) return SeededDice(c.g.rng);
    auto [a, b] = c.chance->Dice(c.g.rng);
    return {std::clamp(a, 1, 6), std::clamp(b, 1, 6)};
}

// Declared ahead because Land, DrawCard and MoveForwardTo call each other.
void Land(Ctx& c, int depth);

// Moves the player on turn forward to `target`, paying the start when passed or reached.
void MoveForwardTo(Ctx& c, int target, int depth) {
    Player& p = c.P(c.g.turn);
    // A target at or behind the player means the start was passed or reached. With forty tiles, 38
    // plus 5 gives 3, and 3 <= 38 pays. The credit comes before Land, so it can go towards rent
    // due on the target.
    if (target <= p.position) {
        Credit(c, c.g.turn, kPassStart, Flow::Salary, -1);
        Log(c.g, p.name + " از آغاز گذشت و " + text::persian::Digits(kPassStart) + " اعتبار گرفت.");
    }
    p.position = target;
    Log(c.g, p.name + " به " + TileName(target) + " رسید.");
    Land(c, depth);
}

void DrawCard(Ctx& c, int depth) {
    // Clamped because the index goes straight into kCards.
    int index = c.chance ? std::clamp(c.chance->Card(c.g.rng), 0, kCardCount - 1) : SeededCard(c.g.rng);
    const Card& card = kCards[index];
    int seat = c.g.turn;
    Player& p = c.P(seat);
    Log(c.g, "رویداد: " + p.name + " " + card.text);
    switch (card.kind) {
        case CardKind::Gain:
            Credit(c, seat, card.value, Flow::Card, -1);
            break;
        case CardKind::Lose:
            Owe(c, seat, card.value, kBank, Flow::Card, -1);
            break;
        case CardKind::PerBuilding: {
            int levels = 0;
            // Adds up levels, not tiles: deeds at levels 2 and 1 with a value of 25 cost 75.
            for (const Deed& d : c.g.deeds) levels += d.owner == seat ? d.level : 0;
            Owe(c, seat, levels * card.value, kBank, Flow::Card, -1);
            break;
        }
        case CardKind::MoveTo:
            MoveForwardTo(c, card.value, depth + 1);
            break;
        case CardKind::MoveBack:
            // kTiles is added first so that the remainder can't be negative: from tile 2, three
            // back is (2 + 40 - 3) % 40 = 39. MoveForwardTo is bypassed, so going back over the
            // start pays nothing.
            p.position = (p.position + kTiles - card.value) % kTiles;
            Log(c.g, p.name + " به " + TileName(p.position) + " رسید.");
            Land(c, depth + 1);
            break;
        case CardKind::NearestStation: {
            // Finds the next tile ahead whose number ends in 5. From 7 it is 12 / 10 * 10 + 5 =
            // 15, and from 36 it is 45 % 40 = 5, which lies behind the player and so pays the
            // start in MoveForwardTo.
            int target = ((p.position + 5) / 10 * 10 + 5) % kTiles;
            if (target == p.position) target = (target + 10) % kTiles;
            MoveForwardTo(c, target, depth + 1);
            break;
        }
        case CardKind::ReleaseCard:
            ++p.releaseCards;
            break;
        case CardKind::Jail:
            SendToJail(c, seat);
            break;
    }
}

// What the tile under the player on turn does to them.
void Land(Ctx& c, int depth) {
    int seat = c.g.turn;
    Player& p = c.P(seat);
    int tile = p.position;
    const Tile& t = TileAt(tile);
    if (IsDeed(tile)) {
        const Deed& d = c.g.deeds[tile];
        // Nothing is bought here: the phase and the tile are set, and AfterMove then leaves the
        // game waiting.
        if (d.owner == kBank) {
            c.g.phase = Phase::Offer;
            c.g.offered = tile;
        } else if (d.owner != seat) {
            if (d.mortgaged) {
                Log(c.g, std::string(t.name) + " در رهن بانک است و اجاره ندارد.");
                return;
            }
            // `d` refers into the game, so the owner is copied before Owe is handed that game.
            int owner = d.owner;
            // Uses the dice kept in the game, which is why DoRoll stores them before it moves.
            int rent = RentFor(c.g, tile, c.g.diceA + c.g.diceB);
            if (Owe(c, seat, rent, owner, Flow::Rent, tile))
                Log(c.g, p.name + " " + text::persian::Digits(rent) + " اعتبار اجاره به " +
                             NameOf(c.g, owner) + " پرداخت.");
        }
        return;
    }
    // Depth is 0 for the roll's own landing. A card that moves the player lands at depth 1, where
    // a second card may be drawn, and that one lands at depth 2, where a card tile does nothing.
    switch (t.kind) {
        case Kind::Tax:
            if (Owe(c, seat, TaxAt(tile), kBank, Flow::Tax, tile))
                Log(c.g, p.name + " " + text::persian::Digits(TaxAt(tile)) + " اعتبار مالیات پرداخت.");
            break;
        case Kind::Card:
            // A card that moves onto another card tile draws once more, not endlessly.
            if (depth < 2) DrawCard(c, depth);
            break;
        case Kind::GoJail:
            SendToJail(c, seat);
            break;
        default:
            break;
    }
}

void Move(Ctx& c, int steps) {
    Player& p = c.P(c.g.turn);
    MoveForwardTo(c, (p.position + steps) % kTiles, 0);
}

}  // namespace

// Puts the per-turn state back to its start. Jail fields are left alone, since a stay in jail
// lasts over several turns.
void StartTurn(Ctx& c, int seat) {
    Game& g = c.g;
    g.turn = seat;
    g.phase = Phase::Roll;
    g.rolledDouble = false;
    g.offered = -1;
    g.timedOut = false;
    c.P(seat).doublesStreak = 0;
    // Widened before the multiplication, so the milliseconds are worked out in 64 bits.
    g.deadlineMs = c.now + int64_t{c.set.turnSeconds} * 1000;
    g.botAtMs = c.now + std::max(1, c.set.botDelayMs);
}

void DoRoll(Ctx& c) {
    Game& g = c.g;
    int seat = g.turn;
    Player& p = c.P(seat);
    auto [a, b] = NextDice(c);
    g.diceA = a;
    g.diceB = b;
    bool isDouble = a == b;
    // Stays false on the jail paths, so a double that frees a player doesn't earn another roll.
    g.rolledDouble = false;
    Log(g, p.name + " تاس ریخت: " + text::persian::Digits(a) + " و " + text::persian::Digits(b));
    if (p.inJail) {
        if (isDouble) {
            Log(g, p.name + " با جفت از زندان آزاد شد.");
        } else if (++p.jailRolls >= 3) {
            Log(g, p.name + " پس از سه بار تلاش، وثیقه داد.");
            // When Owe fails the player doesn't leave jail: inJail stays set, jailRolls stays 3,
            // and AfterMove decides what follows.
            if (!Owe(c, seat, kBail, kBank, Flow::Bail, -1)) {
                AfterMove(c);
                return;
            }
        } else {
            Log(g, p.name + " در زندان ماند.");
            AfterMove(c);
            return;
        }
        // Cleared before Move, because the move may end in SendToJail, which sets these again;
        // clearing afterwards would undo that.
        p.inJail = false;
        p.jailRolls = 0;
        Move(c, a + b);
        AfterMove(c);
        return;
    }
    // The streak grows on doubles alone. The third one goes to jail without moving by the dice.
    if (isDouble && ++p.doublesStreak >= 3) {
        Log(g, p.name + " سومین جفت پیاپی را آورد.");
        SendToJail(c, seat);
        AfterMove(c);
        return;
    }
    // Set before Move so that SendToJail can still clear it during the move.
    g.rolledDouble = isDouble;
    Move(c, a + b);
    AfterMove(c);
}

void AfterMove(Ctx& c) {
    Game& g = c.g;
    if (g.phase == Phase::Over) return;
    Player& p = c.P(g.turn);
    if (p.out) {
        // During an auction the turn is kept, even though its player is out.
        if (!g.auction.active) EndTurn(c);
        return;
    }
    // An open offer or auction must be settled first. rolledDouble is left as it is, so a later
    // call can still grant the extra roll.
    if (g.phase == Phase::Offer || g.phase == Phase::Auction) return;
    if (g.rolledDouble && !p.inJail) {
        g.phase = Phase::Roll;
        // After a time-out the extra roll gets no fresh deadline.
        if (!g.timedOut) g.deadlineMs = c.now + int64_t{c.set.turnSeconds} * 1000;
    } else {
        g.rolledDouble = false;
        g.phase = Phase::Act;
    }
    g.botAtMs = c.now + std::max(1, c.set.botDelayMs);
}

void AfterOut(Ctx& c, int seat) {
    if (c.g.phase == Phase::Over) return;
    // A seat that drops out while another is on turn doesn't end that turn.
    if (seat == c.g.turn && !c.g.auction.active) EndTurn(c);
}

void SendToJail(Ctx& c, int seat) {
    Player& p = c.P(seat);
    // Set directly, without MoveForwardTo or Land, so no start credit is paid and no tile takes
    // effect.
    p.position = kJailTile;
    p.inJail = true;
    p.jailRolls = 0;
    p.doublesStreak = 0;
    if (seat == c.g.turn) c.g.rolledDouble = false;
    Log(c.g, p.name + " به زندان رفت.");
}

void EndTurn(Ctx& c) {
    Game& g = c.g;
    if (g.phase == Phase::Over) return;
    CheckEnd(c);
    // Asked again because CheckEnd may just have finished the game.
    if (g.phase == Phase::Over) return;
    int n = static_cast<int>(g.players.size());
    c.P(g.turn).doublesStreak = 0;
    for (int k = 1; k <= n; ++k) {
        int next = (g.turn + k) % n;
        if (!Active(g, next)) continue;
        // Tests the sum before the remainder. With four seats and turn 2, k = 2 gives 4, seat 0,
        // and a new round. If seat 0 is out, k = 3 gives 5 and the round still counts once.
        if (g.turn + k >= n) {
            // Back at the head of the table: a round is complete.
            ++g.turnCount;
            if (g.turnCount >= g.maxRounds) {
                FinishGame(c);
                return;
            }
        }
        StartTurn(c, next);
        return;
    }
    FinishGame(c);
}

void CheckEnd(Ctx& c) {
    if (c.g.phase == Phase::Over) return;
    int active = 0;
    for (int s = 0; s < static_cast<int>(c.g.players.size()); ++s) active += Active(c.g, s) ? 1 : 0;
    if (active <= 1) FinishGame(c);
}

void FinishGame(Ctx& c) {
    Game& g = c.g;
    g.phase = Phase::Over;
    g.offered = -1;
    g.rolledDouble = false;
    g.timedOut = false;
    // Logged before the reset below, which would lose the tile.
    if (g.auction.active) Log(g, "مزایده " + TileName(g.auction.tile) + " با پایان بازی لغو شد.");
    g.auction = Auction{};
    g.trade = Trade{};
    g.winners.clear();
    int best = 0;
    for (int s = 0; s < static_cast<int>(g.players.size()); ++s) {
        if (!Active(g, s)) continue;
        int fortune = Fortune(g, s);
        // The empty test lets the first active seat in whatever its fortune, even 0. Fortunes of
        // 900, 1200 and 1200 leave seats 1 and 2 as joint winners.
        if (g.winners.empty() || fortune > best) {
            g.winners.assign(1, s);
            best = fortune;
        } else if (fortune == best) {
            g.winners.push_back(s);
        }
    }
    if (g.winners.empty()) {
        Log(g, "بازی بدون برنده تمام شد.");
        return;
    }
    std::string names;
    for (size_t i = 0; i < g.winners.size(); ++i) names += (i ? "، " : "") + NameOf(g, g.winners[i]);
    if (g.winners.size() == 1)
        Log(g, "بازی تمام شد. برنده: " + names + " با دارایی " + text::persian::Digits(best) + " اعتبار");
    else
        Log(g, "بازی با تساوی تمام شد. برندگان: " + names);
}

}  // namespace rules::detail

namespace rules {

int CardCount() {
    return detail::kCardCount;
}
const char* CardText(int card) {
    // A number outside the table gives an empty text, not a read past its end.
    return card >= 0 && card < detail::kCardCount ? detail::kCards[card].text : "";
}

Chance& SeededChance() {
    static detail::Seeded seeded;  // holds nothing: the state is the game's
    return seeded;
}

}  // namespace rules
