/*
 * Groups embeddings by agglomerative clustering with centroid linkage. cluster() checks the input,
 * scales the rows to unit length, lets fastcluster build the merge tree, cuts that tree at the
 * clamped threshold and renumbers the resulting labels. The object holds only a logger and a
 * signposter, so no clustering state passes from one call to the next.
 */
#include "nimbrel/Diarizer/Offline/Clustering/AHCClustering.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "nimbrel/Diarizer/Clustering/SpeakerLogText.hpp"
#include "nimbrel/FastClusterWrapper/FastClusterWrapper.h"

namespace nimbrel {

std::vector<int> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddingFeatures, double threshold) const {
    const std::size_t count = embeddingFeatures.size();
    if (count == 0) return {};
    const std::size_t dimension = embeddingFeatures.front().size();
    for (const auto& row : embeddingFeatures) {
        if (row.size() != dimension) throw std::invalid_argument("AHCClustering: embeddings differ in length");
    }
    // Rows without values cannot be told apart, so they share one cluster. A single row returns
    // early as well, since there is nothing to merge.
    if (dimension == 0) return std::vector<int>(count, 0);
    if (count == 1) return {0};

    const Signposter::Interval interval(signposter, intervalName);
    const auto flat = normalizeFeatures(embeddingFeatures, dimension);
    // A tree over count points has count - 1 merges, stored as four doubles each; the first three
    // are the two joined nodes and the merge height.
    std::vector<double> linkage(4 * (count - 1), 0.0);
    const auto status = fastcluster_compute_centroid_linkage(flat.data(), count, dimension, linkage.data(), linkage.size());
    if (status != 0) {
        logger.error("fastcluster failed with status " + std::to_string(status));
        std::vector<int> own(count);
        std::iota(own.begin(), own.end(), 0);
        return own;
    }
    const double distanceThreshold = clampDistanceThreshold(threshold);
    return remapClusterIds(assignmentsFromDendrogram(linkage, count, distanceThreshold));
}

std::vector<double> AHCClustering::normalizeFeatures(const std::vector<std::vector<double>>& features, std::size_t dimension) {
    std::vector<double> flat(features.size() * dimension, 0.0);
    for (std::size_t i = 0; i < features.size(); ++i) {
        const auto& row = features[i];
        double sum = 0;
        for (const double v : row) sum += v * v;
        double* out = flat.data() + i * dimension;
        // A row of zeros skips the division and stays zero in the output. The row (3, 4) has sum
        // 25 and becomes (0.6, 0.8).
        if (sum > 0) {
            const double scale = 1.0 / std::sqrt(sum);
            for (std::size_t k = 0; k < dimension; ++k) out[k] = row[k] * scale;
        } else if (std::isnan(sum)) {
            // Kept as it is, so the linkage refuses it rather than a NaN row
            // quietly joining the others as a zero vector.
            std::copy(row.begin(), row.end(), out);
        }
    }
    return flat;
}

// Unit vectors are at most 2 apart, which gives the upper limit. NaN is tested first because it
// fails both range comparisons and would otherwise be returned unchanged. At the resulting 0,
// merges within the height tolerance still join.
double AHCClustering::clampDistanceThreshold(double threshold) const {
    if (std::isnan(threshold)) {
        logger.warning("Clustering threshold is NaN; disabling AHC merging");
        return 0;
    }
    if (threshold < 0 || threshold > 2) {
        logger.warning("Clustering threshold " + speakerlog::number(threshold) + " outside [0, 2]; clamping");
        return std::clamp(threshold, 0.0, 2.0);
    }
    return threshold;
}

// Nodes below count are points, and node count + i is merge i, so the root is 2 * count - 2. The
// walk goes down from the root and turns the first node within the threshold into one cluster.
// Take three points, merges (1, 2) at 0.2 and (0, 3) at 0.9, and threshold 0.5: the root splits,
// node 3 gives points 1 and 2 label 0, and point 0 gets label 1.
std::vector<int> AHCClustering::assignmentsFromDendrogram(std::span<const double> linkage, std::size_t count, double distanceThreshold) {
    if (count == 0) return {};
    if (count == 1) return {0};
    const std::size_t merges = count - 1;
    std::vector<std::size_t> left(merges);
    std::vector<std::size_t> right(merges);
    std::vector<double> height(merges);
    for (std::size_t i = 0; i < merges; ++i) {
        left[i] = static_cast<std::size_t>(linkage[4 * i]);
        right[i] = static_cast<std::size_t>(linkage[4 * i + 1]);
        height[i] = linkage[4 * i + 2];
    }

    constexpr int unset = -1;
    std::vector<int> labels(count, unset);
    int next = 0;
    // Every point below `node` gets `label`.
    auto labelSubtree = [&](std::size_t node, int label) {
        std::vector<std::size_t> stack{node};
        while (!stack.empty()) {
            const std::size_t k = stack.back();
            stack.pop_back();
            if (k < count) {
                labels[k] = label;
            } else {
                stack.push_back(left[k - count]);
                stack.push_back(right[k - count]);
            }
        }
    };

    // Centroids of equal points land a rounding error apart (about 1e-16), so
    // an exact comparison would split identical embeddings at threshold 0.
    constexpr double heightTolerance = 1e-9;
    std::vector<std::size_t> stack{2 * count - 2};
    while (!stack.empty()) {
        const std::size_t node = stack.back();
        stack.pop_back();
        if (node < count) {
            if (labels[node] == unset) labels[node] = next++;
        } else if (height[node - count] <= distanceThreshold + heightTolerance) {
            // The whole subtree joins without looking at the heights inside it. Centroid linkage
            // can place a child merge higher than its parent, so testing them again could split a
            // cluster already accepted.
            labelSubtree(node, next++);
        } else {
            stack.push_back(left[node - count]);
            stack.push_back(right[node - count]);
        }
    }
    for (auto& label : labels) {
        if (label == unset) label = next++;
    }
    return labels;
}

std::vector<int> AHCClustering::remapClusterIds(const std::vector<int>& labels) {
    std::unordered_map<int, int> renumbered;
    std::vector<int> result;
    result.reserve(labels.size());
    for (const int label : labels) {
        // The map's size is read before the insertion, so a new label gets the next free number
        // and a known one keeps its own. Labels {1, 0, 0} become {0, 1, 1}.
        const auto [it, added] = renumbered.try_emplace(label, static_cast<int>(renumbered.size()));
        result.push_back(it->second);
    }
    return result;
}

}  // namespace nimbrel
