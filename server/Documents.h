#pragma once
// The answers the client reads: room records and state documents.
#include <nlohmann/json.hpp>
#include <string>

#include "server/Model.h"

namespace server {

using json = nlohmann::ordered_json;

// Story lines a room record carries, the newest.
inline constexpr size_t kRoomLogLines = 50;

// The room record: every key the client reads, game keys neutral before the start.
json RoomRecord(const Room& room);
// {"id":..,"name":..,"gold":..}
std::string ProfileText(const Account& account);
// The board's 40 tile records as JSON text, made once.
const std::string& BoardText();

// The state document for `account`: serverNow, profile, and the room with the board when
// a room is given (the board only once the room's game has begun).
std::string StateDocument(int64_t nowMs, const Account& account, const Room* room);

// {"error": message}
std::string ErrorText(const std::string& message);

}  // namespace server
