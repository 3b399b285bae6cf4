#pragma once

#include <array>

namespace nimbrel {

struct CantrelleConstants {
    // Frame counts for which a synthesiser model exists.
    static constexpr std::array<int, 8> frameBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};
};

}  // namespace nimbrel
