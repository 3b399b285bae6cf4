#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/Diarizer/Offline/Utils/Signposter.hpp"
#include "nimbrel/Shared/AppLogger.hpp"

namespace nimbrel {

// First partition of the training embeddings for VBx: unit-length embeddings,
// a centroid-linkage dendrogram, cut at a distance threshold.
struct AHCClustering {
    AppLogger logger{"OfflineAHC"};
    Signposter signposter{std::string(Signposter::diarizationSubsystem), std::string(Signposter::pointsOfInterest)};

    static constexpr std::string_view intervalName = "Agglomerative Hierarchical Clustering";

    // One label per embedding, 0, 1, 2, ... by first appearance. Merges whose
    // centroid distance is at most `threshold` (clamped to [0, 2]) join. When
    // the linkage fails (a NaN value, say) the failure is logged and every
    // embedding is its own cluster. Throws std::invalid_argument when the rows
    // differ in length.
    std::vector<int> cluster(const std::vector<std::vector<double>>& embeddingFeatures, double threshold) const;

private:
    static std::vector<double> normalizeFeatures(const std::vector<std::vector<double>>& features, std::size_t dimension);
    double clampDistanceThreshold(double threshold) const;
    static std::vector<int> assignmentsFromDendrogram(std::span<const double> linkage, std::size_t count, double distanceThreshold);
    static std::vector<int> remapClusterIds(const std::vector<int>& labels);
};

}  // namespace nimbrel
