// Deadlines: safe play for an absent player, missed turns, the computer players' delay.
#include <gtest/gtest.h>

#include <limits>

#include "Fixture.h"

namespace rules::testing {
namespace {

// The first turn's deadline under TestSettings, 30 seconds after the start.
constexpr int64_t kTurnEnd = kStart + 30'000;

TEST(Deadline, SafePlayRollsDeclinesAndEndsTheTurn) {
    Game g = MakeGame(3);
    EXPECT_EQ(NextEventMs(g), kTurnEnd);
    // One millisecond early nothing is due, so Tick must report no change. This pins the deadline
    // to the exact millisecond.
    EXPECT_FALSE(Tick(g, kTurnEnd - 1, TestSettings()));
    ScriptedChance chance({{2, 4}});  // onto the unowned street at 6
    EXPECT_TRUE(Tick(g, kTurnEnd, TestSettings(), chance));
    EXPECT_EQ(g.players[0].position, 6);
    EXPECT_EQ(g.players[0].missedTurns, 1);
    ASSERT_TRUE(g.auction.active) << "the declined purchase goes to auction";
    // The auction's 15 seconds run from the tick that opened it, not from the start of the turn.
    EXPECT_EQ(NextEventMs(g), kTurnEnd + 15'000);
    EXPECT_TRUE(Tick(g, kTurnEnd + 15'000, TestSettings()));
    // Nobody bid, so the deed stays with the bank and seat 0 still has its opening 1500.
    EXPECT_EQ(g.deeds[6].owner, kBank);
    EXPECT_EQ(g.turn, 1) << "the turn ends once the auction is over";
    EXPECT_EQ(g.players[0].cash, 1500);
}

TEST(Deadline, SafePlayRollsAgainAfterADouble) {
    Game g = MakeGame(2);
    // With every deed in seat 0's hands there is no purchase to decline, so no auction interrupts
    // the second roll.
    for (int t = 0; t < kTiles; ++t)
        if (IsDeed(t)) Own(g, t, 0);
    // One tick uses both rolls: 3+3 leads to tile 6 and, being a double, to another roll, whose
    // 1+2 leads to 9 and ends the turn.
    ScriptedChance chance({{3, 3}, {1, 2}});
    EXPECT_TRUE(Tick(g, kTurnEnd, TestSettings(), chance));
    EXPECT_EQ(g.players[0].position, 9);
    EXPECT_EQ(g.turn, 1);
}

TEST(Deadline, ThirdMissedTurnPutsThePlayerOut) {
    Game g = MakeGame(3);
    Own(g, 5, 0);
    // Two misses are already on the count, so the single tick below makes the third.
    g.players[0].missedTurns = 2;
    EXPECT_TRUE(Tick(g, kTurnEnd, TestSettings()));
    EXPECT_TRUE(g.players[0].out);
    EXPECT_EQ(g.deeds[5].owner, kBank);
    EXPECT_EQ(g.turn, 1);

    // A move of one's own starts the count again.
    Game h = MakeGame(3);
    h.players[0].missedTurns = 2;
    ASSERT_TRUE(RollDice(h, 1, 2).ok);
    EXPECT_EQ(h.players[0].missedTurns, 0);
}

TEST(Deadline, TwoAbsentPlayersEndTheGame) {
    Game g = MakeGame(2);
    int64_t now = kStart;
    for (int step = 0; step < 1000 && !Finished(g); ++step) {
        // The clock jumps straight from event to event, and each one must change something.
        now = NextEventMs(g);
        ASSERT_TRUE(Tick(g, now, TestSettings()));
    }
    ASSERT_TRUE(Finished(g));
    EXPECT_TRUE(g.players[0].out) << "seat 0 misses its third turn first";
    // The turns missed run 0, 1, 0, 1, 0, so seat 1 stands at two when seat 0 drops out and the
    // game ends.
    EXPECT_EQ(g.players[1].missedTurns, 2);
    EXPECT_EQ(Winners(g), std::vector<std::string>{"p1"});
    EXPECT_EQ(NextEventMs(g), std::numeric_limits<int64_t>::max());
}

TEST(Deadline, ComputerPlayersMoveAfterTheirDelay) {
    Game g = MakeGame(2, 2);
    EXPECT_EQ(NextEventMs(g), kStart + 1'200);
    EXPECT_FALSE(Tick(g, kStart + 1'199, TestSettings()));
    // diceA stays 0 until the first roll, which shows that the early tick played nothing.
    EXPECT_EQ(g.diceA, 0);
    EXPECT_TRUE(Tick(g, kStart + 1'200, TestSettings()));
    EXPECT_GT(g.diceA, 0);
    EXPECT_GT(NextEventMs(g), kStart + 1'200);
}

TEST(Deadline, SettingsAndRestart) {
    Settings slow;
    slow.turnSeconds = 60;
    slow.auctionSeconds = 20;
    Game g = NewGame({{"a", "A", false}, {"b", "B", false}}, Mode::Quick, 1, kStart, slow);
    EXPECT_EQ(g.deadlineMs, kStart + 60'000);
    ScriptedChance chance({{2, 4}});
    ASSERT_TRUE(Act(g, "a", Action("roll"), kStart, slow, chance).ok);
    ASSERT_TRUE(Act(g, "a", Action("auction"), kStart, slow).ok);
    EXPECT_EQ(g.auction.deadlineMs, kStart + 20'000);
    // Both clocks start afresh from the time passed in: 500 s + 20 s for the auction and 500 s +
    // 60 s for the turn. The next event is then the auction's, the earlier of the two.
    FreshDeadlines(g, kStart + 500'000, slow);
    EXPECT_EQ(g.auction.deadlineMs, kStart + 520'000);
    EXPECT_EQ(g.deadlineMs, kStart + 560'000);
    EXPECT_EQ(NextEventMs(g), kStart + 520'000);
}

}  // namespace
}  // namespace rules::testing
