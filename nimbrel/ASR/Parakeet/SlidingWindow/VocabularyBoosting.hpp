#pragma once

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"

#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

// One replacement made by the vocabulary rescorer (VocabularyRescorer::RescoringResult).
struct VocabularyRescoringResult {
    std::string originalWord;
    float originalScore = 0;
    std::optional<std::string> replacementWord;
    std::optional<float> replacementScore;
    bool shouldReplace = false;
    std::string reason;
    bool operator==(const VocabularyRescoringResult&) const = default;
};

// A rescored transcript (VocabularyRescorer::RescoreOutput).
struct VocabularyRescoreOutput {
    std::string text;
    std::vector<VocabularyRescoringResult> replacements;
    bool wasModified = false;
    std::vector<std::string> detectedTerms;
    bool operator==(const VocabularyRescoreOutput&) const = default;
};

// What a recogniser needs of custom-vocabulary boosting: the rescoring of
// one transcribed stretch of audio. VocabularyBoostingSession is the real
// one; recogniser tests hand in their own.
class VocabularyBoosting {
public:
    virtual ~VocabularyBoosting() = default;
    // How many terms are boosted.
    virtual std::size_t termCount() const = 0;
    // Absent when nothing was replaced or detected, or the rescoring could
    // not run; never throws.
    virtual std::optional<VocabularyRescoreOutput> rescore(const std::string& text, const std::vector<TokenTiming>& tokenTimings,
                                                           const std::vector<float>& audioSamples) const = 0;
};

}  // namespace nimbrel
