// Rents, forced sales for a debt, bankruptcy and leaving.
#include <gtest/gtest.h>

#include <functional>

#include "Fixture.h"

namespace rules::testing {
namespace {

TEST(Rent, EveryKind) {
    // Seat 0 starts at `from` and moves a + b tiles, so 0, 1, 2 lands on tile 3 and 8, 1, 3 on
    // tile 12. The rent is what seat 0 should lose.
    struct Case {
        const char* name;
        std::function<void(Game&)> setup;  // seat 1 owns what the case needs
        int from, a, b;
        int rent;
    };
    const Case cases[] = {
        {"bare street", [](Game& g) { Own(g, 3, 1); }, 0, 1, 2, 5},
        {"complete bare group doubles", [](Game& g) { OwnGroup(g, 0, 1); }, 0, 1, 2, 10},
        {"complete group with a mortgage still doubles",
         [](Game& g) {
             OwnGroup(g, 0, 1);
             // The mortgage is on the other street of the group, not on tile 3 where seat 0 lands.
             // Owning the whole group is what doubles the rent, from 5 to 10.
             g.deeds[1].mortgaged = true;
         },
         0, 1, 2, 10},
        {"one house", [](Game& g) { OwnGroup(g, 0, 1, 1); }, 0, 1, 2, 25},
        {"two houses", [](Game& g) { OwnGroup(g, 0, 1, 2); }, 0, 1, 2, 75},
        {"three houses", [](Game& g) { OwnGroup(g, 0, 1, 3); }, 0, 1, 2, 175},
        {"four houses", [](Game& g) { OwnGroup(g, 0, 1, 4); }, 0, 1, 2, 225},
        {"hotel", [](Game& g) { OwnGroup(g, 0, 1, 5); }, 0, 1, 2, 275},
        {"mortgaged street", [](Game& g) { Own(g, 3, 1, 0, true); }, 0, 1, 2, 0},
        {"one station", [](Game& g) { Own(g, 5, 1); }, 0, 1, 4, 25},
        {"two stations",
         [](Game& g) {
             Own(g, 5, 1);
             Own(g, 15, 1);
         },
         0, 1, 4, 50},
        {"three stations",
         [](Game& g) {
             Own(g, 5, 1);
             Own(g, 15, 1);
             // A mortgaged station earns nothing itself but still counts towards the owner's
             // total, so landing on 5 costs the three-station rent of 100.
             Own(g, 25, 1, 0, true);
         },
         0, 1, 4, 100},
        {"four stations",
         [](Game& g) {
             for (int s : {5, 15, 25, 35}) Own(g, s, 1);
         },
         0, 1, 4, 200},
        {"mortgaged station",
         [](Game& g) {
             // Here the mortgaged station is the one landed on, so nothing is due even though the
             // owner has a second one.
             Own(g, 5, 1, 0, true);
             Own(g, 15, 1);
         },
         0, 1, 4, 0},
        {"one utility", [](Game& g) { Own(g, 12, 1); }, 8, 1, 3, 16},
        {"both utilities",
         [](Game& g) {
             // Utility rent depends on the dice: a throw of 4 costs 4 x 4 = 16 with one utility
             // and 4 x 10 = 40 with both.
             Own(g, 12, 1);
             Own(g, 28, 1);
         },
         8, 1, 3, 40},
        {"own deed", [](Game& g) { Own(g, 3, 0); }, 0, 1, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g = MakeGame(2);
        c.setup(g);
        g.players[0].position = c.from;
        ASSERT_TRUE(RollDice(g, c.a, c.b).ok) << c.name;
        // Both sides are checked, so rent that was charged but not credited, or the reverse,
        // fails. For seat 0's own deed both differences are 0.
        EXPECT_EQ(1500 - g.players[0].cash, c.rent) << c.name;
        EXPECT_EQ(g.players[1].cash - 1500, c.rent) << c.name;
    }
}

TEST(Debt, SellsBuildingsEvenlyThenMortgagesThenGoesBankrupt) {
    struct Case {
        const char* name;
        int rentLevel;  // seat 1's buildings on group 0: tile 3 rents 5 x factor
        int cashAfter;
        std::array<int, 3> levels;   // seat 0's group 1 (6, 8, 9) afterwards
        // Listed in ascending tile order, because the loop below collects them that way and the
        // vectors are compared element by element.
        std::vector<int> mortgaged;  // seat 0's deeds mortgaged afterwards
        bool out;
    };
    // Seat 0 has 10 in cash, three houses that sell for 25 each, and station 15. Owing 275, it
    // gets 10 + 75 = 85 from the houses, then 50 + 50 + 60 + 100 from mortgages, 345 in all, and
    // keeps 70. Without the station it would have only 245, so all four deeds are needed.
    const Case cases[] = {
        {"sells one house from the top", 1, 10, {1, 1, 0}, {}, false},     // 25 owed
        {"sells every house", 2, 10, {0, 0, 0}, {}, false},                // 75 owed: 10 + 3 x 25
        {"sells all, mortgages", 5, 70, {0, 0, 0}, {6, 8, 9, 15}, false},  // 275 owed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g = MakeGame(3);
        OwnGroup(g, 0, 1, c.rentLevel);
        OwnGroup(g, 1, 0, 1);
        Own(g, 15, 0);
        g.players[0].cash = 10;
        ASSERT_TRUE(RollDice(g, 1, 2).ok) << c.name;
        EXPECT_EQ(g.players[0].cash, c.cashAfter) << c.name;
        EXPECT_EQ(g.players[0].out, c.out) << c.name;
        // When one house is enough, tile 9 loses it and 6 and 8 keep theirs, so the group stays
        // within one level.
        EXPECT_EQ((std::array<int, 3>{g.deeds[6].level, g.deeds[8].level, g.deeds[9].level}), c.levels)
            << c.name;
        std::vector<int> mortgaged;
        for (int t = 0; t < kTiles; ++t)
            if (g.deeds[t].owner == 0 && g.deeds[t].mortgaged) mortgaged.push_back(t);
        EXPECT_EQ(mortgaged, c.mortgaged) << c.name;
    }
    // Seat 0 holds only a mortgaged street and a station: 10 + 100 cannot pay 275.
    Game g = MakeGame(3);
    OwnGroup(g, 0, 1, 5);
    // Already mortgaged, so this street cannot raise any more money.
    Own(g, 6, 0, 0, true);
    Own(g, 15, 0);
    g.players[0].cash = 10;
    ASSERT_TRUE(RollDice(g, 1, 2).ok);
    EXPECT_TRUE(g.players[0].out);
    EXPECT_EQ(g.players[0].cash, 0);
    EXPECT_EQ(g.players[1].cash, 1500 + 110);  // all that was left: 10 + the station's mortgage
    // After bankruptcy to a player the deeds go to that creditor with their mortgages in place,
    // including the station mortgaged a moment earlier to pay the debt.
    EXPECT_EQ(g.deeds[6].owner, 1);
    EXPECT_TRUE(g.deeds[6].mortgaged);
    EXPECT_EQ(g.deeds[15].owner, 1);
    EXPECT_TRUE(g.deeds[15].mortgaged);
    EXPECT_EQ(g.turn, 1) << "the bankrupt player's turn passes on";
    EXPECT_FALSE(Finished(g));
    // Being out is answered before anything about the turn, which by now belongs to seat 1.
    EXPECT_EQ(Do(g, 0, Action("roll")).error, "شما دیگر در بازی نیستید.");
}

TEST(Debt, BankruptcyToTheBankClearsTheDeeds) {
    Game g = MakeGame(2);
    Own(g, 6, 0);
    Own(g, 11, 0, 0, true);
    g.players[0].cash = 50;
    // The roll of 4 lands on the tax tile, so the creditor is the bank. Tile 6 is not mortgaged
    // yet and can raise 50, while 11 already is and raises nothing.
    ASSERT_TRUE(RollDice(g, 1, 3).ok);  // tax 200: 50 + 50 from the mortgage is not enough
    EXPECT_TRUE(g.players[0].out);
    EXPECT_EQ(g.deeds[6].owner, kBank);
    // Unlike bankruptcy to a player, the bank takes deeds back cleared, so that they can be sold
    // again without an old mortgage.
    EXPECT_FALSE(g.deeds[6].mortgaged);
    EXPECT_EQ(g.deeds[11].owner, kBank);
    EXPECT_FALSE(g.deeds[11].mortgaged);
    ASSERT_TRUE(Finished(g));
    EXPECT_EQ(Winners(g), std::vector<std::string>{"p1"});
    json room;
    room = RoomView(g);
    EXPECT_EQ(room["winnerId"], "p1");
    EXPECT_EQ(room["phase"], "over");
}

TEST(Leaving, SurrenderReturnsDeedsAndPassesTheTurn) {
    Game g = MakeGame(3);
    // Starting with houses and a mortgaged station makes the loop below prove that both levels and
    // mortgages are reset, not just the owner.
    OwnGroup(g, 1, 0, 2);
    Own(g, 5, 0, 0, true);
    g.players[0].releaseCards = 1;
    Surrender(g, "p0", kStart, TestSettings());
    EXPECT_TRUE(g.players[0].out);
    EXPECT_EQ(g.players[0].cash, 0);
    for (int t : {5, 6, 8, 9}) {
        EXPECT_EQ(g.deeds[t].owner, kBank);
        EXPECT_EQ(g.deeds[t].level, 0);
        EXPECT_FALSE(g.deeds[t].mortgaged);
    }
    EXPECT_EQ(g.turn, 1);
    EXPECT_STREQ(PhaseName(g.phase), "roll");
    // Surrendering twice, or with an unknown id, must change nothing at all: the turn must not
    // pass on a second time.
    std::string before = Dump(g);
    Surrender(g, "p0", kStart, TestSettings());
    Surrender(g, "nobody", kStart, TestSettings());
    EXPECT_EQ(Dump(g), before);
    // With p0 and now p2 gone, a single player remains and the game ends in their favour.
    Surrender(g, "p2", kStart, TestSettings());
    ASSERT_TRUE(Finished(g));
    EXPECT_EQ(Winners(g), std::vector<std::string>{"p1"});
}

TEST(Leaving, TheHighestBidderLeavingAnAuction) {
    Game g = MakeGame(3);
    ASSERT_TRUE(RollDice(g, 2, 4).ok);
    ASSERT_TRUE(Do(g, 0, Action("auction")).ok);
    ASSERT_TRUE(Do(g, 1, json{{"amount", 90}, {"action", "bid"}}).ok);
    ASSERT_TRUE(Do(g, 2, Action("pass")).ok);
    // Seat 1 holds the high bid and seat 2 has passed. Leaving cancels the bid of 90 instead of
    // selling to a player who is gone, and bidding starts again from 0.
    Surrender(g, "p1", kStart, TestSettings());
    ASSERT_TRUE(g.auction.active) << "seat 0 has not passed yet";
    EXPECT_EQ(g.auction.bid, 0);
    // Any amount above 0 is enough now. Seat 0 is the only one left, so its bid of 1 closes the
    // auction at once: 1500 - 1 = 1499.
    ASSERT_TRUE(Do(g, 0, json{{"amount", 1}, {"action", "bid"}}).ok);
    EXPECT_EQ(g.deeds[6].owner, 0);
    EXPECT_EQ(g.players[0].cash, 1499);
}

TEST(Leaving, DuringTheAuctionOfOnesOwnTurn) {
    Game g = MakeGame(3);
    ASSERT_TRUE(RollDice(g, 2, 4).ok);
    ASSERT_TRUE(Do(g, 0, Action("auction")).ok);
    Surrender(g, "p0", kStart, TestSettings());
    ASSERT_TRUE(g.auction.active) << "the others still bid";
    // The turn stays with the departed seat while the auction runs. Passing it on now would start
    // seat 1's turn in the middle of the bidding.
    EXPECT_EQ(g.turn, 0);
    // The copy is taken before the bids below, so it holds an auction without a bid, started by a
    // player who is out. It must survive being written and read back.
    auto stored = FromJson(ToJson(g));
    ASSERT_TRUE(stored.has_value());
    ASSERT_TRUE(Do(g, 1, json{{"amount", 70}, {"action", "bid"}}).ok);
    ASSERT_TRUE(Do(g, 2, Action("pass")).ok);
    EXPECT_EQ(g.deeds[6].owner, 1);
    EXPECT_EQ(g.turn, 1) << "the turn passes once the auction is over";
    EXPECT_STREQ(PhaseName(g.phase), "roll");
    // Left alone, the stored copy ends the auction at its deadline and passes the turn too.
    Tick(*stored, kStart + 15'000, TestSettings());
    EXPECT_EQ(stored->deeds[6].owner, kBank);
    EXPECT_EQ(stored->turn, 1);
}

TEST(Endings, RoundLimitFortuneAndTies) {
    struct Case {
        const char* name;
        Mode mode;
        int rounds;
        std::function<void(Game&)> setup;
        std::vector<std::string> winners;
    };
    const Case cases[] = {
        {"quick: more credit wins", Mode::Quick, 40, [](Game& g) { g.players[1].cash = 1501; }, {"p1"}},
        {"classic", Mode::Classic, 200, [](Game& g) { g.players[0].cash = 1501; }, {"p0"}},
        {"deeds count at their price",
         Mode::Quick,
         40,
         [](Game& g) {
             // Tile 39 costs 400, so seat 0 is worth 1500 + 400 = 1900, one more than seat 1.
             Own(g, 39, 0);
             g.players[1].cash = 1899;
         },
         {"p0"}},
        {"mortgaged at half, buildings at cost",
         Mode::Quick,
         40,
         [](Game& g) {
             // Half of 400 makes seat 0 worth 1700. Seat 1 has 320 in streets and 3 x 50 = 150 in
             // houses. Its cash is cut by 320 + 150 - 200 = 270 to 1230, which gives 1700 as well:
             // an exact tie, so any error in the valuation shows.
             Own(g, 39, 0, 0, true);
             OwnGroup(g, 1, 1, 1);
             g.players[1].cash -= 320 + 150 - 200;
         },
         {"p0", "p1"}},
        {"tie", Mode::Quick, 40, [](Game&) {}, {"p0", "p1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g = MakeGame(2, 0, 7, c.mode);
        EXPECT_EQ(g.maxRounds, c.rounds) << c.name;
        c.setup(g);
        // The game is put one round short of its limit with the last seat to move, so that ending
        // this turn completes the final round without playing the earlier ones.
        g.turnCount = c.rounds - 1;
        g.turn = 1;
        g.phase = Phase::Act;
        ASSERT_TRUE(Do(g, 1, Action("end")).ok) << c.name;
        ASSERT_TRUE(Finished(g)) << c.name;
        EXPECT_EQ(g.turnCount, c.rounds) << c.name;
        EXPECT_EQ(Winners(g), c.winners) << c.name;
        json room;
        room = RoomView(g);
        // The room record has space for one winner only. In a tie it names the first of the list,
        // while Winners returns them all.
        EXPECT_EQ(room["winnerId"], c.winners.front()) << c.name;
        EXPECT_EQ(Do(g, 0, Action("roll")).error, "بازی تمام شده است.");
        // Even an hour later a finished game has nothing left to time out, so Tick reports no
        // change.
        EXPECT_FALSE(Tick(g, kStart + 3'600'000, TestSettings()));
    }
    Game running = MakeGame(2);
    json room;
    room = RoomView(running);
    EXPECT_EQ(room["winnerId"], "");
    EXPECT_TRUE(Winners(running).empty());
}

}  // namespace
}  // namespace rules::testing
