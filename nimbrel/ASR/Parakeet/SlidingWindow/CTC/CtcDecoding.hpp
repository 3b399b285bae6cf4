#pragma once

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcLogProbs.hpp"

#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvanta::platform::ml {
class MLMultiArray;
}

namespace nimbrel {

struct ARPALanguageModel;

// Token id to its subword piece; word-initial pieces start with U+2581.
using CtcVocabulary = std::unordered_map<int, std::string>;

// One hypothesis of the prefix beam search. Probabilities are natural logs,
// negative infinity for log 0.
struct CtcBeam {
    std::vector<int> prefix;  // collapsed: no blanks, repeats merged
    float pBlank = -std::numeric_limits<float>::infinity();
    float pNonBlank = -std::numeric_limits<float>::infinity();
    float lmScore = 0;                     // weighted, word bonuses included
    std::vector<std::string> wordPieces;   // of the word being spelled (with a model only)
    std::optional<std::string> prevWord;   // the last completed word

    float totalAcoustic() const;
    float total() const { return totalAcoustic() + lmScore; }
    std::optional<int> lastToken() const;
    bool operator==(const CtcBeam&) const = default;
};

// The pieces joined, U+2581 read as a space, spaces and tabs trimmed from
// both ends. Ids without a piece are skipped.
std::string decodeCtcTokenIds(std::span<const int> tokenIds, const CtcVocabulary& vocabulary);

// Best path: each frame's arg-max (the first on ties), repeats merged, blanks
// dropped. A frame without values is skipped.
std::string ctcGreedyDecode(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary, int blankId);
// The same over an array of shape [1, T, V] (only the first batch element is
// read; any other rank gives the empty text).
std::string ctcGreedyDecode(const orvanta::platform::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                            int blankId);

// log(e^a + e^b) in single precision.
float logAddExp(float a, float b);

// Prefix beam search, optionally with a word language model (null for none)
// weighted by `lmWeight`, plus `wordBonus` per scored word. Frames are read at
// the ids of the first frame; a value a shorter frame lacks counts as log 0.
// Negative widths count as 0.
std::string ctcBeamSearch(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary, const ARPALanguageModel* lm,
                          int beamWidth, float lmWeight, float wordBonus, int blankId, int tokenCandidates);
std::string ctcBeamSearch(const orvanta::platform::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus, int blankId,
                          int tokenCandidates);
// The beams the search ends with (after the last words are scored), in the
// order it keeps them; ctcBeamSearch decodes the first with the largest total.
std::vector<CtcBeam> ctcBeamSearchBeams(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary,
                                        const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus,
                                        int blankId, int tokenCandidates);

}  // namespace nimbrel
