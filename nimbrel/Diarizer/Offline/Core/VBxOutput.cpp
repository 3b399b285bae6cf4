/*
 * Counts the speakers of a refinement result in two ways, by prior weight or by the clusters that
 * win rows of responsibilities, the second falling back on the first.
 */
#include "nimbrel/Diarizer/Offline/Core/VBxOutput.hpp"

#include <cstddef>
#include <unordered_set>

namespace nimbrel {

std::int64_t VBxOutput::activeClusterCount() const {
    if (pi.empty()) return numClusters;
    std::int64_t count = 0;
    for (double weight : pi) {
        if (weight > activeClusterEpsilon) ++count;  // false for NaN
    }
    return count;
}

std::int64_t VBxOutput::assignedClusterCount() const {
    std::unordered_set<std::size_t> picked;
    for (const auto& row : gamma) {
        if (row.empty()) continue;
        std::size_t best = 0;
        for (std::size_t k = 1; k < row.size(); ++k) {
            // Strict comparison keeps the lowest index on a tie: {0.4, 0.4, 0.2} picks 0.
            if (row[k] > row[best]) best = k;
        }
        picked.insert(best);
    }
    if (picked.empty()) return activeClusterCount();
    return static_cast<std::int64_t>(picked.size());
}

}  // namespace nimbrel
