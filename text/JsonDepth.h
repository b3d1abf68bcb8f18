#pragma once
// A guard run on JSON text before a parser sees it: absurd nesting is refused unread.
#include <string_view>

namespace text {

// Whether `json` opens more than `maxDepth` brackets ([ or {) at once outside its strings. Linear,
// no allocation; a closing bracket without an opening one is left to the parser to refuse.
bool JsonTooDeep(std::string_view json, int maxDepth);

}  // namespace text
