#pragma once
// The date-time text of the protocol, written from milliseconds since the Unix epoch.
#include <cstdint>
#include <string>

namespace text {

// "2024-05-01T12:30:05.123Z": UTC, proleptic Gregorian, milliseconds always written; an instant
// before 1970 counts back from it.
std::string IsoTime(int64_t ms);

}  // namespace text
