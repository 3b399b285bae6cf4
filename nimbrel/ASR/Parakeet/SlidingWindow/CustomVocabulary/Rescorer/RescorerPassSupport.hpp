#pragma once

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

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
    float similarity(Handle a, Handle b);
    // The best similarity the two lengths allow (the edit distance is at least
    // the difference of the lengths), computed the same way.
    float bound(Handle a, Handle b) const;

private:
    std::unordered_map<std::string, std::uint32_t> characterIds_;
    std::unordered_map<std::string, Handle> handles_;
    std::vector<std::vector<std::uint32_t>> texts_;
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

// The words first ..< first + count as written, joined by single spaces.
std::string joinedWords(const std::vector<VocabularyRescorer::WordTiming>& words, std::int64_t first, std::int64_t count);

}  // namespace nimbrel::rescorer_detail
