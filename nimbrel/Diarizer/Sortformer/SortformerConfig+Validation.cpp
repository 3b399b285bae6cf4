/*
 * Rejects unusable streaming settings by throwing at the first rule broken, so a configuration
 * that returns from here has met them all.
 */
#include "nimbrel/Diarizer/Sortformer/SortformerConfig.hpp"

#include "nimbrel/Diarizer/Sortformer/SortformerError.hpp"
#include "nimbrel/Diarizer/Sortformer/SortformerStreamingState.hpp"

#include <cmath>
#include <string>
#include <utility>

namespace nimbrel {

void SortformerConfig::validate() const {
    SortformerStreamingState::checkConfiguration(*this);
    const auto refuse = [](const std::string& rule) { throw SortformerError(SortformerError::ConfigurationError{rule}); };
    // Zero must be refused as well as negatives: subsamplingFactor and sampleRate, for instance,
    // serve as divisors in the diarizer. The integers and the floating-point settings need
    // separate loops because a braced list holds pairs of one type.
    for (const auto& [name, value] : {std::pair{"subsamplingFactor", subsamplingFactor}, std::pair{"sampleRate", sampleRate},
                                      std::pair{"melWindow", melWindow}, std::pair{"melStride", melStride}, std::pair{"melFeatures", melFeatures}}) {
        if (value < 1) refuse(std::string(name) + " is " + std::to_string(value) + ", expected at least 1");
    }
    // NaN makes ordinary comparisons false, so it could slip through a plain range check.
    for (const auto& [name, value] : {std::pair{"silenceThreshold", silenceThreshold}, std::pair{"predScoreThreshold", predScoreThreshold},
                                      std::pair{"scoresBoostLatest", scoresBoostLatest}, std::pair{"strongBoostRate", strongBoostRate},
                                      std::pair{"weakBoostRate", weakBoostRate}, std::pair{"minPosScoresRate", minPosScoresRate}}) {
        if (!std::isfinite(value)) refuse(std::string(name) + " must be finite");
    }
}

}  // namespace nimbrel
