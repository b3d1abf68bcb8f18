#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "server/core/Result.h"

namespace server {

inline constexpr int kMaxNameChars = 20;

// The display name as it will be stored: surrounding blanks trimmed; refused when blank,
// longer than 20 characters (code points), not UTF-8, holding control characters, holding
// characters that draw nothing and would let it pass for another name (all but a ZWNJ or ZWJ
// between two visible characters and one variation selector after a pictograph), more than
// three marks on one character, or without a single visible letter, digit or symbol.
Result<std::string> CleanDisplayName(std::string_view raw);

// A room id as it may appear in a path or a join request: 1 to 16 ASCII letters and digits.
bool IsRoomIdText(std::string_view text);

// ASCII letters to capitals; codes are given out in capitals, typed in any case.
std::string UpperAscii(std::string_view text);

}  // namespace server
