// The offline clustering's agglomerative warm start: AHCClustering::cluster on
// speaker-embedding-shaped input (256 values, a few speakers with spread), at
// several counts, so the growth with n shows. Goal: 5,000 embeddings well
// under 2 s on one core.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <vector>

#include "nimbrel/Diarizer/Offline/Clustering/AHCClustering.hpp"

namespace {

std::vector<std::vector<double>> embeddings(std::size_t count, std::size_t dim, std::size_t speakers) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<std::vector<double>> centres(speakers, std::vector<double>(dim));
    for (auto& c : centres)
        for (auto& v : c) v = normal(rng);
    std::vector<std::vector<double>> rows(count, std::vector<double>(dim));
    for (std::size_t i = 0; i < count; ++i) {
        const auto& c = centres[rng() % speakers];
        for (std::size_t k = 0; k < dim; ++k) rows[i][k] = c[k] + 0.8 * normal(rng);
    }
    return rows;
}

void BM_AHCCluster(benchmark::State& state) {
    const auto rows = embeddings(static_cast<std::size_t>(state.range(0)), 256, 6);
    const nimbrel::AHCClustering clustering;
    for (auto _ : state) benchmark::DoNotOptimize(clustering.cluster(rows, 0.6));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AHCCluster)->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
