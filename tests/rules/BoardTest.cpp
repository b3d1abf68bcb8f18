// The board's tiles as the client reads them.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "Fixture.h"

namespace rules::testing {
namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), one per code point: "سارا" is
// 8 bytes and counts as 4. The length limit on names below would be too strict for Persian if it
// counted bytes.
size_t CodePoints(const std::string& text) {
    size_t n = 0;
    for (unsigned char ch : text) n += (ch & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

TEST(Board, FortyTilesInTheirPlaces) {
    const json& board = Board();
    ASSERT_EQ(board.size(), 40u);
    // The 18 tiles that are not streets; the other 22 must be of kind "property".
    std::map<int, std::string> fixed = {
        {0, "start"},   {10, "jail"},    {20, "park"},    {30, "gojail"},  {4, "tax"},      {38, "tax"},
        {2, "card"},    {7, "card"},     {17, "card"},    {22, "card"},    {33, "card"},    {36, "card"},
        {5, "station"}, {15, "station"}, {25, "station"}, {35, "station"}, {12, "utility"}, {28, "utility"}};
    std::map<int, int> groupSizes;
    std::map<int, std::set<std::string>> groupColors;
    int lastPrice = 0;
    const std::regex color("#[0-9A-F]{6}");
    for (int i = 0; i < 40; ++i) {
        const json& t = board[i];
        EXPECT_EQ(t.size(), 7u);
        EXPECT_EQ(t["index"], i);
        std::string kind = t["kind"];
        // The count() test comes first, so that operator[] does not add empty entries for the
        // streets.
        EXPECT_EQ(kind, fixed.count(i) ? fixed[i] : "property") << i;
        EXPECT_LE(CodePoints(t["name"]), 10u) << i;
        EXPECT_TRUE(std::regex_match(t["color"].get<std::string>(), color)) << i;
        int price = t["price"];
        // Compares two truth values, so it holds both ways: what can be bought has a price, and
        // the rest has none.
        EXPECT_EQ(price > 0, kind == "property" || kind == "station" || kind == "utility") << i;
        if (kind == "property") {
            int group = t["group"];
            ++groupSizes[group];
            groupColors[group].insert(t["color"]);
            // Only streets move lastPrice, so stations and utilities in between do not disturb the
            // order; equal neighbours are allowed.
            EXPECT_GE(price, lastPrice) << "prices rise around the ring, tile " << i;
            EXPECT_GT(t["rent"].get<int>(), 0);
            lastPrice = price;
        } else {
            EXPECT_EQ(t["color"], kNeutralColor) << i;
            EXPECT_EQ(t["group"], 0) << i;
        }
    }
    // The sizes add up to the 22 streets: 2 + 6 x 3 + 2.
    EXPECT_EQ(groupSizes,
              (std::map<int, int>{{0, 2}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 2}}));
    std::set<std::string> all;
    // One colour within each group and eight colours over all groups: together they show that no
    // two groups share a colour.
    for (auto& [group, colors] : groupColors) {
        EXPECT_EQ(colors.size(), 1u) << group;
        all.insert(*colors.begin());
    }
    EXPECT_EQ(all.size(), 8u);
    // One street from each run of ten tiles; the cost of a building goes up by 50 from one run to
    // the next.
    EXPECT_EQ(BuildCost(1), 50);
    EXPECT_EQ(BuildCost(16), 100);
    EXPECT_EQ(BuildCost(26), 150);
    EXPECT_EQ(BuildCost(39), 200);
}

TEST(Room, FieldsAsTheClientReadsThem) {
    Game g = MakeGame(2);
    json room = RoomView(g);
    std::vector<std::string> keys;
    for (auto& [key, value] : room.items()) keys.push_back(key);
    // Vectors compare in order, so a key that moved fails as much as one that is missing or new.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"players", "turn", "turnCount", "phase", "offered", "auction",
                                        "trade", "diceA", "diceB", "deeds", "log", "winnerId", "deadline"}));
    EXPECT_EQ(room["players"][0],
              (json{{"id", "p0"}, {"name", "بازیکن 1"}, {"out", false}, {"cash", 1500}, {"position", 0}}));
    EXPECT_EQ(room["phase"], "roll");
    EXPECT_EQ(room["diceA"], 0);
    EXPECT_TRUE(room["offered"].is_null());
    EXPECT_TRUE(room["auction"].is_null());
    EXPECT_TRUE(room["trade"].is_null());
    EXPECT_TRUE(room["deeds"].is_object() && room["deeds"].empty());
    EXPECT_TRUE(room["log"].is_array());
    EXPECT_EQ(room["deadline"], "2027-01-15T08:00:30.000Z");  // 30 s after the game began
    // The auction's own deadline shows while it runs.
    ASSERT_TRUE(RollDice(g, 2, 4, kStart + 1'234).ok);
    // The roll put tile 6 on offer, which is what lets it go to auction; opened 2 s after the
    // start, the auction is due 15 s later, at 17 s.
    ASSERT_TRUE(Do(g, 0, Action("auction"), kStart + 2'000).ok);
    room = RoomView(g);
    EXPECT_EQ(room["deadline"], "2027-01-15T08:00:17.000Z");
    EXPECT_EQ(room["phase"], "auction");
}

}  // namespace
}  // namespace rules::testing
