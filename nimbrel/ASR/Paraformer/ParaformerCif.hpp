#pragma once

#include <cstdint>
#include <vector>

namespace nimbrel {

// Continuous integrate-and-fire over weighted encoder frames.
struct ParaformerCif {
    struct Result {
        std::vector<std::vector<float>> embeds;  // one per emitted token
        std::vector<std::int64_t> fireFrames;    // frame at which each token fired; rows.size() for the tail
    };
    // Needs at least as many weights as rows, and rows at least as long as the
    // first; throws std::invalid_argument otherwise.
    static Result integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows,
                                                 const std::vector<float>& alphas);
};

}  // namespace nimbrel
