/*
 * Finds the last range starting at or before the character by binary search, so the table must be
 * sorted by `first` without overlaps.
 */
#include "text/Visible.h"

#include <algorithm>
#include <iterator>

#include "text/VisibleTable.h"

namespace text {

bool IsVisible(char32_t c) {
    const auto* end = std::end(detail::kVisibleRanges);
    const auto* it = std::upper_bound(std::begin(detail::kVisibleRanges), end, c,
                                      [](char32_t v, const detail::VisibleRange& r) { return v < r.first; });
    // Below the first range there is no previous entry to look at.
    return it != std::begin(detail::kVisibleRanges) && c <= std::prev(it)->last;
}

}  // namespace text
