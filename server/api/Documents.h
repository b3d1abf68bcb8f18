#pragma once
// The answers the client reads: room records and state documents.
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "server/http/Compression.h"
#include "server/core/Records.h"

namespace server {

using json = nlohmann::ordered_json;

// Story lines a room record carries, the newest.
inline constexpr size_t kRoomLogLines = 50;

// The room record as JSON text: every key the client reads, game keys neutral before the start.
std::string RoomRecordText(const Room& room);
// The same record read back, for code that looks into it.
json RoomRecord(const Room& room);

// What readers serve of one published version of a room, made once, by the first reader
// that asks: off the writer's path, and never for a version that nobody reads. Anything
// else made once per version (a compressed form) belongs beside it.
class RoomText {
  public:
    // The room record of `room` as JSON text; `room` is the version that holds this.
    const std::string& Record(const Room& room);
    // The same text compressed, for the clients that take it (server/http/Compression.h).
    const DeflatedPiece& Deflated(const Room& room);

  private:
    std::once_flag once_, deflatedOnce_;
    std::string record_;
    DeflatedPiece deflated_;
};
// {"id":..,"name":..,"gold":..}
std::string ProfileText(const Account& account);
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
