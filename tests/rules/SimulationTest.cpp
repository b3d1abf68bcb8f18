// Whole games of computer players, checked after every step.
#include <limits>

#include "Invariants.h"

namespace rules::testing {
namespace {

// Plays a computer-only game to its end by letting time pass; false when it failed to end.
bool PlayOut(Game& g, bool check, int64_t& now, bool restoreEachStep = false) {
    const Settings settings = TestSettings();
    for (int step = 0; step < 100000; ++step) {
        if (Finished(g)) return true;
        // The largest int64_t stands for "no event ahead". In an unfinished game it means time
        // alone can never move play on, so the game counts as stuck rather than slow.
        int64_t next = NextEventMs(g);
        if (next == std::numeric_limits<int64_t>::max()) return false;
        // Time moves at least one millisecond per step, even when the next event is already due.
        // With now at 5000 and next at 5000 the tick runs at 5001, so the clock strictly rises.
        now = std::max(now + 1, next);
        // The empty snapshot is never compared: the check below tests the flag first and skips
        // CheckStep without it.
        Snapshot before = check ? Snap(g) : Snapshot{};
        bool changed = Tick(g, now, settings);
        // ADD_FAILURE records the fault but does not leave the loop, so play goes on until the
        // game ends or the step limit is reached.
        if (!changed) ADD_FAILURE() << "a due event did nothing at step " << step;
        if (check && !CheckStep(before, g)) return false;
        if (restoreEachStep) {
            // The game is replaced by its own stored form after each step, so state that storage
            // dropped would be missing from the next tick.
            auto back = FromJson(ToJson(g));
            if (!back) return false;
            g = *back;
        }
    }
    // The loop looks for the end only at the top of a step, so a game ended by the very last step
    // is caught here.
    return Finished(g);
}

TEST(Simulation, ComputerGamesKeepTheRulesAndEnd) {
    int ended = 0, byBankruptcy = 0;
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        // Seeds 1, 2 and 3 give 3, 4 and 2 players, so the 300 games split evenly over the three
        // table sizes.
        int players = 2 + static_cast<int>(seed % 3);
        Game g = MakeGame(players, players, seed, Mode::Quick);
        int64_t now = kStart;
        ASSERT_TRUE(PlayOut(g, true, now)) << "seed " << seed;
        ASSERT_TRUE(Finished(g));
        auto winners = Winners(g);
        ASSERT_FALSE(winners.empty()) << "seed " << seed;
        EXPECT_LE(g.turnCount, g.maxRounds);
        int left = 0;
        for (int s = 0; s < players; ++s) left += Active(g, s) ? 1 : 0;
        // A game may end in two ways only: one player is left, or the round limit is reached.
        EXPECT_TRUE(left == 1 || g.turnCount == g.maxRounds) << "seed " << seed;
        byBankruptcy += left == 1 ? 1 : 0;
        // The winners hold the largest fortune of those still in.
        int best = 0;
        for (int s = 0; s < players; ++s)
            if (Active(g, s)) best = std::max(best, Fortune(g, s));
        // A winner's id is a letter followed by the seat, so "p2" loses its first character and
        // becomes seat 2.
        for (const std::string& id : winners) EXPECT_EQ(Fortune(g, std::stoi(id.substr(1))), best);
        ++ended;
    }
    EXPECT_EQ(ended, 300);
    EXPECT_GT(byBankruptcy, 0) << "no game ended by bankruptcy: the economy never bites";
}

TEST(Simulation, AbsentPlayersArePlayedSafelyAndRemoved) {
    for (uint64_t seed = 1; seed <= 100; ++seed) {
        Game g = MakeGame(3, 2, seed);  // seat 0 is a person who never acts
        int64_t now = kStart;
        ASSERT_TRUE(PlayOut(g, true, now)) << "seed " << seed;
        EXPECT_TRUE(g.players[0].out) << "seed " << seed;
        EXPECT_EQ(g.players[0].missedTurns, 3) << "seed " << seed;
    }
}

TEST(Simulation, ClassicGameEnds) {
    for (uint64_t seed = 500; seed < 505; ++seed) {
        Game g = MakeGame(4, 4, seed, Mode::Classic);
        int64_t now = kStart;
        ASSERT_TRUE(PlayOut(g, true, now)) << "seed " << seed;
        EXPECT_LE(g.turnCount, kClassicRounds);
    }
}

TEST(Simulation, SameSeedReplaysExactlyThroughStorage) {
    for (uint64_t seed : {11u, 12u, 13u}) {
        Game a = MakeGame(3, 3, seed);
        Game b = MakeGame(3, 3, seed);
        int64_t nowA = kStart, nowB = kStart;
        ASSERT_TRUE(PlayOut(a, false, nowA));
        // Only b passes through storage at every step, so a difference between the two final dumps
        // comes from the round trip or from play that the seed does not settle.
        ASSERT_TRUE(PlayOut(b, false, nowB, true));
        EXPECT_EQ(Dump(a), Dump(b)) << "seed " << seed;
        EXPECT_EQ(nowA, nowB);
    }
    Game c = MakeGame(3, 3, 11), d = MakeGame(3, 3, 99);
    int64_t t1 = kStart, t2 = kStart;
    PlayOut(c, false, t1);
    PlayOut(d, false, t2);
    EXPECT_NE(Dump(c), Dump(d)) << "different seeds played the same game";
}

}  // namespace
}  // namespace rules::testing
