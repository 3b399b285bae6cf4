// The offline clustering on speaker-embedding-shaped input (a few speakers
// with spread): the agglomerative warm start over 256-value embeddings, VBx
// over 128-value PLDA features seeded by it, and both in a row as the
// clustering stage runs them, at several counts so the growth with n shows.
// Goal: 5,000 embeddings through both well under 2 s on one core.
// 500 to 5,000 by default, 10,000 too with --full.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <random>
#include <vector>

#include "bench/FullRun.hpp"
#include "nimbrel/Diarizer/Offline/Clustering/AHCClustering.hpp"
#include "nimbrel/Diarizer/Offline/Clustering/PLDATransform.hpp"
#include "nimbrel/Diarizer/Offline/Clustering/VBxClustering.hpp"
#include "platform/ML/FakeModelBackend.hpp"

namespace {

namespace ml = orvanta::platform::ml;
using Matrix = std::vector<std::vector<double>>;

Matrix embeddings(std::size_t count, std::size_t dim, std::size_t speakers, double spread) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal(0.0, 1.0);
    Matrix centres(speakers, std::vector<double>(dim));
    for (auto& c : centres)
        for (auto& v : c) v = normal(rng);
    Matrix rows(count, std::vector<double>(dim));
    for (std::size_t i = 0; i < count; ++i) {
        const auto& c = centres[rng() % speakers];
        for (std::size_t k = 0; k < dim; ++k) rows[i][k] = c[k] + spread * normal(rng);
    }
    return rows;
}

// VBx reads only the psi vector of its transform; the model is never run.
nimbrel::VBxClustering vbxClustering() {
    static std::optional<ml::FakeModelBackend::Registration> registration;
    if (!registration) {
        ml::FakeModel idle;
        idle.description.inputDescriptionsByName["embeddings"] = {"embeddings", ml::MLFeatureType::multiArray, false,
                                                                  ml::MLMultiArrayConstraint{{-1, 256}}};
        idle.predict = [](const ml::MLFeatureProvider&, ml::MLState*) { return ml::MLDictionaryFeatureProvider(); };
        registration.emplace(ml::FakeModelBackend::registerModel("BenchPldaRho.mlmodelc", std::move(idle)));
    }
    std::vector<double> psi(nimbrel::PLDATransform::rhoDimension);
    for (std::size_t k = 0; k < psi.size(); ++k) psi[k] = 2.0 / (1.0 + 0.05 * static_cast<double>(k));
    return nimbrel::VBxClustering{nimbrel::OfflineDiarizerConfig{},
                                  nimbrel::PLDATransform(ml::MLModel::load("BenchPldaRho.mlmodelc"), std::move(psi))};
}

void BM_AHCCluster(benchmark::State& state) {
    const auto rows = embeddings(static_cast<std::size_t>(state.range(0)), 256, 6, 0.8);
    const nimbrel::AHCClustering clustering;
    for (auto _ : state) benchmark::DoNotOptimize(clustering.cluster(rows, 0.6));
    state.SetComplexityN(state.range(0));
}

// Embeddings of one speaker as a working embedding model gives them: tight
// enough that the warm start finds the speakers (most pairs of one speaker
// within the 0.6 threshold). VBx costs iterations x embeddings x clusters x
// 128, so a warm start that merges nothing (K = n) makes it quadratic.
constexpr double speakerSpread = 0.4;

double clusterCount(const std::vector<int>& labels) {
    return labels.empty() ? 0.0 : static_cast<double>(*std::max_element(labels.begin(), labels.end()) + 1);
}

void BM_VBxRefine(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto rows = embeddings(count, 256, 6, speakerSpread);
    const auto rho = embeddings(count, 128, 6, speakerSpread);
    const auto initial = nimbrel::AHCClustering{}.cluster(rows, 0.6);
    const auto vbx = vbxClustering();
    for (auto _ : state) benchmark::DoNotOptimize(vbx.refine(rho, initial));
    state.counters["clusters"] = clusterCount(initial);
    state.SetComplexityN(state.range(0));
}

// What the clustering stage spends on n embeddings: warm start, then VBx.
void BM_AHCThenVBx(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto rows = embeddings(count, 256, 6, speakerSpread);
    const auto rho = embeddings(count, 128, 6, speakerSpread);
    const nimbrel::AHCClustering clustering;
    const auto vbx = vbxClustering();
    for (auto _ : state) benchmark::DoNotOptimize(vbx.refine(rho, clustering.cluster(rows, 0.6)));
    state.SetComplexityN(state.range(0));
}
}  // namespace

int main(int argc, char** argv) {
    // 10,000 embeddings only with --full: the warm start alone takes some 12 s there.
    static bool full = false;
    full = orvanta::bench::takeFullFlag(argc, argv);
    const auto counts = [](benchmark::internal::Benchmark* b) {
        for (const int n : {500, 1000, 2000, 5000}) b->Arg(n);
        if (full) b->Arg(10000);
    };
    benchmark::RegisterBenchmark("BM_AHCCluster", BM_AHCCluster)->Apply(counts)->Unit(benchmark::kMillisecond)->Complexity();
    benchmark::RegisterBenchmark("BM_VBxRefine", BM_VBxRefine)->Apply(counts)->Unit(benchmark::kMillisecond)->Complexity();
    benchmark::RegisterBenchmark("BM_AHCThenVBx", BM_AHCThenVBx)->Apply(counts)->Unit(benchmark::kMillisecond)->Complexity();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
