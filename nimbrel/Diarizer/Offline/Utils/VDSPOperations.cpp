#include "nimbrel/Diarizer/Offline/Utils/VDSPOperations.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nimbrel {

std::vector<float> VDSPOperations::l2Normalize(std::span<const float> vector) {
    std::vector<float> out(vector.begin(), vector.end());
    if (out.empty()) return out;
    float sumOfSquares = 0.0f;
    for (const float v : vector) sumOfSquares += v * v;
    const float norm = std::sqrt(sumOfSquares);
    // A NaN norm stays NaN (max keeps its first argument when the comparison fails).
    const float scale = 1.0f / std::max(norm, 1e-12f);
    for (float& v : out) v *= scale;
    return out;
}

float VDSPOperations::logSumExp(std::span<const float> values) {
    if (values.empty()) return -std::numeric_limits<float>::infinity();
    float m = values[0];
    for (const float v : values)
        if (v > m) m = v;
    // All -inf, or a +inf, would give inf - inf = NaN below; the limit is m itself.
    if (std::isinf(m)) return m;
    float sum = 0.0f;
    for (const float v : values) sum += std::exp(v - m);
    return m + std::log(sum);
}

}  // namespace nimbrel
