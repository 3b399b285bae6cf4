#pragma once

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/VocabularyBoosting.hpp"
#include "nimbrel/Shared/AppLogger.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

// Custom-vocabulary boosting for a recogniser: built once for a vocabulary and
// loaded CTC models, then each transcribed stretch of audio is rescored with
// its text, token timings and samples. Immutable; rescore keeps nothing.
class VocabularyBoostingSession final : public VocabularyBoosting {
public:
    // Blocking: loads the CTC tokenizer from the variant's default model
    // directory; throws CtcTokenizer::Error when it cannot.
    VocabularyBoostingSession(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                              std::optional<VocabularyRescorer::Config> config = std::nullopt);

    // The configuration the unified recognisers pass when their caller gives
    // none: the rescue floors fixed at 0.3 and 0.5. Read once per process.
    static const VocabularyRescorer::Config& itnDefaultConfig();

    // Blocking (runs the CTC models); never throws.
    std::optional<VocabularyRescoreOutput> rescore(const std::string& text, const std::vector<TokenTiming>& tokenTimings,
                                                   const std::vector<float>& audioSamples) const override;
    std::size_t termCount() const override { return vocabulary_.terms.size(); }

    const CustomVocabularyContext& vocabulary() const noexcept { return vocabulary_; }
    const ContextBiasingConstants::VocabSizeConfig& vocabSizeConfig() const noexcept { return vocabSizeConfig_; }
    const VocabularyRescorer& rescorer() const noexcept { return rescorer_; }

    // Each spotted term once, spelled as at its earliest detection, in order of first appearance.
    static std::vector<std::string> detectedTermTexts(const std::vector<CtcKeywordSpotter::KeywordDetection>& detections);

private:
    struct Prepared;
    static Prepared prepare(CustomVocabularyContext vocabulary, CtcModelVariant variant, const AppLogger& logger);
    VocabularyBoostingSession(Prepared prepared, CtcModels ctcModels, std::optional<VocabularyRescorer::Config> config);

    AppLogger logger_{"VocabBoosting"};
    CustomVocabularyContext vocabulary_;
    CtcKeywordSpotter spotter_;
    VocabularyRescorer rescorer_;
    ContextBiasingConstants::VocabSizeConfig vocabSizeConfig_;
};

}  // namespace nimbrel
