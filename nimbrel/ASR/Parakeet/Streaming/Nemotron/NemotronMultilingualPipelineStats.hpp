#pragma once

#include <cstdint>

namespace nimbrel {

// Time spent and work done by the chunk pipeline since the recogniser was made.
struct NemotronMultilingualPipelineStats {
    std::uint64_t prepNanos = 0;
    std::uint64_t encNanos = 0;
    std::uint64_t decNanos = 0;
    std::int64_t chunkCount = 0;
    std::int64_t specWindowsTotal = 0;
    std::int64_t specWindowsAllBlank = 0;
    std::int64_t specWindowsHitNonBlank = 0;
};

}  // namespace nimbrel
