#pragma once

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

#include <span>
#include <string>
#include <vector>

namespace nimbrel {

// Corrects a finished transcript towards the user's vocabulary: a CTC
// keyword spotter runs over the same audio, and each confidently spotted
// term the transcript lacks replaces the most similar run of words, or is
// inserted where it was heard. Immutable; `boost` keeps no state.
struct CanaryKeywordBooster {
    CtcKeywordSpotter spotter;
    CtcTokenizer tokenizer;
    float minScore = 0;
    float minSimilarity = 0;
    float maxSimilarity = 0.97f;  // from here a window counts as the term already
    bool insertOnMiss = false;
    float insertScoreFloor = 0;

    struct Result {
        std::string text;
        std::vector<std::string> detected;  // once per lower-cased term, sorted
        std::vector<std::string> applied;   // in the order the terms were written in
        bool operator==(const Result&) const = default;
    };

    // The 110M CTC models and their tokenizer from the default cache
    // (downloaded when missing), blank id 1024. Blocking; their errors pass through.
    static CanaryKeywordBooster load(float minScore, float minSimilarity, bool insertOnMiss, float insertScoreFloor);

    // Blocking (runs the spotter once over the audio); spotter errors pass through.
    Result boost(const std::string& transcript, std::span<const float> audioSamples,
                 const CustomVocabularyContext& vocabulary) const;

    // Lower-cased, without the characters of the Unicode punctuation categories.
    static std::string normalize(std::string_view text);

private:
    CustomVocabularyContext tokenized(const CustomVocabularyContext& vocabulary) const;
};

}  // namespace nimbrel
