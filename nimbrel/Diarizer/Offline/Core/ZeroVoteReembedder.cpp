/*
 * Finds stretches of frames where one speaker is expected but no activation backs it, and matches
 * an embedding to the nearest centroid by cosine similarity. The two functions share no state:
 * detectRuns yields half-open frame ranges, while assignment takes a finished embedding and
 * refuses input it cannot score completely.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "nimbrel/Diarizer/Offline/Core/OfflineReconstruction.hpp"

namespace nimbrel::ZeroVoteReembedder {

std::vector<Run> detectRuns(const std::vector<int>& speakerCountPerFrame,
                            const std::vector<std::vector<double>>& activationSums, double frameDuration,
                            double minDurationSeconds) {
    std::vector<Run> runs;
    const std::size_t n = std::min(speakerCountPerFrame.size(), activationSums.size());
    // Written as a negation so that a NaN duration is refused along with zero and negative ones.
    if (!(frameDuration > 0) || n == 0) return runs;

    auto isZeroVote = [&](std::size_t g) {
        if (speakerCountPerFrame[g] != 1) return false;
        // The sums must be exactly zero; a frame with an empty list of sums also qualifies.
        for (double sum : activationSums[g])
            if (sum != 0.0) return false;
        return true;
    };
    auto keep = [&](std::size_t start, std::size_t end) {
        // The end is exclusive: frames 4 to 8 give {4, 9}, and at 0.5 s per frame last 2.5 s. A
        // run exactly as long as the minimum is kept.
        if (minDurationSeconds <= static_cast<double>(end - start) * frameDuration)
            runs.push_back({static_cast<std::int64_t>(start), static_cast<std::int64_t>(end)});
    };

    std::size_t g = 0;
    while (g < n) {
        if (!isZeroVote(g)) {
            ++g;
            continue;
        }
        const std::size_t start = g;
        while (g < n && isZeroVote(g)) ++g;
        keep(start, g);
    }
    return runs;
}

std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                     const std::vector<std::vector<double>>& centroids) {
    if (embedding.empty() || centroids.empty()) return std::nullopt;
    double embeddingSquares = 0.0;
    for (double value : embedding) {
        if (!std::isfinite(value)) return std::nullopt;
        embeddingSquares += value * value;
    }

    Assignment result;
    result.cosines.reserve(centroids.size());
    double best = 0.0;
    for (std::size_t c = 0; c < centroids.size(); ++c) {
        const auto& centroid = centroids[c];
        if (centroid.size() != embedding.size()) return std::nullopt;
        double dot = 0.0;
        double centroidSquares = 0.0;
        for (std::size_t i = 0; i < embedding.size(); ++i) {
            dot += embedding[i] * centroid[i];
            centroidSquares += centroid[i] * centroid[i];
        }
        // An all-zero vector makes this 0/0, which is NaN, so the check below gives up on the
        // whole assignment instead of skipping that centroid.
        const double cosine = dot / std::sqrt(embeddingSquares * centroidSquares);
        if (!std::isfinite(cosine)) return std::nullopt;
        result.cosines.push_back(cosine);
        // Strictly greater: the first of equal centroids wins.
        if (c == 0 || cosine > best) {
            best = cosine;
            result.clusterIndex = static_cast<int>(c);
        }
    }
    return result;
}

}  // namespace nimbrel::ZeroVoteReembedder
