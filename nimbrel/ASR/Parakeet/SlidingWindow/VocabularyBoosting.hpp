#pragma once

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"

#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

// Outcomes of rescoring a window's text against custom terms.
struct VocabularyRescorer {
    struct RescoringResult {
        std::string originalWord;
        float originalScore = 0;
        std::optional<std::string> replacementWord;
        std::optional<float> replacementScore;
        bool shouldReplace = false;
        std::string reason;
        bool operator==(const RescoringResult&) const = default;
    };
    struct RescoreOutput {
        std::string text;
        std::vector<RescoringResult> replacements;
        bool wasModified = false;
        std::vector<std::string> detectedTerms;
        bool operator==(const RescoreOutput&) const = default;
    };
};

// A custom-vocabulary boosting session (terms tokenised, keyword spotter and
// rescorer ready), made by its owner over the CTC models and handed to a
// sliding-window manager.
class VocabularyBoostingSession {
public:
    virtual ~VocabularyBoostingSession() = default;
    // How many terms the session boosts.
    virtual std::size_t termCount() const = 0;
    // Absent when nothing was replaced or detected, or the rescoring could
    // not run; never throws.
    virtual std::optional<VocabularyRescorer::RescoreOutput> rescore(const std::string& text, const std::vector<TokenTiming>& tokenTimings,
                                                                     const std::vector<float>& audioSamples) = 0;
};

}  // namespace nimbrel
