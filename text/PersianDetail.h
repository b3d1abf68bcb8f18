#pragma once

#include <string>
#include <string_view>

#include "text/Forms.h"

// The inner steps of text::persian::Shape, open to the tests.
namespace text::persian::detail {

// Whether c belongs to a left-to-right run inside a right-to-left line: a decimal digit of any script
// (general category Nd), an ASCII letter, ':', '.' or '/'.
bool IsLtr(char32_t c);

// One line (no line feeds, scalar values as decoded) shaped and put into visual order, as code points.
std::u32string Line(std::u32string_view line);

}  // namespace text::persian::detail
