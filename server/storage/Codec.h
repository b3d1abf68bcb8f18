#pragma once
// How a room is kept in the database: one JSON text with the game's own stored form inside,
// all but the game's story, which the store keeps line by line beside it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/Records.h"
#include "text/JsonWriter.h"

namespace server {

// A room status's name, as the stored room, the rooms table and the room record the client
// reads spell it; the only place that does.
std::string_view StatusName(RoomStatus status);
// The status a name stands for; none for any other text.
std::optional<RoomStatus> StatusNamed(std::string_view name);

// The fields that the stored room and the room record the client reads share, written in
// one place as members of the object that `out` has open: id, status, mode, public,
// password, hostId, fee and pot.
void RoomHead(const Room& room, text::JsonWriter& out);

// The story's newest lines as a room's row keeps them, the last numbered `told`: fewer than a
// block, they wait there until their block is whole and goes to the story table.
struct StoryTail {
    int64_t told = 0;
    std::vector<std::string> lines;
};

// `tailFrom`: the number of the first story line the row keeps itself (0 none).
std::string StoredRoom(const Room& room, int64_t tailFrom = 0);
// The room as stored; `gameLost` is set when the room held a game that can no longer be read.
// The story lines the row keeps go to `tail` when one is given.
std::optional<Room> LoadRoom(const std::string& text, bool& gameLost, StoryTail* tail = nullptr);

}  // namespace server
