#pragma once

#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "nimbrel/Shared/AppLogger.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

class ANEMemoryOptimizer;

// Projects 256-value speaker embeddings into the 128-value PLDA ("rho")
// space through the PldaRho model, in batches the model accepts, and keeps
// the psi vector VBx weighs that space with. Copies share the model and the
// buffer pool (the warm-up input is pooled across copies).
class PLDATransform {
public:
    using MLModel = orvanta::platform::ml::MLModel;

    static constexpr int embeddingDimension = 256;
    static constexpr int rhoDimension = 128;
    static constexpr int maxBatchSize = 32;

    PLDATransform(MLModel pldaRhoModel, std::vector<double> psi);

    // One rho row per embedding, in input order. Every embedding must hold
    // 256 values (else OfflineDiarizationError invalidConfiguration, before
    // any prediction). Stops with CancellationError between batches when
    // `stop` is requested. Blocking.
    std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings,
                                               std::stop_token stop = {}) const;
    // One embedding; empty when the model gave nothing.
    std::vector<double> transform(std::span<const float> embedding, std::stop_token stop = {}) const;

    // Cosine similarity of two rho vectors; 0 unless both hold 128 values
    // and neither is zero.
    static double score(std::span<const double> a, std::span<const double> b);

    const MLModel& pldaRhoModel() const noexcept { return pldaRhoModel_; }
    const std::vector<double>& psi() const noexcept { return psi_; }
    // VBx calls the same vector phi.
    const std::vector<double>& phiParameters() const noexcept { return psi_; }
    const std::shared_ptr<ANEMemoryOptimizer>& memoryOptimizer() const noexcept { return memoryOptimizer_; }

private:
    void performWarmup() const;
    std::vector<std::vector<double>> transformBatch(std::span<const std::vector<float>> batch) const;

    MLModel pldaRhoModel_;
    std::vector<double> psi_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    AppLogger logger_;
};

}  // namespace nimbrel
