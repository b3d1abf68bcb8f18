// The stored form: exact round trips, and refusal of damaged records.
#include <gtest/gtest.h>

#include <functional>

#include "Fixture.h"

namespace rules::testing {
namespace {

// A game in the middle of things: an auction running, an offer pending.
Game Busy() {
    Game g = MakeGame(3, 1, 42, Mode::Classic);
    Own(g, 5, 1, 0, true);
    OwnGroup(g, 7, 0, 2);
    g.players[2].releaseCards = 1;
    EXPECT_TRUE(RollDice(g, 2, 4).ok);
    EXPECT_TRUE(Do(g, 0, Action("auction")).ok);
    EXPECT_TRUE(Do(g, 1, json{{"tile", 5}, {"target", "p0"}, {"takeCash", 30}, {"action", "trade"}}).ok);
    return g;
}

// What Busy's game rolls and draws next.
ScriptedChance BusyScript() {
    return ScriptedChance({{6, 5}}, {3});
}

TEST(Store, RoundTripIsExactAndPlaysOnTheSame) {
    Game a = Busy();
    auto b = FromJson(ToJson(a));
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(Dump(*b), Dump(a));
    for (Game* g : {&a, &*b}) {
        ScriptedChance chance = BusyScript();
        ASSERT_TRUE(
            Act(*g, Id(1), json{{"amount", 20}, {"action", "bid"}}, kStart, TestSettings(), chance).ok);
        for (int64_t t = kStart; t < kStart + 600'000; t += 700) Tick(*g, t, TestSettings(), chance);
    }
    EXPECT_EQ(Dump(*b), Dump(a));
    EXPECT_EQ(RoomView(a), RoomView(*b));
}

// AppendJson writes the text itself instead of going through a json value, so its escaping and
// layout must match what ToJson gives.
TEST(Store, TheTextWrittenStraightOutIsTheStoredForm) {
    Game g = Busy();
    // Quotes, a backslash and two control characters need escaping in JSON. The Persian letters
    // and the zero-width joiner mark are multi-byte and have to come through unchanged.
    g.players[0].name = "نام \"با\" \\ و\u200c\x01\x1f";
    g.log.Append("خط \"نقل\" \\ \t\n");
    // Set by hand, since a running game has no winners and the list would be written empty.
    g.winners = {0, 2};
    std::string text;
    AppendJson(g, text);
    json parsed = json::parse(text);
    EXPECT_EQ(parsed, ToJson(g));
    EXPECT_EQ(Dump(*FromJson(parsed)), Dump(g));
}

// Earlier builds stored the dice and cards a test had scripted into the game: such a game still
// reads back, its script let go, and is stored again with the keys empty.
TEST(Store, StoredScriptsReadBackAndAreLetGo) {
    Game g = Busy();
    json stored = ToJson(g);
    EXPECT_EQ(stored["forcedDice"], json::array());
    EXPECT_EQ(stored["forcedCards"], json::array());
    stored["forcedDice"] = json::array({json::array({6, 5}), json::array({9, 0})});
    stored["forcedCards"] = json::array({3, 99});
    std::optional<Game> back = FromJson(stored);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(Dump(*back), Dump(g));
}

TEST(Store, DeedsStoredAsObjectsStillReadBack) {
    Game g = Busy();
    json stored = ToJson(g);
    // The right-hand side is built in full before the assignment, so d can still be read as an
    // array while its replacement is made.
    for (json& d : stored["deeds"]) d = {{"owner", d[0]}, {"level", d[1]}, {"mortgaged", d[2]}};
    std::optional<Game> back = FromJson(stored);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(Dump(*back), Dump(g));
}

TEST(Store, DamagedRecordsAreRefused) {
    struct Case {
        const char* name;
        std::function<void(json&)> damage;
    };
    const Case cases[] = {
        {"not an object", [](json& j) { j = json::array(); }},
        {"null", [](json& j) { j = nullptr; }},
        {"no players", [](json& j) { j.erase("players"); }},
        {"other version", [](json& j) { j["version"] = 2; }},
        {"unknown phase", [](json& j) { j["phase"] = "dance"; }},
        {"unknown mode", [](json& j) { j["mode"] = "turbo"; }},
        {"owner out of range", [](json& j) { j["deeds"][6][0] = 7; }},
        {"level six", [](json& j) { j["deeds"][37][1] = 6; }},
        {"deed of two values",
         [](json& j) {
             j["deeds"][3] = json::array({-1, 0});
         }},
        {"mortgage as a number", [](json& j) { j["deeds"][3][2] = 0; }},
        {"old-form deed owner out of range",
         [](json& j) {
             j["deeds"][6] = {{"owner", 7}, {"level", 0}, {"mortgaged", false}};
         }},
        {"39 deeds", [](json& j) { j["deeds"].erase(39); }},
        {"random state as text", [](json& j) { j["rng"][0] = "x"; }},
        {"negative credit", [](json& j) { j["players"][0]["cash"] = -1; }},
        {"turn out of range", [](json& j) { j["turn"] = 9; }},
        {"deed of an out player", [](json& j) { j["players"][0]["out"] = true; }},
        {"the start owned", [](json& j) { j["deeds"][0][0] = 0; }},
        {"building on a station", [](json& j) { j["deeds"][5][1] = 1; }},
        {"log line not text", [](json& j) { j["log"].push_back(5); }},
        {"auction seats mismatch", [](json& j) { j["auction"]["passed"].erase(0); }},
        {"trade to nobody", [](json& j) { j["trade"]["to"] = 3; }},
        {"dice as float", [](json& j) { j["diceA"] = 2.5; }},
        {"no scripted dice", [](json& j) { j.erase("forcedDice"); }},
        {"scripted dice as text", [](json& j) { j["forcedDice"] = "x"; }},
        {"scripted roll of one die", [](json& j) { j["forcedDice"] = json::array({json::array({1})}); }},
        {"scripted card as text", [](json& j) { j["forcedCards"] = json::array({"x"}); }},
    };
    json good = ToJson(Busy());
    ASSERT_TRUE(FromJson(good).has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json bad = good;
        c.damage(bad);
        EXPECT_FALSE(FromJson(bad).has_value()) << c.name;
    }
}

}  // namespace
}  // namespace rules::testing

namespace rules::testing {
namespace {

// Ended games stay stored for their players' results screens, and a player who dropped out
// leaves a running game of three; both must read back.
TEST(Store, GamesWithPlayersWhoDroppedOutReadBack) {
    // Nobody at the table acts: the absent players drop out and the game ends by itself.
    Game absent = MakeGame(2);
    // Half-second steps for up to an hour of game time; the second condition stops as soon as the
    // game is over.
    for (int64_t t = kStart; t < kStart + 3'600'000 && !Finished(absent); t += 500)
        Tick(absent, t, TestSettings());
    ASSERT_TRUE(Finished(absent));
    // The third roll in jail fails and the bail cannot be paid.
    Game jailed = MakeGame(3);
    jailed.players[0].inJail = true;
    jailed.players[0].position = kJailTile;
    // Two failed tries are already used up, so 1 + 2, which is not a double, is the third and
    // makes the bail due at once. With 10 in cash and no deeds, the player goes out.
    jailed.players[0].jailRolls = 2;
    jailed.players[0].cash = 10;
    ASSERT_TRUE(RollDice(jailed, 1, 2).ok);
    ASSERT_TRUE(jailed.players[0].out);
    for (const Game* g : {&absent, &jailed}) {
        auto back = FromJson(ToJson(*g));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(Dump(*back), Dump(*g));
    }
}

}  // namespace
}  // namespace rules::testing
