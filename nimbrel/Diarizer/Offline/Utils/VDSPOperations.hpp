#pragma once

#include <span>
#include <vector>

namespace nimbrel {

// Vector helpers shared by the diarisers: single precision throughout.
struct VDSPOperations {
    VDSPOperations() = delete;

    // Every value times 1 / max(norm, 1e-12): empty stays empty, a zero vector stays zero.
    static std::vector<float> l2Normalize(std::span<const float> vector);

    // m + ln(sum(exp(v - m))) with m the first largest value; -inf for an empty list.
    // An infinite maximum is returned as it is (the sum would be inf - inf).
    static float logSumExp(std::span<const float> values);
};

}  // namespace nimbrel
