/*
 * Runs k-means on unit-length copies of the embeddings, with a seeded generator so that equal
 * input and seed repeat the same result. A run picks distinct rows as starting centroids, then
 * alternates between assigning rows to the nearest centroid and averaging each cluster, until the
 * labels stop changing or the iterations run out. The multi-start entry point repeats this with
 * consecutive seeds and keeps the run with the lowest total squared distance. One generator serves
 * a whole run, so the order and number of draws are part of the result.
 */
#include "nimbrel/Diarizer/Offline/Clustering/KMeansClustering.hpp"

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "nimbrel/Shared/AppLogger.hpp"

namespace nimbrel {

namespace {

const AppLogger& kMeansLogger() {
    static const AppLogger logger("KMeansClustering");
    return logger;
}

__extension__ typedef unsigned __int128 KMeansUInt128;

// Stands for "no usable distance", as for vectors of different length. Comparisons against it are
// strict, so such a pair is never chosen as nearest.
constexpr double kMeansFarthest = std::numeric_limits<double>::max();

double kMeansSquaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return kMeansFarthest;
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = a[i] - b[i];
        sum += d * d;
    }
    return sum;
}

}  // namespace

// Takes the high 64 bits of a 128-bit product, which lie in 0 to bound - 1 without a division.
// Some results would come up slightly too often, so draws whose low half is under 2^64 mod bound
// are repeated. For bound 3 that remainder is 1, and only a low half of 0 is redrawn.
std::uint64_t KMeansClustering::SeededRNG::nextBelow(std::uint64_t bound) noexcept {
    KMeansUInt128 product = static_cast<KMeansUInt128>(next()) * bound;
    auto low = static_cast<std::uint64_t>(product);
    if (low < bound) {
        // The unsigned subtraction wraps to 2^64 - bound, which has the same remainder as 2^64.
        // The remainder is below bound, so a low half of at least bound skips this work.
        const std::uint64_t threshold = (0 - bound) % bound;
        while (low < threshold) {
            product = static_cast<KMeansUInt128>(next()) * bound;
            low = static_cast<std::uint64_t>(product);
        }
    }
    return static_cast<std::uint64_t>(product >> 64);
}

KMeansClustering::Matrix KMeansClustering::normalizeEmbeddings(const Matrix& embeddings) {
    Matrix normalized = embeddings;
    for (auto& row : normalized) {
        const double norm = std::sqrt(std::inner_product(row.begin(), row.end(), row.begin(), 0.0));
        // Rows with almost no length stay as they are, which avoids dividing by zero or magnifying
        // noise.
        if (norm > 1e-10) {
            for (double& x : row) x /= norm;
        }
    }
    return normalized;
}

KMeansClustering::Matrix KMeansClustering::initializeCentroids(const Matrix& from, int k, SeededRNG& rng) {
    const std::size_t n = from.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Shuffles row numbers, so the first k are distinct rows; k must not exceed n. With n = 4 and
    // i = 1, the partner is one of 1 to 3. The full shuffle makes the same draws whatever k is, so
    // stopping early would change later draws for the same seed.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const auto r = static_cast<std::size_t>(rng.nextBelow(n - i));
        std::swap(order[i], order[i + r]);
    }
    Matrix centroids;
    centroids.reserve(static_cast<std::size_t>(k));
    for (std::size_t c = 0; c < static_cast<std::size_t>(k); ++c) centroids.push_back(from[order[c]]);
    return centroids;
}

std::vector<int> KMeansClustering::assignToCentroids(const Matrix& embeddings, const Matrix& centroids) {
    std::vector<int> labels(embeddings.size(), 0);
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        double best = kMeansFarthest;
        for (std::size_t c = 0; c < centroids.size(); ++c) {
            const double d = kMeansSquaredDistance(embeddings[i], centroids[c]);
            // On a tie the lower centroid index wins. A row with no usable distance keeps label 0.
            if (d < best) {
                best = d;
                labels[i] = static_cast<int>(c);
            }
        }
    }
    return labels;
}

KMeansClustering::Matrix KMeansClustering::updateCentroids(const Matrix& embeddings, const std::vector<int>& assignments,
                                                           int k, std::size_t dimension, SeededRNG& rng) {
    const auto clusters = static_cast<std::size_t>(k);
    Matrix sums(clusters, std::vector<double>(dimension, 0.0));
    std::vector<std::size_t> counts(clusters, 0);
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto label = static_cast<std::size_t>(assignments[i]);
        // Rows of another length cannot be averaged with the rest.
        if (label >= clusters || embeddings[i].size() != dimension) continue;
        for (std::size_t d = 0; d < dimension; ++d) sums[label][d] += embeddings[i][d];
        ++counts[label];
    }
    for (std::size_t c = 0; c < clusters; ++c) {
        if (counts[c] == 0) {
            // An empty cluster has no average, so it restarts at a randomly drawn row. This draw
            // advances the shared generator.
            sums[c] = embeddings[static_cast<std::size_t>(rng.nextBelow(embeddings.size()))];
            continue;
        }
        const auto count = static_cast<double>(counts[c]);
        for (double& x : sums[c]) x /= count;
    }
    return sums;
}

KMeansClustering::Result KMeansClustering::clusterWithCentroids(const Matrix& embeddings, int numClusters,
                                                                int maxIterations, std::optional<std::uint64_t> seed) {
    // No points-of-interest tracing on Linux: the package has no signposter.
    const std::size_t n = embeddings.size();
    if (n == 0) return {};
    if (embeddings.front().empty() || numClusters <= 0) return {std::vector<int>(n, 0), {}};
    // With at least as many clusters as rows, each row is its own cluster, and the centroids are
    // the embeddings as given, not normalised.
    if (static_cast<std::size_t>(numClusters) >= n) {
        Result result{std::vector<int>(n), embeddings};
        std::iota(result.clusters.begin(), result.clusters.end(), 0);
        return result;
    }

    SeededRNG rng{seed.value_or(0)};
    const Matrix normalized = normalizeEmbeddings(embeddings);
    const std::size_t dimension = normalized.front().size();
    Matrix centroids = initializeCentroids(normalized, numClusters, rng);

    std::vector<int> previous(n, 0);
    for (int iteration = 0; iteration < maxIterations; ++iteration) {
        std::vector<int> labels = assignToCentroids(normalized, centroids);
        // Unchanged labels end the run, and the centroids returned are the ones these labels were
        // just measured against.
        if (labels == previous) return {std::move(labels), std::move(centroids)};
        centroids = updateCentroids(normalized, labels, numClusters, dimension, rng);
        // Logged first as iteration 82, then on each further iteration.
        if (iteration > 80)
            kMeansLogger().warning("K-Means slow convergence at iteration " + std::to_string(iteration + 1));
        previous = std::move(labels);
    }
    return {std::move(previous), std::move(centroids)};
}

double KMeansClustering::inertia(const Matrix& normalized, const Result& run) {
    double total = 0.0;
    for (std::size_t i = 0; i < normalized.size() && i < run.clusters.size(); ++i) {
        const int label = run.clusters[i];
        // Labels without a centroid add nothing, so a run that returned no centroids scores 0.
        if (label < 0 || static_cast<std::size_t>(label) >= run.centroids.size()) continue;
        total += kMeansSquaredDistance(normalized[i], run.centroids[static_cast<std::size_t>(label)]);
    }
    return total;
}

KMeansClustering::Result KMeansClustering::clusterWithCentroidsNInit(const Matrix& embeddings, int numClusters,
                                                                     int maxIterations, int nInit,
                                                                     std::uint64_t baseSeed) {
    // Restarts pay off only when there are fewer clusters than rows; otherwise the seed has no
    // influence on the result.
    if (numClusters >= 0 && static_cast<std::size_t>(numClusters) < embeddings.size() && nInit > 1) {
        const Matrix normalized = normalizeEmbeddings(embeddings);
        std::optional<Result> best;
        double bestInertia = kMeansFarthest;
        for (int i = 0; i < nInit; ++i) {
            Result run = clusterWithCentroids(embeddings, numClusters, maxIterations,
                                              baseSeed + static_cast<std::uint64_t>(i));
            const double score = inertia(normalized, run);
            // The strict comparison keeps the earliest of equal runs. A NaN score, or one at the
            // largest double, never wins; if that holds for each run, the single run below
            // supplies the result.
            if (score < bestInertia) {
                bestInertia = score;
                best = std::move(run);
            }
        }
        if (best) return std::move(*best);
    }
    return clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
}

}  // namespace nimbrel
