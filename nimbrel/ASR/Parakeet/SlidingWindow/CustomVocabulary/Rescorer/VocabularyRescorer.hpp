/*
 * Declares the rescorer together with the records that pass between its steps. Token timings are
 * first grouped into WordTiming values, which both rescoring passes take along with the CTC log
 * probabilities. One span paired with one term is a CTCMatchCandidate, its scoring a
 * CTCMatchResult, and the two travel on together as a PendingReplacement. CandidateEvidence
 * describes a candidate for callers who want the reasons rather than the new text. Methods are
 * const or static, so state that changes during a pass goes through arguments.
 */
#pragma once

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/VocabularyBoosting.hpp"
#include "nimbrel/Shared/AppLogger.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel {

// Rewrites a recogniser's transcript toward a custom vocabulary: a span of
// words becomes a term only when they are textually alike and the term's
// CTC score, raised by the boost weight, beats the words' own score.
// An immutable value; every call keeps its working state local.
struct VocabularyRescorer {
    // A half-open range of indices (words, tokens, UTF-8 bytes or characters).
    struct IndexRange {
        // {2, 5} covers 2, 3 and 4, and upperBound - lowerBound gives the length. Equal bounds
        // mean an empty range, which is what a default-made value holds.
        std::int64_t lowerBound = 0;
        std::int64_t upperBound = 0;
        bool operator==(const IndexRange&) const = default;
    };

    // Plain settings, compared field by field. The literals below apply to a Config made directly;
    // defaultConfig() overwrites them with values from ContextBiasingConstants, so the two can
    // differ.
    struct Config {
        bool useAdaptiveThresholds = ContextBiasingConstants::defaultUseAdaptiveThresholds;
        std::int64_t referenceTokenCount = ContextBiasingConstants::defaultReferenceTokenCount;
        std::int64_t shortTermCbwTaperPivot = 1;
        float shortTermCbwTaperExponent = 2.0f;
        // At 0 this minimum turns away no similarity in [0, 1];
        // VocabularyBoostingSession::itnDefaultConfig raises it to 0.3, and the multi-word one to
        // 0.5.
        float spotterRescueMinSimilarity = 0.0f;
        float spotterRescueMultiWordMinSimilarity = 0.0f;
        bool spotterRescueEnabled = true;
        bool operator==(const Config&) const = default;

        // Read from the environment once per process, at first use.
        static const Config& defaultConfig();
        float adaptiveCbw(float baseCbw, std::int64_t tokenCount) const;
    };

    // One word with the start time of its first token and the end time of its last. Words made by
    // buildWordTimings are trimmed and not empty.
    struct WordTiming {
        std::string word;
        double startTime = 0;
        double endTime = 0;
        // Indexes the token vector given to buildWordTimings, where blanks count too: a blank at 0
        // and word pieces at 1 and 2 give {1, 3}.
        std::optional<IndexRange> tokenRange;  // only when the word's tokens are consecutive
        bool operator==(const WordTiming&) const = default;
    };

    using RescoringResult = VocabularyRescoringResult;
    using RescoreOutput = VocabularyRescoreOutput;

    // toRaw and candidateOriginFromRaw each list these values, so a new one has to be added in
    // both places.
    enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };
    // Has the same pair of text conversions as CandidateOrigin, with the same need to keep them in
    // step.
    enum class LegacyApplicationOutcome { applied, rejectedByComparison, unavailableEvidence, supersededByOverlap };

    // One candidate with its scores, place and outcome. Optional fields separate "not known" from
    // a real value.
    struct CandidateEvidence {
        std::int64_t candidateID = 0;
        CandidateOrigin origin = CandidateOrigin::wordCentric;
        std::string basePhrase;
        std::string canonicalTerm;
        std::optional<std::string> matchedAlias;
        float similarity = 0;
        // Absence cannot be written as 0 here, because 0 is itself a valid log probability.
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        IndexRange wordRange;
        // Optional, unlike wordRange, because a word whose tokens are interrupted by a blank has
        // no token range.
        std::optional<IndexRange> tokenRange;
        std::optional<IndexRange> baseTextUTF8Range;
        std::optional<double> startTime;
        std::optional<double> endTime;
        bool comparisonPassed = false;
        // A fresh record starts with comparisonPassed false and this outcome, so it claims no
        // success until someone sets one.
        LegacyApplicationOutcome legacyOutcome = LegacyApplicationOutcome::unavailableEvidence;
        std::string reason;
        bool operator==(const CandidateEvidence&) const = default;
    };

    // Carries the text, words and candidates of a collector, without the byte ranges kept for each
    // word.
    struct CandidateEvidenceOutput {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<CandidateEvidence> candidates;
        bool operator==(const CandidateEvidenceOutput&) const = default;
    };

    // Working storage that the passes receive by pointer and can fill in.
    // VocabularyBoostingSession passes null, as it uses only the rewritten text.
    struct CandidateEvidenceCollector {
        std::string baseText;
        std::vector<std::string> baseWords;
        // An empty entry stands for a word with no known place in baseText. The type is the one
        // alignBaseWordsToUTF8Ranges returns.
        std::vector<std::optional<IndexRange>> baseWordUTF8Ranges;
        std::vector<CandidateEvidence> candidates;
    };

    // Pairs a span of transcript words with one vocabulary term, before any CTC scoring.
    struct CTCMatchCandidate {
        CandidateOrigin origin = CandidateOrigin::wordCentric;
        std::string originalPhrase;
        std::string vocabTerm;
        std::optional<std::string> matchedAlias;
        std::vector<std::int64_t> vocabTokens;
        float similarity = 0;
        // Starts at 1 while spanIndices starts empty, so whoever fills a candidate has to set
        // both.
        std::int64_t spanLength = 1;
        std::vector<std::int64_t> spanIndices;
        std::optional<IndexRange> tokenRange;
        double spanStartTime = 0;
        double spanEndTime = 0;
        bool operator==(const CTCMatchCandidate&) const = default;
    };

    // What evaluateCTCMatch reports for one candidate. The numeric scores start at 0, so a zero
    // alone does not show that anything was scored.
    struct CTCMatchResult {
        bool shouldReplace = false;
        // Tells a lost comparison from one that never took place; shouldReplace is false in both
        // cases.
        bool comparisonWasPerformed = false;
        float originalScore = 0;
        float boostedVocabScore = 0;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        std::string replacement;
        std::string reason;
        bool operator==(const CTCMatchResult&) const = default;
    };

    // Keeps a candidate and its result together until overlapping ones have been settled by
    // arbitratePendingReplacements.
    struct PendingReplacement {
        // Optional like the return value of recordCandidateEvidence, which is what hands out an
        // id.
        std::optional<std::int64_t> candidateID;
        CTCMatchCandidate candidate;
        CTCMatchResult result;
        // Stored apart from candidate.similarity; changing one does not change the other.
        float similarity = 0;
        bool operator==(const PendingReplacement&) const = default;
    };

    // Lists the winners only. To learn which entries were turned down, a caller has to compare
    // with the list it passed in.
    struct ReplacementArbitration {
        std::vector<PendingReplacement> accepted;  // in application order
    };

    // A word of the transcript as a pass rewrites it.
    struct ModifiedWord {
        // Unlike WordTiming this carries no token range, only text and times.
        std::string word;
        double startTime = 0;
        double endTime = 0;
        bool operator==(const ModifiedWord&) const = default;
    };

    // Ordering goes by text, then word count, then alias, and an absent alias sorts before a
    // present one: {"new york", 2, none} comes before {"new york", 2, "NY"}. Since the alias takes
    // part in equality, equal text from two aliases stays as two entries in a set.
    struct NormalizedForm {
        std::string normalized;
        std::int64_t wordCount = 0;
        std::optional<std::string> matchedAlias;
        bool operator==(const NormalizedForm&) const = default;
        auto operator<=>(const NormalizedForm&) const = default;
    };

    // Holds its own copy of the term, so it stays valid whatever happens to the vocabulary it came
    // from.
    struct CandidateMatch {
        CustomVocabularyTerm term;
        // For scale, stringSimilarity gives "jon" against "john" 1 - 1/4 = 0.75.
        float similarity = 0;
        std::int64_t spanLength = 1;
        bool operator==(const CandidateMatch&) const = default;
    };

    // Fields, in order.
    AppLogger logger{"VocabularyRescorer"};
    // Members are initialised in this order, which the constructor's list follows.
    CtcKeywordSpotter spotter;
    CustomVocabularyContext vocabulary;
    std::optional<CtcTokenizer> ctcTokenizer;
    bool debugMode = false;
    // Not a constructor argument: VocabularyBoostingSession sets it afterwards, then reads it to
    // choose the word-centric pass when true and the term-centric one when false.
    bool useBKTree = false;
    std::optional<BKTree> bkTree;
    std::int64_t bkTreeMaxDistance = ContextBiasingConstants::bkTreeMaxDistance;
    Config config;

    // Accepts a missing tokenizer, whereas create always supplies the one it loaded.
    VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, std::optional<CtcTokenizer> ctcTokenizer,
                       Config config);

    // Loads the tokenizer from `ctcModelDirectory` (the default CTC directory when absent).
    static VocabularyRescorer create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                                     const std::optional<std::filesystem::path>& ctcModelDirectory = std::nullopt);
    static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& from);

    // --- Entry points and finalisation
    RescoreOutput ctcTokenRescore(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                  const CtcLogProbs& logProbs, double frameDuration, float cbw, double marginSeconds,
                                  float minSimilarity) const;
    // Takes the same inputs as ctcTokenRescore but returns the candidates with their evidence
    // instead of a rewritten transcript.
    CandidateEvidenceOutput ctcTokenEvaluateCandidates(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                                       const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity) const;
    void collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings, const CtcLogProbs& logProbs,
                                          double frameDuration, float cbw, double marginSeconds,
                                          const std::set<std::string>& vocabularyNormalizedSet,
                                          std::vector<PendingReplacement>& pendingReplacements,
                                          CandidateEvidenceCollector* candidateEvidence) const;
    std::vector<std::int64_t> wordIndices(const std::vector<WordTiming>& in, double overlapping, double end,
                                          double fallbackRadius) const;
    // A word's position in the list with its distance; nearestWord returns it as an optional
    // because an empty list has no nearest word.
    struct NearestWord {
        std::int64_t index = 0;
        double delta = 0;
    };
    static std::optional<NearestWord> nearestWord(const std::vector<WordTiming>& in, double toCenter);
    static std::optional<std::int64_t> recordCandidateEvidence(const CTCMatchCandidate& candidate, const CTCMatchResult& result,
                                                               CandidateEvidenceCollector* candidateEvidence);
    static std::string nonNumericComparisonReason(const std::string& legacyReason, bool comparisonWasPerformed,
                                                  bool comparisonPassed);
    // Both inputs are const, so the choice shows only in the returned list and the caller marks
    // words as taken.
    static ReplacementArbitration arbitratePendingReplacements(const std::vector<PendingReplacement>& pending,
                                                               const std::set<std::int64_t>& occupiedIndices);
    // The three non-const references let this change the caller's working state, so do not rely on
    // their earlier contents after the call.
    RescoreOutput finalizeReplacements(const std::vector<PendingReplacement>& pendingReplacements,
                                       std::vector<ModifiedWord>& modifiedWords, std::set<std::int64_t>& replacedIndices,
                                       std::vector<RescoringResult>& replacements,
                                       CandidateEvidenceCollector* candidateEvidence) const;
    // Updates the records in place, matching them to the applied replacements by id.
    static void reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                        const std::set<std::int64_t>& appliedCandidateIDs);

    // --- Passes
    RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::string& transcript, const std::vector<WordTiming>& wordTimings,
                                                       const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity,
                                                       CandidateEvidenceCollector* candidateEvidence) const;
    // Shares its signature with the term-centric pass, which lets a caller switch between them
    // with one condition.
    RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::string& transcript, const std::vector<WordTiming>& wordTimings,
                                                       const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity,
                                                       CandidateEvidenceCollector* candidateEvidence) const;

    // --- Evaluation of one candidate and the textual guard rules
    CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const CtcLogProbs& logProbs, double frameDuration,
                                    float cbw, double marginSeconds) const;
    static std::optional<IndexRange> tokenRange(const std::vector<std::int64_t>& forWords, const std::vector<WordTiming>& in);
    float checkLengthRatioRules(std::string_view normalizedWord, std::string_view vocabTerm, float currentSimilarity,
                                float minSimilarity) const;
    // When shouldSkip is false, adjustedMinSimilarity has to be set as well: its default of 0
    // would let any similarity through.
    struct StopwordDecision {
        bool shouldSkip = false;
        float adjustedMinSimilarity = 0;
    };
    StopwordDecision checkStopwordRules(std::string_view normalizedWord, std::int64_t spanLength,
                                        const std::vector<std::string>& spanWords, std::string_view vocabTerm,
                                        float currentSimilarity) const;
    static const std::set<std::string>& stopwords();
    static const std::set<std::string>& multiWordStopwords();

    // --- Text utilities
    static std::string normalizeForSimilarity(std::string_view text);
    static std::vector<NormalizedForm> normalizedForms(std::string_view canonicalTerm, const std::vector<std::string>& aliases);
    std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& forTerm) const;
    std::set<std::string> buildVocabularyNormalizedSet() const;
    std::string preserveCapitalization(std::string_view original, std::string_view replacement) const;
    static std::optional<std::string> substring(std::string_view in, IndexRange utf8Range);
    static bool isSafeLexicalBoundary(std::string_view character);
    // `forCharacters` counts user-perceived characters of `in`.
    static std::optional<IndexRange> lexicalUTF8Range(IndexRange forCharacters, std::string_view in);
    static std::vector<std::optional<IndexRange>> alignBaseWordsToUTF8Ranges(std::string_view baseText,
                                                                             const std::vector<std::string>& baseWords);

    // --- Candidate lookup of the word-centric pass
    std::vector<CandidateMatch> findCandidateTermsForWord(std::string_view normalized,
                                                          const std::vector<std::string>& adjacentNormalized,
                                                          float minSimilarity,
                                                          std::optional<float> searchFloor = std::nullopt) const;
};

// For each enumerator, candidateOriginFromRaw(toRaw(x)) gives x back; unknown text gives nullopt.
// The outcome pair below behaves alike.
std::string_view toRaw(VocabularyRescorer::CandidateOrigin origin);
std::optional<VocabularyRescorer::CandidateOrigin> candidateOriginFromRaw(std::string_view raw);
std::string_view toRaw(VocabularyRescorer::LegacyApplicationOutcome outcome);
std::optional<VocabularyRescorer::LegacyApplicationOutcome> legacyApplicationOutcomeFromRaw(std::string_view raw);

// Free text helpers of the package.
bool isWordBoundary(std::string_view tokenText);
// Returns a view, which owns nothing, so keep the storage behind tokenText alive while using the
// result.
std::string_view stripWordBoundaryPrefix(std::string_view tokenText);
// 1 - edit distance / longer length, over lower-cased texts, in [0, 1].
float stringSimilarity(std::string_view a, std::string_view b);

}  // namespace nimbrel
