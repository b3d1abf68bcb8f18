// The computer players: one move at a time, by simple value rules.
#include <algorithm>

#include "server/rules/Core.h"

namespace rules::detail {

namespace {

constexpr int kReserve = 150;  // credit a computer player keeps back for rents and taxes

// Whether owning `tile` would give `seat` its whole colour group.
bool Completes(const Game& g, int seat, int tile) {
    if (!IsStreet(tile)) return false;
    int count = 0;
    int group = TileAt(tile).group;
    GroupTiles(group, count);
    int owned = DeedsInGroupOwnedBy(g, group, seat) + (g.deeds[tile].owner == seat ? 0 : 1);
    return owned == count;
}

// What a deed is worth to this player: its price, more when it completes a group or
// joins other stations of theirs; a mortgage to lift counts against it.
int Value(const Game& g, int seat, int tile) {
    const Tile& t = TileAt(tile);
    int value = t.price;
    if (Completes(g, seat, tile)) value = value * 3 / 2;
    if (t.kind == Kind::Station) {
        for (int s : {5, 15, 25, 35}) value += g.deeds[s].owner == seat ? t.price / 4 : 0;
    }
    if (g.deeds[tile].mortgaged) value -= RedeemCost(tile);
    return value;
}

int BankDeeds(const Game& g) {
    int count = 0;
    for (int t = 0; t < kTiles; ++t) count += IsDeed(t) && g.deeds[t].owner == kBank ? 1 : 0;
    return count;
}

// One step of managing the deeds after the move; false when there is nothing to do.
bool Manage(Ctx& c, int seat) {
    const Game& g = c.g;
    int cash = g.players[static_cast<size_t>(seat)].cash;
    for (int t = 0; t < kTiles; ++t) {
        if (g.deeds[t].owner == seat && g.deeds[t].mortgaged && cash - RedeemCost(t) >= 2 * kReserve + 200) {
            Mortgage(c, seat, t);
            return true;
        }
    }
    for (int group = 0; group < kGroups; ++group) {
        int count = 0;
        const auto& tiles = GroupTiles(group, count);
        int lowest = tiles[0];
        for (int i = 1; i < count; ++i)
            if (g.deeds[tiles[i]].level < g.deeds[lowest].level) lowest = tiles[i];
        if (BuildError(g, seat, lowest).empty() && cash - BuildCost(lowest) >= kReserve + 100) {
            Build(c, seat, lowest);
            return true;
        }
    }
    return false;
}

}  // namespace

bool BotAnswerTrade(Ctx& c) {
    const Trade& t = c.g.trade;
    if (!t.active || !Active(c.g, t.to) || !c.g.players[static_cast<size_t>(t.to)].bot) return false;
    int cash = c.g.players[static_cast<size_t>(t.to)].cash;
    if (t.takeCash <= cash - kReserve && t.takeCash <= Value(c.g, t.to, t.giveTile))
        AcceptTrade(c);
    else
        RejectTrade(c, false);
    return true;
}

int NextAuctionBot(const Game& g) {
    const Auction& a = g.auction;
    if (!a.active) return -1;
    int n = static_cast<int>(g.players.size());
    int from = a.bidder >= 0 ? a.bidder : g.turn;
    for (int k = 0; k < n; ++k) {
        int s = (from + k) % n;
        if (s != a.bidder && Active(g, s) && g.players[static_cast<size_t>(s)].bot &&
            !a.passed[static_cast<size_t>(s)])
            return s;
    }
    return -1;
}

void BotAuctionMove(Ctx& c, int seat) {
    const Auction& a = c.g.auction;
    int price = TileAt(a.tile).price;
    int limit = std::min(Value(c.g, seat, a.tile), c.g.players[static_cast<size_t>(seat)].cash - kReserve);
    int next = a.bid == 0 ? std::min(std::max(10, price / 2), limit) : a.bid + std::max(10, price / 20);
    if (next > a.bid && next <= limit)
        Bid(c, seat, next);
    else
        PassAuction(c, seat);
}

void BotTurnMove(Ctx& c) {
    Game& g = c.g;
    int seat = g.turn;
    Player& p = c.P(seat);
    switch (g.phase) {
        case Phase::Roll:
            // Out of jail early while there is still much to buy; later the cell is a safe place.
            if (p.inJail && (p.releaseCards > 0 || (p.cash >= kBail + kReserve && BankDeeds(g) >= 8)))
                Bail(c, seat);
            else
                DoRoll(c);
            break;
        case Phase::Offer: {
            int price = TileAt(g.offered).price;
            bool completes = Completes(g, seat, g.offered);
            if (p.cash - price >= kReserve || (completes && p.cash - price >= 50))
                BuyOffered(c);
            else
                StartAuction(c);
            break;
        }
        case Phase::Act:
            if (!Manage(c, seat)) EndTurn(c);
            break;
        case Phase::Auction:
        case Phase::Over:
            break;
    }
}

}  // namespace rules::detail
