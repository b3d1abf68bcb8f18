/*
 * Adds lines to the game's story, trimming it to kLogLines each time, and looks up names, with the
 * bank standing in for unknown seats.
 */
#include "server/rules/Core.h"

namespace rules::detail {

void Log(Game& g, const std::string& line) {
    g.log.Append(line);
    g.log.KeepLast(kLogLines);
}

const std::string& NameOf(const Game& g, int seat) {
    static const std::string bank = "بانک";
    if (seat < 0 || seat >= static_cast<int>(g.players.size())) return bank;
    return g.players[static_cast<size_t>(seat)].name;
}

std::string TileName(int tile) {
    return ValidTile(tile) ? TileAt(tile).name : "";
}

}  // namespace rules::detail
