#pragma once
// The date-time text of the protocol (ISO 8601), written by the server and read by the client: one
// place for both, so that what one writes the other reads back to the same instant.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// "2024-05-01T12:30:05.123Z": UTC, proleptic Gregorian, milliseconds always written; an instant
// before 1970 counts back from it.
std::string IsoTime(int64_t ms);

// The instant a date-time text names: "2024-05-01T12:30:00Z", "2024-05-01T15:00:00.125+03:30",
// "2024-05-01 12:30:00", "2024-05-01T12:30Z" or a date alone (midnight). A text without an offset is
// read as UTC; blanks around it do not matter; a fraction is kept to the nanosecond the clock holds.
// None when it is not a valid date and time, or names an instant the system clock cannot hold.
std::optional<std::chrono::system_clock::time_point> ParseIsoTime(std::string_view text);

}  // namespace text
