/*
 * Tells which class a code point falls in: variation selectors are compared with two fixed ranges,
 * the other classes are looked up in range tables.
 */
#include "text/Visible.h"

#include <algorithm>
#include <iterator>

#include "text/CodeRange.h"
#include "text/NameTables.h"
#include "text/VisibleTable.h"

namespace text {

bool IsVisible(char32_t c) {
    const auto* end = std::end(detail::kVisibleRanges);
    // upper_bound gives the first range starting past c, so the range before it is the only
    // candidate; the table must be sorted by first.
    const auto* it = std::upper_bound(std::begin(detail::kVisibleRanges), end, c,
                                      [](char32_t v, const detail::VisibleRange& r) { return v < r.first; });
    return it != std::begin(detail::kVisibleRanges) && c <= std::prev(it)->last;
}

bool IsMark(char32_t c) {
    return InRanges(detail::kMarkRanges, c);
}

bool IsDefaultIgnorable(char32_t c) {
    return InRanges(detail::kIgnorableRanges, c);
}

bool IsPictographic(char32_t c) {
    return InRanges(detail::kPictographicRanges, c);
}

bool IsVariationSelector(char32_t c) {
    return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

}  // namespace text
