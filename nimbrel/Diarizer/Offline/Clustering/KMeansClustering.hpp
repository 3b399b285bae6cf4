#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace nimbrel {

// Seeded, fully deterministic k-means over L2-normalised embeddings.
struct KMeansClustering {
    KMeansClustering() = delete;

    // Linear congruential generator; each step's output is the new state.
    struct SeededRNG {
        std::uint64_t state = 0;

        std::uint64_t next() noexcept {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return state;
        }
        // Uniform in 0 ... bound - 1 (bound > 0) by multiply-and-reject.
        std::uint64_t nextBelow(std::uint64_t bound) noexcept;

        bool operator==(const SeededRNG&) const = default;
    };

    struct Result {
        std::vector<int> clusters;                    // one label per embedding
        std::vector<std::vector<double>> centroids;  // in the normalised space, except the k >= n shortcut
    };

    // Labels from 0. No embeddings: nothing. An empty first embedding or
    // numClusters <= 0: label 0 everywhere and no centroids. numClusters >= n:
    // one cluster per embedding, the embeddings themselves as centroids. An
    // absent seed is seed 0.
    static Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, int numClusters,
                                       int maxIterations, std::optional<std::uint64_t> seed = std::nullopt);

    // Best of nInit runs seeded baseSeed, baseSeed + 1, ... by inertia (the
    // earliest wins ties); a single run with baseSeed when nInit <= 1.
    static Result clusterWithCentroidsNInit(const std::vector<std::vector<double>>& embeddings, int numClusters,
                                            int maxIterations, int nInit, std::uint64_t baseSeed);

private:
    using Matrix = std::vector<std::vector<double>>;

    static Matrix normalizeEmbeddings(const Matrix& embeddings);
    static Matrix initializeCentroids(const Matrix& from, int k, SeededRNG& rng);
    static std::vector<int> assignToCentroids(const Matrix& embeddings, const Matrix& centroids);
    static Matrix updateCentroids(const Matrix& embeddings, const std::vector<int>& assignments, int k,
                                  std::size_t dimension, SeededRNG& rng);
    static double inertia(const Matrix& normalized, const Result& run);
};

}  // namespace nimbrel
