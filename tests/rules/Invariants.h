/*
 * Audits a game step by step against rules written apart from the engine. Snap copies the state
 * before a step, the caller runs the step, and CheckStep holds the transfers in the game's moves
 * against that copy before it examines the resulting seats, deeds and phase. A snapshot thus
 * serves one step, and moves must hold exactly the transfers made since it was taken. Rent and
 * redemption are worked out again here, while prices and building costs come from the board
 * itself.
 */
#pragma once
// What must hold after every step of any game: credit moves only as the rules say,
// deeds belong to players of the room, buildings stand evenly on complete groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "Fixture.h"

namespace rules::testing {

// The part of a game that a step is compared with: cash and out are indexed by seat, deeds by
// tile.
struct Snapshot {
    std::vector<int> cash;
    std::vector<bool> out;
    std::array<Deed, kTiles> deeds{};
};

inline Snapshot Snap(const Game& g) {
    Snapshot s;
    for (const Player& p : g.players) {
        s.cash.push_back(p.cash);
        s.out.push_back(p.out);
    }
    s.deeds = g.deeds;
    return s;
}

// The rent rules, written out again for the audit.
inline int ExpectedRent(const std::array<Deed, kTiles>& deeds, int tile, int diceSum) {
    const Deed& d = deeds[tile];
    const Tile& t = TileAt(tile);
    if (t.kind == Kind::Station) {
        int n = 0;
        for (int s : {5, 15, 25, 35}) n += deeds[s].owner == d.owner ? 1 : 0;
        // Indexed by the number of stations the owner holds, this one included: two of them make
        // 50.
        return std::array<int, 5>{0, 25, 50, 100, 200}[n];
    }
    if (t.kind == Kind::Utility) {
        // Truth values add up to 0, 1 or 2. A throw of 7 costs 28 with one utility and 70 with
        // both.
        int n = (deeds[12].owner == d.owner) + (deeds[28].owner == d.owner);
        return (n == 2 ? 10 : 4) * diceSum;
    }
    // Multiples of the base rent by building level, from bare ground to the hotel.
    static constexpr std::array<int, 6> factor{1, 5, 15, 35, 45, 55};
    int count = 0;
    const auto& tiles = GroupTiles(t.group, count);
    bool whole = true, bare = true;
    for (int i = 0; i < count; ++i) {
        whole &= deeds[tiles[i]].owner == d.owner;
        bare &= deeds[tiles[i]].level == 0;
    }
    // Rent doubles only while the owner has the whole group and none of it is built on. With a
    // base rent of 6 that is 12 on bare ground, then 30 with one building; a bare street beside a
    // built one stays at 6.
    return t.rent * factor[d.level] * (whole && bare ? 2 : 1);
}

inline int RedeemOf(int tile) {
    // Both divisions round down, one after the other: a price of 150 gives 75 + 7 = 82.
    return TileAt(tile).price / 2 + TileAt(tile).price / 2 / 10;
}

// Checks one step from `before` to the game's present state; returns false (with
// gtest failures) at the first broken rule.
inline bool CheckStep(const Snapshot& before, const Game& g) {
    const int n = static_cast<int>(g.players.size());
    std::vector<long long> delta(static_cast<size_t>(n), 0);
    for (const Transfer& m : g.moves) {
        EXPECT_GT(m.amount, 0);
        EXPECT_TRUE(m.from == kBank || (m.from >= 0 && m.from < n));
        EXPECT_TRUE(m.to == kBank || (m.to >= 0 && m.to < n));
        EXPECT_NE(m.from, m.to);
        // The bank has no balance to keep, so only the players' side of a transfer is added up.
        if (m.from != kBank) delta[static_cast<size_t>(m.from)] -= m.amount;
        if (m.to != kBank) delta[static_cast<size_t>(m.to)] += m.amount;
        // Transfers without a valid tile get price 0, which no amount can match, as amounts must
        // be positive.
        const int price = ValidTile(m.tile) ? TileAt(m.tile).price : 0;
        switch (m.kind) {
            case Flow::Salary:
                EXPECT_TRUE(m.from == kBank && m.amount == 200);
                break;
            case Flow::Tax:
                EXPECT_TRUE(m.to == kBank && m.amount == (m.tile == 4 ? 200 : 100));
                break;
            case Flow::Card:
                EXPECT_TRUE(m.from == kBank || m.to == kBank);
                EXPECT_TRUE(m.amount == 50 || m.amount == 100 || m.amount == 150 || m.amount % 25 == 0);
                break;
            case Flow::Buy:
                EXPECT_TRUE(m.to == kBank && m.amount == price);
                break;
            case Flow::Bid:
                // The winner pays out of the credit held before the step.
                EXPECT_TRUE(m.to == kBank && m.from != kBank && IsDeed(m.tile) &&
                            m.amount <= before.cash[m.from]);
                break;
            case Flow::Rent:
                EXPECT_TRUE(m.from != kBank && m.to != kBank && IsDeed(m.tile));
                if (IsDeed(m.tile)) {
                    // Judged by the deeds before the step, because the same step may go on to
                    // change them.
                    EXPECT_EQ(before.deeds[m.tile].owner, m.to);
                    EXPECT_FALSE(before.deeds[m.tile].mortgaged);
                    EXPECT_EQ(m.amount, ExpectedRent(before.deeds, m.tile, g.diceA + g.diceB))
                        << "tile " << m.tile;
                }
                break;
            case Flow::Build:
                EXPECT_TRUE(m.to == kBank && m.amount == BuildCost(m.tile));
                break;
            case Flow::SellBuilding:
                EXPECT_TRUE(m.from == kBank && m.amount == BuildCost(m.tile) / 2);
                break;
            case Flow::Mortgage:
                EXPECT_TRUE(m.from == kBank && m.amount == price / 2);
                break;
            case Flow::Redeem:
                EXPECT_TRUE(m.to == kBank && m.amount == RedeemOf(m.tile));
                break;
            case Flow::Bail:
                EXPECT_TRUE(m.to == kBank && m.amount == 50);
                break;
            case Flow::Trade:
                EXPECT_TRUE(m.from != kBank && m.to != kBank);
                break;
            case Flow::Bankrupt:
                EXPECT_TRUE(m.from != kBank && g.players[m.from].out);
                break;
        }
    }
    for (int s = 0; s < n; ++s) {
        const Player& p = g.players[s];
        // Every change of credit has to be explained by the transfers; 1500 to 1300 needs a net
        // 200 paid out.
        EXPECT_EQ(p.cash - before.cash[s], delta[s]) << "seat " << s << ": credit moved without a transfer";
        EXPECT_GE(p.cash, 0) << "seat " << s;
        if (p.out) {
            EXPECT_EQ(p.cash, 0) << "seat " << s;
        }
        // Going out is final.
        EXPECT_FALSE(before.out[s] && !p.out) << "seat " << s << " came back";
        EXPECT_TRUE(p.position >= 0 && p.position < kTiles);
    }
    for (int t = 0; t < kTiles; ++t) {
        const Deed& d = g.deeds[t];
        // A deed that returns to the bank must be bare and free of mortgage. The bank is not a
        // player either, so the checks below cannot look it up.
        if (d.owner == kBank) {
            EXPECT_EQ(d.level, 0) << "tile " << t;
            EXPECT_FALSE(d.mortgaged) << "tile " << t;
            continue;
        }
        EXPECT_TRUE(IsDeed(t)) << "tile " << t;
        EXPECT_TRUE(d.owner >= 0 && d.owner < n && !g.players[d.owner].out) << "tile " << t;
        EXPECT_TRUE(d.level >= 0 && d.level <= kMaxLevel) << "tile " << t;
        if (d.level > 0) {
            EXPECT_TRUE(IsStreet(t));
            EXPECT_FALSE(d.mortgaged);
            int count = 0;
            const auto& tiles = GroupTiles(TileAt(t).group, count);
            // Start values beyond both ends of the level range, so that the first tile replaces
            // them.
            int low = 9, high = -1;
            for (int i = 0; i < count; ++i) {
                const Deed& o = g.deeds[tiles[i]];
                EXPECT_EQ(o.owner, d.owner) << "building on an incomplete group, tile " << t;
                EXPECT_FALSE(o.mortgaged) << "building beside a mortgage, tile " << t;
                low = std::min(low, o.level);
                high = std::max(high, o.level);
            }
            // Levels 2, 3, 3 pass; 1, 3, 3 do not.
            EXPECT_LE(high - low, 1) << "uneven group at tile " << t;
        }
    }
    // A finished game is not held to the rules on turn and phase.
    if (g.phase != Phase::Over) {
        // Only an auction outlives the turn of a player who went out during it.
        EXPECT_TRUE(Active(g, g.turn) || g.auction.active);
        // Equality works both ways: the phase without a tile on offer is as wrong as a tile on
        // offer in another phase.
        EXPECT_EQ(g.phase == Phase::Offer, g.offered >= 0);
        EXPECT_EQ(g.phase == Phase::Auction, g.auction.active);
        if (g.offered >= 0) {
            EXPECT_EQ(g.deeds[g.offered].owner, kBank);
        }
    }
    EXPECT_LE(g.log.size(), static_cast<size_t>(kLogLines));
    // Looks at the whole running test, so a failure before this step also gives false.
    return !::testing::Test::HasFailure();
}

}  // namespace rules::testing
