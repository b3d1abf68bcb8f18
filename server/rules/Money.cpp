// Credit between players and the bank, forced sales for a debt, and leaving the game.
#include <cassert>

#include "server/rules/Core.h"

namespace rules {

// Accepts any seat number, kBank included, and answers false for those outside the table.
bool Active(const Game& game, int seat) {
    return seat >= 0 && seat < static_cast<int>(game.players.size()) &&
           !game.players[static_cast<size_t>(seat)].out;
}

int Fortune(const Game& game, int seat) {
    if (seat < 0 || seat >= static_cast<int>(game.players.size())) return 0;
    int total = game.players[static_cast<size_t>(seat)].cash;
    for (int t = 0; t < kTiles; ++t) {
        const Deed& d = game.deeds[t];
        if (d.owner != seat) continue;
        // Halves are rounded down: a mortgaged deed priced 200 adds 100.
        total += d.mortgaged ? TileAt(t).price / 2 : TileAt(t).price;
        total += d.level * BuildCost(t);
    }
    return total;
}

}  // namespace rules

namespace rules::detail {

namespace {

// Keeps the transfer list free of zero amounts, such as a bankrupt player's empty purse.
void Record(Ctx& c, int from, int to, int amount, Flow kind, int tile) {
    if (amount != 0) c.g.moves.push_back(Transfer{from, to, amount, kind, tile});
}

// Raises credit for a debt: first buildings (always from a street at the top level of its
// group, so the group stays even), then mortgages in board order.
void Liquidate(Ctx& c, int seat, int need) {
    Player& p = c.P(seat);
    while (p.cash < need) {
        int best = -1;
        for (int t = 0; t < kTiles; ++t) {
            const Deed& d = c.g.deeds[t];
            // On equal levels the later tile wins. Levels 3, 3, 2 become 3, 2, 2 and then 2, 2, 2,
            // so streets of a group never drift more than one level apart.
            if (d.owner == seat && d.level > 0 && (best < 0 || d.level >= c.g.deeds[best].level)) best = t;
        }
        if (best < 0) break;
        SellBuilding(c, seat, best, true);
    }
    // Reached with credit still missing only when no building is left, so no deed is mortgaged
    // while its group has houses. It stops as soon as the debt is covered.
    for (int t = 0; t < kTiles && p.cash < need; ++t) {
        const Deed& d = c.g.deeds[t];
        if (d.owner != seat || d.mortgaged) continue;
        int half = TileAt(t).price / 2;
        c.g.deeds[t].mortgaged = true;
        Credit(c, seat, half, Flow::Mortgage, t);
        Log(c.g, NameOf(c.g, seat) + " برای پرداخت بدهی " + TileName(t) + " را به رهن بانک داد.");
    }
}

}  // namespace

void Credit(Ctx& c, int seat, int amount, Flow kind, int tile) {
    assert(amount >= 0);
    c.P(seat).cash += amount;
    Record(c, kBank, seat, amount, kind, tile);
}

// The caller must make sure the cash is there; only the assert guards it. Use Owe for a payment
// the player may be unable to meet.
void Spend(Ctx& c, int seat, int amount, int creditor, Flow kind, int tile) {
    assert(amount >= 0 && c.P(seat).cash >= amount);
    c.P(seat).cash -= amount;
    if (creditor != kBank) c.P(creditor).cash += amount;
    Record(c, seat, creditor, amount, kind, tile);
}

// Returns false when the debt has put the player out, so callers must not carry on with that
// seat's move. Zero or negative amounts count as paid.
bool Owe(Ctx& c, int seat, int amount, int creditor, Flow kind, int tile) {
    if (amount <= 0) return true;
    Player& p = c.P(seat);
    if (p.cash < amount) Liquidate(c, seat, amount);
    if (p.cash >= amount) {
        Spend(c, seat, amount, creditor, kind, tile);
        return true;
    }
    // What is left goes to the creditor, and the player is out.
    Spend(c, seat, p.cash, creditor, Flow::Bankrupt, tile);
    Log(c.g, p.name + " ورشکسته شد و از بازی بیرون رفت.");
    GoOut(c, seat, creditor);
    return false;
}

void GoOut(Ctx& c, int seat, int creditor) {
    Player& p = c.P(seat);
    // A second call for the same seat does nothing, so deeds and cards are not handed over twice.
    if (p.out) return;
    // After Owe the purse is already empty; this takes the cash of a player who leaves without a
    // debt.
    if (p.cash > 0) Spend(c, seat, p.cash, kBank, Flow::Bankrupt, -1);
    p.out = true;
    p.inJail = false;
    p.doublesStreak = 0;
    // A creditor who is out as well cannot inherit, so the deeds then go to the bank.
    bool toPlayer = creditor != kBank && Active(c.g, creditor);
    for (int t = 0; t < kTiles; ++t) {
        Deed& d = c.g.deeds[t];
        if (d.owner != seat) continue;
        // A creditor takes the deeds as they are (a debt has sold every building first);
        // the bank takes them back clear.
        if (toPlayer) {
            // The mortgage flag is kept, so the new owner receives a mortgaged deed still
            // mortgaged.
            d.owner = creditor;
            d.level = 0;
        } else {
            d = Deed{};
        }
    }
    if (toPlayer) c.P(creditor).releaseCards += p.releaseCards;
    p.releaseCards = 0;
    if (c.g.auction.active) {
        c.g.auction.passed[static_cast<size_t>(seat)] = true;
        if (c.g.auction.bidder == seat) {
            // The leaver's bid goes with them; the auction starts over from nothing.
            c.g.auction.bidder = -1;
            c.g.auction.bid = 0;
        }
    }
    // By now the leaver is marked out and holds no deeds, so the trade, end-of-game and auction
    // checks see the final state.
    DropStaleTrade(c);
    CheckEnd(c);
    if (c.g.auction.active) AuctionMaybeOver(c);
}

int DeedsInGroupOwnedBy(const Game& g, int group, int seat) {
    int count = 0;
    const auto& tiles = GroupTiles(group, count);
    int owned = 0;
    for (int i = 0; i < count; ++i) owned += g.deeds[tiles[i]].owner == seat ? 1 : 0;
    return owned;
}

bool OwnsGroup(const Game& g, int group, int seat) {
    int count = 0;
    GroupTiles(group, count);
    // Without the kBank test a wholly unowned group would count as owned by the bank.
    return seat != kBank && DeedsInGroupOwnedBy(g, group, seat) == count;
}

bool GroupHasBuildings(const Game& g, int group) {
    int count = 0;
    const auto& tiles = GroupTiles(group, count);
    for (int i = 0; i < count; ++i)
        if (g.deeds[tiles[i]].level > 0) return true;
    return false;
}

bool GroupHasMortgage(const Game& g, int group) {
    int count = 0;
    const auto& tiles = GroupTiles(group, count);
    for (int i = 0; i < count; ++i)
        if (g.deeds[tiles[i]].mortgaged) return true;
    return false;
}

int RedeemCost(int tile) {
    int half = TileAt(tile).price / 2;
    // Half the price plus a tenth of that half, each rounded down: a price of 150 gives 75 + 7 =
    // 82.
    return half + half / 10;
}

int RentFor(const Game& g, int tile, int diceSum) {
    const Deed& d = g.deeds[tile];
    if (d.owner == kBank || d.mortgaged) return 0;
    const Tile& t = TileAt(tile);
    switch (t.kind) {
        case Kind::Property: {
            int rent = StreetRent(tile, d.level);
            // Bare streets earn double only while the whole group is bare. Mortgaged deeds still
            // count towards owning the group.
            if (d.level == 0 && OwnsGroup(g, t.group, d.owner) && !GroupHasBuildings(g, t.group)) rent *= 2;
            return rent;
        }
        case Kind::Station: {
            int owned = 0;
            for (int s : {5, 15, 25, 35}) owned += g.deeds[s].owner == d.owner ? 1 : 0;
            // Doubles with each station owned: 25, 50, 100, 200. The station itself is counted, so
            // the shift is never negative.
            return 25 << (owned - 1);
        }
        case Kind::Utility: {
            int owned = (g.deeds[12].owner == d.owner ? 1 : 0) + (g.deeds[28].owner == d.owner ? 1 : 0);
            // A throw of 7 costs 28 with one utility owned and 70 with both.
            return (owned == 2 ? 10 : 4) * diceSum;
        }
        default:
            return 0;
    }
}

}  // namespace rules::detail
