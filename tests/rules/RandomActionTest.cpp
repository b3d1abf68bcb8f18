// Random actions, legal and not, from random players against states met in real games:
// a refused action names its error and changes nothing; nothing breaks.
#include <limits>
#include <random>

#include "Invariants.h"

namespace rules::testing {
namespace {

// States from computer games at many points, plus a few hand-made busy ones.
std::vector<Game> StatePool() {
    std::vector<Game> pool;
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        // Tables of two to four: seeds 1, 2 and 3 give three, four and two players.
        int players = 2 + static_cast<int>(seed % 3);
        Game g = MakeGame(players, players, seed);
        int64_t now = kStart;
        for (int step = 0; !Finished(g) && step < 5000; ++step) {
            // Jumps straight to the next due event, and by at least 1 ms so that time moves on
            // even when that event is already due.
            now = std::max(now + 1, NextEventMs(g));
            Tick(g, now, TestSettings());
            if (step % 23 == 0) pool.push_back(g);
        }
        // The last state goes in as well, so the pool also holds games that are over, where
        // actions must be refused.
        pool.push_back(g);
    }
    for (Game& g : pool) {
        for (Player& p : g.players) p.bot = false;  // nobody moves but the random actors
        g.log.KeepLast(10);                         // keeps the before/after comparison cheap
    }
    Game offered = MakeGame(3);
    // A total of 6 lands on an unowned street, which leaves the choice between buying and
    // auctioning open.
    RollDice(offered, 2, 4);
    pool.push_back(offered);
    // A copy, so the pool keeps both the open purchase and the auction that grows out of it.
    Game auction = offered;
    Do(auction, 0, Action("auction"));
    pool.push_back(auction);
    Game built = MakeGame(3);
    OwnGroup(built, 1, 0, 2);
    OwnGroup(built, 2, 1);
    Own(built, 5, 2, 0, true);
    built.players[1].inJail = true;
    // Being in jail and standing on the jail tile belong together; setting only one would make a
    // state that real play does not reach.
    built.players[1].position = kJailTile;
    pool.push_back(built);
    return pool;
}

// One value in five is odd whatever the kind. The rest are plausible but run slightly past the
// valid range, to reach the limits as well as the middle.
json RandomValue(std::mt19937& rng, int kind) {
    // Wrong types, plus numbers that do not fit a narrower integer: 1 << 40 overflows 32 bits, and
    // the largest unsigned value does not fit a signed 64-bit one.
    static const std::vector<json> odd = {nullptr,
                                          "5",
                                          5.5,
                                          json::array(),
                                          json::object(),
                                          true,
                                          -1,
                                          int64_t{1} << 40,
                                          std::numeric_limits<uint64_t>::max(),
                                          std::numeric_limits<int64_t>::min()};
    std::uniform_int_distribution<int> pick(0, 9);
    if (pick(rng) < 2) return odd[std::uniform_int_distribution<size_t>(0, odd.size() - 1)(rng)];
    switch (kind) {
        case 0:
            // Two tiles beyond each end of the board's 0 to 39.
            return std::uniform_int_distribution<int>(-2, 41)(rng);  // tile
        case 1:
            return std::uniform_int_distribution<int>(-10, 1700)(rng);  // credit
        default:
            // Tables have at most four seats, 0 to 3, so 4 names a player who is at none of them.
            return Id(std::uniform_int_distribution<int>(0, 4)(rng));  // a player
    }
}

// Mostly well-formed actions aimed near what the game allows, and some of every odd shape.
json RandomAction(std::mt19937& rng, const Game& g, int seat) {
    static const std::vector<std::string> names = {
        "roll",     "end",   "buy",         "auction",     "pass", "bid", "build", "sell",
        "mortgage", "trade", "acceptTrade", "rejectTrade", "bail", "",    "ROLL",  "surrender"};
    std::uniform_int_distribution<int> pick(0, 99);
    // One draw decides the overall shape: 0 to 2 an array, 3 and 4 a bare string, 5 null, 6 to 8 a
    // numeric action name, 9 to 94 a listed name, and 95 to 99 an object with no action field.
    int shape = pick(rng);
    if (shape < 3) return json::array({"roll"});
    if (shape < 5) return "roll";
    if (shape < 6) return nullptr;
    json action = json::object();
    std::vector<int> own;
    for (int t = 0; t < kTiles; ++t)
        if (g.deeds[t].owner == seat) own.push_back(t);
    // Tiles the seat owns are favoured, since building, selling and mortgaging would otherwise be
    // refused nearly every time.
    if (pick(rng) < 70)
        action["tile"] = !own.empty() && pick(rng) < 70 ? json(own[rng() % own.size()]) : RandomValue(rng, 0);
    // Offers cluster around the current bid, from 5 below to 80 above, so both too low and good
    // enough bids come up.
    if (pick(rng) < 60)
        action["amount"] = pick(rng) < 60
                               ? json(g.auction.bid + std::uniform_int_distribution<int>(-5, 80)(rng))
                               : RandomValue(rng, 1);
    if (pick(rng) < 50) action["target"] = RandomValue(rng, 2);
    if (pick(rng) < 50)
        action["takeCash"] =
            pick(rng) < 60 ? json(std::uniform_int_distribution<int>(0, 400)(rng)) : RandomValue(rng, 1);
    if (shape < 9)
        action["action"] = 7;
    else if (shape < 95)
        action["action"] = names[std::uniform_int_distribution<size_t>(0, names.size() - 1)(rng)];
    return action;
}

// Accepted actions stay in the pool, so its games move on and later rounds meet states that no
// computer game produced. After each action either nothing has changed or the step passes the
// shared rule checks.
TEST(RandomActions, RefusedChangeNothingAndAcceptedKeepTheRules) {
    std::vector<Game> pool = StatePool();
    ASSERT_GT(pool.size(), 50u);
    // A fixed seed makes a failing run repeatable.
    std::mt19937 rng(20261223);
    int accepted = 0, refused = 0;
    for (int i = 0; i < 25000; ++i) {
        Game& g = pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)];
        // Reaches one past each end: -1 becomes an empty id and the player count an id that is not
        // seated.
        int seat = std::uniform_int_distribution<int>(-1, static_cast<int>(g.players.size()))(rng);
        // A purely random seat would mostly be refused for acting out of turn, so half the draws
        // use the player to move, and a pending offer often gets its recipient.
        if (rng() % 2) seat = g.turn;
        if (g.trade.active && rng() % 3 == 0) seat = g.trade.to;
        std::string id = seat < 0 ? std::string() : Id(seat);
        json action = RandomAction(rng, g, seat);
        // Five seconds before the turn's deadline, so the turn has not yet run out when the action
        // arrives.
        int64_t now = g.deadlineMs - 5'000;
        std::string before = Dump(g);
        Snapshot snap = Snap(g);
        Outcome out = Act(g, id, action, now, TestSettings());
        if (!out.ok) {
            ++refused;
            ASSERT_FALSE(out.error.empty()) << action.dump();
            ASSERT_EQ(Dump(g), before) << "a refused " << action.dump() << " changed the game: " << out.error;
            continue;
        }
        ++accepted;
        ASSERT_TRUE(out.error.empty());
        ASSERT_TRUE(CheckStep(snap, g)) << action.dump();
        if (i % 50 == 0) {
            auto back = FromJson(ToJson(g));
            ASSERT_TRUE(back.has_value()) << "a reachable state does not load";
            ASSERT_EQ(Dump(*back), Dump(g));
        }
        g.log.KeepLast(10);
        if (i % 7 == 0) {  // let time pass now and then: deadlines and safe play too
            Snapshot mid = Snap(g);
            // One millisecond past the turn's deadline, so the automatic play also meets the
            // states that random actions have made.
            Tick(g, g.deadlineMs + 1, TestSettings());
            ASSERT_TRUE(CheckStep(mid, g));
        }
    }
    // Without these two counts the test could pass with nearly everything refused, or nearly
    // everything accepted.
    EXPECT_GT(accepted, 1000);
    EXPECT_GT(refused, 1000);
}

}  // namespace
}  // namespace rules::testing
