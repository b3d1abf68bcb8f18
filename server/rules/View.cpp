// The client's view of a game: its keys of the room record (the writer is in View.h).
#include "server/rules/View.h"

namespace rules {

void RoomFields(const Game& g, size_t logLines, JsonWriter& w) {
    view::GameKeys(g, g.players, logLines, w);
}

}  // namespace rules
