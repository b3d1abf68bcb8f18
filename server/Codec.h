#pragma once
// How a room is kept in the database: one JSON text with the game's own stored form inside,
// all but the game's story, which the store keeps line by line beside it.
#include <optional>
#include <string>

#include "server/Model.h"
#include "server/rules/JsonWriter.h"

namespace server {

// The fields that the stored room and the room record the client reads share, written in
// one place as members of the object that `out` has open: id, status, mode, public,
// password, hostId, fee and pot.
void RoomHead(const Room& room, rules::JsonWriter& out);

std::string StoredRoom(const Room& room);
// The room as stored; `gameLost` is set when the room held a game that can no longer be read.
std::optional<Room> LoadRoom(const std::string& text, bool& gameLost);

}  // namespace server
