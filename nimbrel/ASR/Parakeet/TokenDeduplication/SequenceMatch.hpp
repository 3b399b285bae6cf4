#pragma once

#include <cstdint>

namespace nimbrel {

// One matched pair of positions in two sequences.
struct SequenceMatch {
    std::int64_t leftStartIndex = 0;
    std::int64_t rightStartIndex = 0;
    std::int64_t length = 1;
    bool operator==(const SequenceMatch&) const = default;
};

}  // namespace nimbrel
