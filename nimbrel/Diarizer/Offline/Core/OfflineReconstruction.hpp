#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "nimbrel/Diarizer/Core/TimedSpeakerSegment.hpp"
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "nimbrel/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "nimbrel/Shared/AppLogger.hpp"

namespace nimbrel {

// Finds stretches where the segmentation hears one speaker but no cluster
// voted, and gives each to the centroid nearest a fresh embedding of it.
namespace ZeroVoteReembedder {

struct Assignment {
    int clusterIndex = 0;
    // Cosine similarity to every centroid, in centroid order.
    std::vector<double> cosines;
};

// Half-open range of global frames.
struct Run {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const Run&) const = default;
};

// Maximal runs of frames with exactly one speaker and no activation, at
// least `minDurationSeconds` long, in order.
std::vector<Run> detectRuns(const std::vector<int>& speakerCountPerFrame,
                            const std::vector<std::vector<double>>& activationSums, double frameDuration,
                            double minDurationSeconds);

// The centroid of highest cosine (the first of equals); none for an empty or
// non-finite embedding, no centroids, a length mismatch or a zero vector.
std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                     const std::vector<std::vector<double>>& centroids);

}  // namespace ZeroVoteReembedder

// Turns the clusters of every (window, local speaker) back into timed
// speaker segments on one global frame grid.
struct OfflineReconstruction {
    // Start and end in seconds -> an embedding of that stretch, or none.
    using SpanEmbedder = std::function<std::optional<std::vector<float>>(double startSeconds, double endSeconds)>;

    OfflineDiarizerConfig config;
    AppLogger logger{"OfflineReconstruction"};

    // `hardClusters`: per window, the cluster of each local speaker; a value
    // outside [0, centroids) casts no vote. Segments are ordered by start.
    // A frame is only given clusters that received votes there. Never throws.
    std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                   const std::vector<std::vector<int>>& hardClusters,
                                                   const std::vector<std::vector<double>>& centroids,
                                                   const SpanEmbedder& spanEmbedder = {}) const;

    // Speaker id -> mean embedding of its segments.
    static std::map<std::string, std::vector<float>> buildSpeakerDatabase(const std::vector<TimedSpeakerSegment>& segments);
};

}  // namespace nimbrel
