#pragma once
// How a room is kept in the database: one JSON text with the game's own stored form inside.
#include <optional>
#include <string>

#include "server/Model.h"

namespace server {

std::string StoredRoom(const Room& room);
// The room as stored; `gameLost` is set when the room held a game that can no longer be read.
std::optional<Room> LoadRoom(const std::string& text, bool& gameLost);

}  // namespace server
