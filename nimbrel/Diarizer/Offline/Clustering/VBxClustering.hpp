#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "nimbrel/Diarizer/Offline/Clustering/PLDATransform.hpp"
#include "nimbrel/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "nimbrel/Diarizer/Offline/Core/VBxOutput.hpp"
#include "nimbrel/Diarizer/Offline/Utils/Signposter.hpp"
#include "nimbrel/Shared/AppLogger.hpp"

namespace nimbrel {

// Variational Bayes refinement of the agglomerative warm start over the PLDA
// rho features: a mixture of speakers, no transitions between frames.
struct VBxClustering {
    OfflineDiarizerConfig config;
    PLDATransform pldaTransform;  // only its psi vector is used
    AppLogger logger{"OfflineVBx"};
    Signposter signposter{std::string(Signposter::diarizationSubsystem), std::string(Signposter::pointsOfInterest)};

    static constexpr std::string_view intervalName = "VBx Clustering Algorithm";
    static constexpr double initialSmoothing = 7.0;

    // Never throws. Non-finite features, rows of different lengths or sizes
    // out of range fall back to the warm start (uniform priors, no ELBO)
    // with an error log.
    VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures, const std::vector<int>& initialClusters) const;

    // Re-clusters the training embeddings with k-means when the VBx speaker
    // count lies outside the bounds; the input unchanged otherwise.
    static VBxOutput applyConstraints(const VBxOutput& output, const std::vector<std::vector<double>>& trainingEmbeddings,
                                      const std::optional<SpeakerCountConstraints>& constraints);

private:
    struct Inference {
        std::vector<double> gamma;  // flat T x K
        std::vector<double> pi;
        std::vector<double> elbos;
    };

    // Throws ASRError processingFailed on sizes beyond 32 bits, a negative
    // iteration limit or non-finite features / phi.
    static Inference runVBx(const std::vector<double>& features, std::int64_t frameCount, std::int64_t dimension,
                            const std::vector<double>& phi, std::vector<double> initialGamma, std::int64_t speakerCount,
                            std::int64_t maxIterations, double epsilon, double Fa, double Fb, double initSmoothing);

    static std::vector<std::vector<double>> reshapeGamma(const std::vector<double>& gamma, std::size_t frameCount,
                                                         std::size_t speakerCount);
};

}  // namespace nimbrel
