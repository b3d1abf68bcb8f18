#pragma once
// A range of code points in a sorted table, and the lookup the tables share.
#include <algorithm>
#include <cstddef>
#include <iterator>

namespace text {

struct CodeRange {
    char32_t first;
    char32_t last;
};

// Whether `c` lies in one of the sorted, disjoint `ranges`.
template <std::size_t N>
bool InRanges(const CodeRange (&ranges)[N], char32_t c) {
    const CodeRange* it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                           [](char32_t v, const CodeRange& r) { return v < r.first; });
    return it != std::begin(ranges) && c <= std::prev(it)->last;
}

}  // namespace text
