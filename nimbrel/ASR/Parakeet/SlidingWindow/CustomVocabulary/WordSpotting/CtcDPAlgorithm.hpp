#pragma once

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcLogProbs.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace nimbrel {

// Word spotting by Viterbi alignment of a keyword's CTC path that may start
// at any frame and end at any frame. Stateless.
struct CtcDPAlgorithm {
    CtcDPAlgorithm() = delete;

    // An impossible score, and the predecessor score at or below which a path counts as impossible.
    static constexpr float floorScore = std::numeric_limits<float>::lowest();
    static constexpr float unreachableScore = -1.7014117e38f;

    // T + 1 rows (frames consumed) by K + 1 columns (keyword symbols matched).
    struct Tables {
        std::vector<std::vector<float>> dp;
        std::vector<std::vector<std::int64_t>> backtrack;
        std::vector<std::vector<std::int64_t>> lastMatch;
    };

    struct Hit {
        float score = 0;
        std::int64_t startFrame = 0;
        std::int64_t endFrame = 0;
        bool operator==(const Hit&) const = default;
    };

    // Column K of the tables alone, which is all the searches read; the
    // alignment keeps two rows of its states instead of the whole table.
    struct FinalColumn {
        std::vector<float> dp;
        std::vector<std::int64_t> backtrack;
        std::vector<std::int64_t> lastMatch;
    };

    // Need at least one frame when the keyword is not empty.
    static Tables fillDPTable(std::span<const std::vector<float>> logProbs, std::span<const std::int64_t> keywordTokens,
                              std::int64_t blankId);
    static FinalColumn fillFinalColumn(std::span<const std::vector<float>> logProbs,
                                       std::span<const std::int64_t> keywordTokens, std::int64_t blankId);
    static std::vector<Hit> ctcWordSpotMultiple(std::span<const std::vector<float>> logProbs,
                                                std::span<const std::int64_t> keywordTokens, float minScore,
                                                bool mergeOverlap, std::int64_t blankId);
    static std::int64_t nonWildcardCount(std::span<const std::int64_t> tokens);

    // One keyword of a search over a shared matrix, with its own minimum score.
    struct Search {
        std::span<const std::int64_t> keywordTokens;
        float minScore = 0;
    };

    // ctcWordSpotMultiple for every search, in order, over the same matrix:
    // each list equals what that call gives. The matrix is read once, a block
    // of frames at a time, for all keywords together, so a long matrix and a
    // large vocabulary cost one pass through memory, not one per keyword.
    // framesPerBlock 0 picks a block that stays in cache.
    static std::vector<std::vector<Hit>> ctcWordSpotMany(std::span<const std::vector<float>> logProbs,
                                                         std::span<const Search> searches, bool mergeOverlap,
                                                         std::int64_t blankId, std::size_t framesPerBlock = 0);
};

}  // namespace nimbrel
