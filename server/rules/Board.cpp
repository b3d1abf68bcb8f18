/*
 * Holds the fixed board as one constant table and answers questions about it by tile index. The
 * street groups and the JSON form are derived from that table on first use and kept for the life
 * of the program, so a changed tile shows up in both. Lookups such as price tests and rents check
 * the index and return false or 0 for a bad one, while direct access to a tile or a group relies
 * on the caller.
 */
#include "server/rules/Board.h"

#include <cassert>

#include "server/rules/Engine.h"

namespace rules {

namespace {

// Streets rise in price around the ring; their rents follow the price.
constexpr std::array<Tile, 40> kBoard{{
    {"آغاز", Kind::Start, 0, 0, 0},          {"زابل", Kind::Property, 60, 4, 0},
    {"رویداد", Kind::Card, 0, 0, 0},         {"بم", Kind::Property, 70, 5, 0},
    {"مالیات", Kind::Tax, 0, 0, 0},          {"قطار جنوب", Kind::Station, 200, 0, 0},
    {"سنندج", Kind::Property, 100, 6, 1},    {"رویداد", Kind::Card, 0, 0, 0},
    {"ایلام", Kind::Property, 100, 6, 1},    {"یاسوج", Kind::Property, 120, 8, 1},
    {"زندان", Kind::Jail, 0, 0, 0},          {"اردبیل", Kind::Property, 140, 10, 2},
    {"اداره برق", Kind::Utility, 150, 0, 0}, {"زنجان", Kind::Property, 140, 10, 2},
    {"قزوین", Kind::Property, 160, 12, 2},   {"قطار غرب", Kind::Station, 200, 0, 0},
    {"همدان", Kind::Property, 180, 14, 3},   {"رویداد", Kind::Card, 0, 0, 0},
    {"کرمان", Kind::Property, 180, 14, 3},   {"یزد", Kind::Property, 200, 16, 3},
    {"پارک", Kind::Park, 0, 0, 0},           {"رشت", Kind::Property, 220, 18, 4},
    {"رویداد", Kind::Card, 0, 0, 0},         {"ساری", Kind::Property, 220, 18, 4},
    {"گرگان", Kind::Property, 240, 20, 4},   {"قطار شمال", Kind::Station, 200, 0, 0},
    {"تبریز", Kind::Property, 260, 22, 5},   {"اهواز", Kind::Property, 260, 22, 5},
    {"اداره آب", Kind::Utility, 150, 0, 0},  {"کرج", Kind::Property, 280, 24, 5},
    {"به زندان", Kind::GoJail, 0, 0, 0},     {"مشهد", Kind::Property, 300, 26, 6},
    {"اصفهان", Kind::Property, 300, 26, 6},  {"رویداد", Kind::Card, 0, 0, 0},
    {"شیراز", Kind::Property, 320, 28, 6},   {"قطار شرق", Kind::Station, 200, 0, 0},
    {"رویداد", Kind::Card, 0, 0, 0},         {"کیش", Kind::Property, 350, 35, 7},
    {"عوارض", Kind::Tax, 0, 0, 0},           {"تهران", Kind::Property, 400, 50, 7},
}};

// Indexed by group number, so the order must match the groups in the tile table.
constexpr std::array<const char*, kGroups> kGroupColors{"#8D5A3B", "#6FBFE0", "#C1447E", "#E8892F",
                                                        "#D8413A", "#E6C532", "#3E9E5C", "#2F5DA8"};

// Rent as a multiple of the base rent, by building level (the hotel at 5).
constexpr std::array<int, 6> kRentFactor{1, 5, 15, 35, 45, 55};

// The streets of each group, gathered in board order. Group 0 has tiles 1 and 3 only, so its third
// slot stays 0, which is also a real tile index; readers must stop at count.
struct Groups {
    std::array<std::array<int, 3>, kGroups> tiles{};
    std::array<int, kGroups> count{};
    Groups() {
        for (int i = 0; i < 40; ++i) {
            // Tiles that are not streets also carry group 0, so without this test they would
            // overrun the three slots of that group.
            if (kBoard[i].kind != Kind::Property) continue;
            int g = kBoard[i].group;
            tiles[g][count[g]++] = i;
        }
    }
};

const Groups& AllGroups() {
    static const Groups groups;
    return groups;
}

}  // namespace

const Tile& TileAt(int index) {
    // The assert vanishes in builds with NDEBUG, so callers must pass 0 to 39 themselves.
    assert(ValidTile(index));
    return kBoard[index];
}

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Property:
            return "property";
        case Kind::Station:
            return "station";
        case Kind::Utility:
            return "utility";
        case Kind::Start:
            return "start";
        case Kind::Tax:
            return "tax";
        case Kind::Card:
            return "card";
        case Kind::GoJail:
            return "gojail";
        case Kind::Jail:
            return "jail";
        case Kind::Park:
            return "park";
    }
    return "park";
}

const char* GroupColor(int group) {
    return group >= 0 && group < kGroups ? kGroupColors[group] : kNeutralColor;
}

bool ValidTile(int index) {
    return index >= 0 && index < 40;
}
bool IsDeed(int index) {
    // The price decides, so stations and utilities count too; the index is checked before the
    // table is read.
    return ValidTile(index) && kBoard[index].price > 0;
}
bool IsStreet(int index) {
    return ValidTile(index) && kBoard[index].kind == Kind::Property;
}
int BuildCost(int index) {
    // Integer division pairs the groups: 0 and 1 cost 50 a level, 2 and 3 cost 100, and 6 and 7
    // cost 200.
    return IsStreet(index) ? (kBoard[index].group / 2) * 50 + 50 : 0;
}

int StreetRent(int index, int level) {
    if (!IsStreet(index) || level < 0 || level > 5) return 0;
    // Tile 39 has base rent 50: bare it brings 50 * 1 = 50, with a hotel 50 * 55 = 2750.
    return kBoard[index].rent * kRentFactor[level];
}

int TaxAt(int index) {
    // Any index but 4 gives 100, even one that is no tax tile, so the caller must check the kind
    // first.
    return index == 4 ? 200 : 100;
}

const std::array<int, 3>& GroupTiles(int group, int& count) {
    assert(group >= 0 && group < kGroups);
    // Only the first count entries of the returned array are streets of the group.
    count = AllGroups().count[group];
    return AllGroups().tiles[group];
}

const json& Board() {
    // Built once on the first call; later calls return a reference to the same array. The colour
    // is chosen by kind, since group 0 alone does not tell a street from another tile.
    static const json board = [] {
        json tiles = json::array();
        for (int i = 0; i < 40; ++i) {
            const Tile& t = kBoard[i];
            tiles.push_back({{"index", i},
                             {"name", t.name},
                             {"color", t.kind == Kind::Property ? GroupColor(t.group) : kNeutralColor},
                             {"kind", KindName(t.kind)},
                             {"price", t.price},
                             {"rent", t.rent},
                             {"group", t.group}});
        }
        return tiles;
    }();
    return board;
}

}  // namespace rules
