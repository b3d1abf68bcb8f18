#pragma once
// The ring of 40 tiles: what each tile is, costs and rents.
#include <array>

namespace rules {

enum class Kind { Property, Station, Utility, Start, Tax, Card, GoJail, Jail, Park };

struct Tile {
    const char* name;
    Kind kind;
    int price;  // 0 for tiles that cannot be bought
    int rent;   // base rent of a street, 0 for the others
    int group;  // colour group of a street (0..7), 0 for the others
};

const Tile& TileAt(int index);
const char* KindName(Kind kind);
const char* GroupColor(int group);  // the street group's colour, #RRGGBB
inline constexpr const char* kNeutralColor = "#A9A39A";

inline constexpr int kGroups = 8;
inline constexpr int kPassStart = 200;
inline constexpr int kBail = 50;

bool IsDeed(int index);    // can be bought: street, station or utility
bool IsStreet(int index);  // takes buildings
bool ValidTile(int index);
int BuildCost(int index);  // (group / 2) * 50 + 50
// The rent of a street at a building level, before the doubling of a complete bare group.
int StreetRent(int index, int level);
int TaxAt(int index);  // 200 on tile 4, 100 on tile 38
// The streets of a group, in board order (two or three of them).
const std::array<int, 3>& GroupTiles(int group, int& count);

}  // namespace rules
