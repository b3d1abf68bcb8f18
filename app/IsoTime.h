#pragma once
// Date-time texts of the server (ISO 8601): "2024-05-01T12:30:00Z", "2024-05-01T15:00:00.125+03:30",
// "2024-05-01 12:30:00". A text without an offset is read as UTC.
#include <optional>
#include <string_view>

#include "platform/Clock.h"

namespace iso_time {

// The instant the text names; none when it is not a valid date and time.
std::optional<platform::UtcTime> Parse(std::string_view text);

}  // namespace iso_time
