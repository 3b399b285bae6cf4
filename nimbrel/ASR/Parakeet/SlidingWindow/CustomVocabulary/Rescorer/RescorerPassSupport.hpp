#pragma once

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

// What one rescoring call computes once and reuses: a pass runs after every
// recognised window, over every term and every word, so nothing that stays
// the same within the call is worked out twice.
namespace nimbrel::rescorer_detail {

// Texts compared many times in one call, kept as their lower-cased
// characters (grapheme clusters) interned to integers, so that a comparison
// is a plain edit distance. Gives exactly what stringSimilarity gives.
class SimilarityTable {
public:
    using Handle = std::uint32_t;

    Handle add(std::string_view text);
    // Exact when it reaches `floor`; 0 when the comparison shows early that
    // it cannot. `a` is best the text compared with many others.
    float similarity(Handle a, Handle b, float floor = 0.0f);
    // The best similarity the two texts allow, computed the same way from a
    // lower bound of the edit distance: the difference of the lengths, and
    // the characters either text has that the other lacks.
    float bound(Handle a, Handle b) const {
        const auto& left = texts_[a];
        const auto& right = texts_[b];
        const auto la = left.characters.size();
        const auto lb = right.characters.size();
        const auto longer = la > lb ? la : lb;
        if (longer < 1) return 1.0f;
        // Each character one text has and the other lacks costs an edit; ids
        // sharing a bit only make the count smaller, so it stays a lower bound.
        std::size_t least = la > lb ? la - lb : lb - la;
        const auto onlyLeft = static_cast<std::size_t>(std::popcount(left.present & ~right.present));
        const auto onlyRight = static_cast<std::size_t>(std::popcount(right.present & ~left.present));
        if (onlyLeft > least) least = onlyLeft;
        if (onlyRight > least) least = onlyRight;
        return 1.0f - static_cast<float>(least) / static_cast<float>(longer);
    }

private:
    struct Text {
        std::vector<std::uint32_t> characters;
        std::uint64_t present = 0;  // one bit per character id, modulo 64
        // Per character id, the positions where it occurs (texts of at most
        // 64 characters, built on first use as the first of a comparison).
        std::vector<std::uint64_t> positions;
    };
    std::size_t bitParallelDistance(Text& pattern, const Text& other);
    std::unordered_map<std::string, std::uint32_t> characterIds_;
    std::unordered_map<std::string, Handle> handles_;
    std::vector<Text> texts_;
    std::vector<std::uint32_t> row_;
};

// Token encodings and window scores already computed in this call: the same
// words are scored against several terms, and a term against several spans.
class EvaluationCache {
public:
    const std::vector<std::int64_t>& encode(const CtcTokenizer& tokenizer, const std::string& text);
    const std::vector<std::int64_t>& encodeWithoutBoundary(const CtcTokenizer& tokenizer, const std::string& text);
    float score(const CtcKeywordSpotter& spotter, const CtcLogProbs& logProbs, const std::vector<std::int64_t>& tokens,
                std::int64_t searchStart, std::int64_t searchEnd);

private:
    std::unordered_map<std::string, std::vector<std::int64_t>> withBoundary_;
    std::unordered_map<std::string, std::vector<std::int64_t>> withoutBoundary_;
    std::map<std::tuple<std::vector<std::int64_t>, std::int64_t, std::int64_t>, float> scores_;
};

VocabularyRescorer::CTCMatchResult evaluate(const VocabularyRescorer& rescorer,
                                            const VocabularyRescorer::CTCMatchCandidate& candidate,
                                            const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                            double marginSeconds, EvaluationCache& cache);

// Evaluates a candidate, records its evidence and, when the term wins, queues it.
void submit(const VocabularyRescorer& rescorer, VocabularyRescorer::CTCMatchCandidate candidate, const CtcLogProbs& logProbs,
            double frameDuration, float cbw, double marginSeconds, EvaluationCache& cache,
            std::vector<VocabularyRescorer::PendingReplacement>& pending,
            VocabularyRescorer::CandidateEvidenceCollector* candidateEvidence);

void collectSpotterAnchored(const VocabularyRescorer& rescorer, const std::vector<VocabularyRescorer::WordTiming>& wordTimings,
                            const CtcLogProbs& logProbs, double frameDuration, float cbw, double marginSeconds,
                            const std::set<std::string>& vocabularyNormalizedSet,
                            std::vector<VocabularyRescorer::PendingReplacement>& pendingReplacements,
                            VocabularyRescorer::CandidateEvidenceCollector* candidateEvidence, EvaluationCache& cache);

// A term's CTC tokens: `ctcTokenIds`, else `tokenIds`; null when it has none.
const std::vector<std::int64_t>* termTokens(const CustomVocabularyTerm& term);
// Space-separated words of a normalised text.
std::int64_t wordCount(std::string_view normalized);

// The words first ..< first + count as written, joined by single spaces.
std::string joinedWords(const std::vector<VocabularyRescorer::WordTiming>& words, std::int64_t first, std::int64_t count);

}  // namespace nimbrel::rescorer_detail
