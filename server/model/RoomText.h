#pragma once
// The texts a published version of a room or an account carries: its record as JSON, made
// once, and the same compressed.
#include <nlohmann/json.hpp>
#include <string>

#include "server/core/Deflate.h"
#include "server/core/Once.h"
#include "server/core/Records.h"

namespace server {

using json = nlohmann::ordered_json;

// Story lines a room record carries, the newest.
inline constexpr size_t kRoomLogLines = 50;

// The room record as JSON text: every key the client reads, game keys neutral before the start.
std::string RoomRecordText(const Room& room);

// What readers serve of one published version of a room, made once, by the first reader
// that asks: off the writer's path, and never for a version that nobody reads. Anything
// else made once per version (a compressed form) belongs beside it. A reader that asks while
// another makes the text waits for it (Once, server/core/Once.h).
class RoomText {
  public:
    // The room record of `room` as JSON text; `room` is the version that holds this.
    const std::string& Record(const Room& room);
    // The same text compressed, for the clients that take it (server/core/Deflate.h).
    const DeflatedPiece& Deflated(const Room& room);

  private:
    // Each text is written once, under its Once, and never changes after: read without a lock.
    Once recordOnce_, deflatedOnce_;
    std::string record_;
    DeflatedPiece deflated_;
};
// {"id":..,"name":..,"gold":..}
std::string ProfileText(const Account& account);
}  // namespace server
