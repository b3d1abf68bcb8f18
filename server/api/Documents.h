#pragma once
// The answers the client reads: state documents, around the room records the model keeps
// (server/model/RoomText.h).
#include <nlohmann/json.hpp>
#include <string>

#include "server/core/Records.h"
#include "server/model/RoomText.h"

namespace server {

// The board's 40 tile records as JSON text, made once.
const std::string& BoardText();

// The state document for `account`: serverNow, profile, and the room with the board when
// a room is given (the board only once the room's game has begun). It is written in three
// parts, so that answers keep the room's part, the same for every reader of that version of
// the room, made once: the head (the whole document when there is no room), then the room's
// text, then the tail.
std::string StateDocumentHead(int64_t nowMs, const Account& account, const Room* room);
const std::string& StateDocumentTail(const Room& room);

// {"error": message}
std::string ErrorText(const std::string& message);

}  // namespace server
