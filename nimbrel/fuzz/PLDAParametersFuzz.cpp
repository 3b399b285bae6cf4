// Reads arbitrary bytes as the offline diariser's "plda-parameters.json", then
// weighs a small fixed set of rho features with the psi vector it gave in a
// VBx refinement (features of the vector's own width when it is small, of the
// model's width otherwise). Reading refuses only with OfflineDiarizationError
// (text that is not JSON included); psi values are finite; the refinement
// never throws and labels every frame with a cluster it has.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "nimbrel/Diarizer/Offline/Clustering/PLDATransform.hpp"
#include "nimbrel/Diarizer/Offline/Clustering/VBxClustering.hpp"
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

namespace ml = orvanta::platform::ml;

// VBx reads only the psi vector; the projection model is never run.
const ml::FakeModelBackend::Registration& rhoModel() {
    static const auto registration = ml::FakeModelBackend::registerModel("PldaRhoFuzz.mlmodelc", ml::FakeModel{});
    return registration;
}

void refine(std::vector<double> psi) {
    const std::size_t width = psi.size() <= 32 ? psi.size() : nimbrel::PLDATransform::rhoDimension;
    std::vector<std::vector<double>> features(6, std::vector<double>(width));
    for (std::size_t t = 0; t < features.size(); ++t)
        for (std::size_t d = 0; d < width; ++d) features[t][d] = std::sin(static_cast<double>(t * 7 + d)) * (t % 2 ? 3.0 : -1.0);
    const std::vector<int> warmStart{0, 0, 1, 1, 2, 2};
    nimbrel::OfflineDiarizerConfig config;
    const nimbrel::VBxClustering vbx{config, nimbrel::PLDATransform(ml::MLModel::load("PldaRhoFuzz.mlmodelc"), std::move(psi))};
    const auto out = vbx.refine(features, warmStart);
    if (out.hardClusters.size() != 1 || out.hardClusters[0].size() != features.size()) std::abort();
    for (const auto label : out.hardClusters[0])
        if (label < 0 || label >= out.numClusters) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    static const bool ready = [] {
        nimbrel::AppLogger::setMinimumLevel(nimbrel::AppLogger::Level::fault);
        (void)rhoModel();
        return true;
    }();
    (void)ready;
    orvanta::fuzzing::writeFile(scratch / "plda-parameters.json", data, size);
    std::optional<std::vector<double>> psi;
    try {
        psi = nimbrel::OfflineDiarizerModels::loadPLDAPsi(scratch.path());
    } catch (const nimbrel::OfflineDiarizationError&) {
    }
    if (!psi) return 0;
    if (psi->empty()) std::abort();
    for (const double value : *psi)
        if (!std::isfinite(value)) std::abort();
    refine(std::move(*psi));
    return 0;
}
