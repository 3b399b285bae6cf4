#pragma once

#include <cstddef>
#include <string_view>

// Edit distance over user-perceived characters, as the rescorer and the
// BK-tree count it, at the speed they call it (millions of pairs a
// transcript). Same results as StringUtils::levenshteinDistance, without its
// per-call break iterator and string vectors: plain ASCII compares bytes, and
// text whose code points are each a character of their own compares code
// points; only the rest goes through the grapheme splitter. Working buffers
// are per thread and reused.
namespace nimbrel::editdistance {

struct Measure {
    std::size_t distance = 0;      // unit-cost insertions, deletions and substitutions
    std::size_t longerLength = 0;  // characters of the longer of the two texts compared
};

// `lowercase`: compare the full lower-case mappings of the texts (lengths too).
Measure measure(std::string_view a, std::string_view b, bool lowercase);

// User-perceived characters of `text`.
std::size_t characterCount(std::string_view text);

}  // namespace nimbrel::editdistance
