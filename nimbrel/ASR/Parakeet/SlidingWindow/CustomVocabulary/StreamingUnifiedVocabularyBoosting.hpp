#pragma once

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "nimbrel/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"

#include <memory>
#include <optional>

namespace nimbrel {

// Boosts the unified streaming recogniser towards `vocabulary` in one call:
// builds the session (with VocabularyBoostingSession::itnDefaultConfig when
// no config is given) and hands it over. Blocking; when the session cannot
// be built its error is thrown and the recogniser keeps its earlier state.
std::shared_ptr<const VocabularyBoostingSession> configureVocabularyBoosting(
    StreamingUnifiedAsrManager& manager, CustomVocabularyContext vocabulary, CtcModels ctcModels,
    std::optional<VocabularyRescorer::Config> config = std::nullopt);

}  // namespace nimbrel
