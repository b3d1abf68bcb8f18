#pragma once
// JSON text in and out for answers of the server: reading never throws and refuses absurd
// nesting before the parser sees it; writing is compact and never throws on bad UTF-8.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace app::json_text {

using Json = nlohmann::ordered_json;

// Deeper than this many open brackets ([ or {) outside strings is refused unread.
constexpr int kMaxDepth = 512;

// The text parsed as JSON; none when it is not JSON, or is too deep. Never throws.
std::optional<Json> Parse(std::string_view text);
// The text parsed as a JSON object; none for anything else.
std::optional<Json> ParseObject(std::string_view text);
// The compact text (no whitespace at all); invalid UTF-8 in strings is replaced, never thrown.
std::string Compact(const Json& value);
// Whether two values have the same compact text, without writing either.
bool SameText(const Json& a, const Json& b);

}  // namespace app::json_text
