#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace nimbrel {

// Result of the VBx refinement, possibly replaced by the speaker-count
// adjustment.
struct VBxOutput {
    // A cluster whose prior is at most this counts as inactive.
    static constexpr double activeClusterEpsilon = 1e-7;

    // Responsibilities: per training embedding, per cluster.
    std::vector<std::vector<double>> gamma;
    // Prior of each cluster.
    std::vector<double> pi;
    // One inner list holding each training embedding's cluster index.
    std::vector<std::vector<std::int64_t>> hardClusters;
    // Empty from the VBx refinement itself.
    std::vector<std::vector<double>> centroids;
    std::int64_t numClusters = 0;
    std::vector<double> elbos;
    bool wasAdjusted = false;
    std::optional<std::int64_t> originalClusterCount;

    // Entries of `pi` above the epsilon (NaN never counts); `numClusters`
    // when `pi` is empty.
    std::int64_t activeClusterCount() const;
    // Distinct clusters picked by the rows of `gamma` (each row its first
    // largest value); `activeClusterCount()` when no row picks any.
    std::int64_t assignedClusterCount() const;
};

}  // namespace nimbrel
