/*
 * Scores candidate replacements, settles which of them win, and writes the winners into the
 * transcript. The two public calls build word timings and run one matching pass, and its
 * candidates go through submit, which scores them, records evidence when a collector is given, and
 * queues those that should replace. A further path starts from keyword detections in the CTC log
 * probabilities and feeds the same queue. finalizeReplacements then resolves overlaps, rewrites
 * the word list, and corrects the recorded outcomes last. Word indices tie these steps together,
 * so word timings and modified words must keep the same order and length.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerPassSupport.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace nimbrel {
namespace rescorer_finalize {
namespace {

using Rescorer = VocabularyRescorer;

// This score is just the first gate: detections that clear it still have to pass the length, span,
// stopword and similarity checks in collectSpotterAnchored.
constexpr float spotterRescueMinScore = -10.0f;
// Largest allowed distance between the midpoint of a detection and the midpoint of a word, used
// when the detection overlaps no word at all.
constexpr double spotterFallbackRadius = 0.5;
constexpr std::size_t spotterMaxWords = 4;
constexpr float arbitrationBucketWidth = 0.05f;

// An infinite or NaN score becomes an absent one, so evidence holds a finite number or nothing,
// and recordCandidateEvidence can find missing scores with a plain presence test.
std::optional<float> finiteOrNone(const std::optional<float>& value) {
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<double> finiteOrNone(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace
}  // namespace rescorer_finalize

namespace rescorer_detail {

// Evidence is recorded before the early return, so rejected candidates appear in the collector
// too, while the pending queue receives just those whose result asks for a replacement. The
// returned id travels with the queued entry, which lets finalizeReplacements report back which
// evidence was applied.
void submit(const VocabularyRescorer& rescorer, VocabularyRescorer::CTCMatchCandidate candidate, const CtcLogProbs& logProbs,
            double frameDuration, float cbw, double marginSeconds, EvaluationCache& cache,
            std::vector<VocabularyRescorer::PendingReplacement>& pending,
            VocabularyRescorer::CandidateEvidenceCollector* candidateEvidence) {
    auto result = evaluate(rescorer, candidate, logProbs, frameDuration, cbw, marginSeconds, cache);
    const auto id = VocabularyRescorer::recordCandidateEvidence(candidate, result, candidateEvidence);
    if (!result.shouldReplace) return;
    // Read before the next statement, whose braced list is evaluated left to right and moves the
    // candidate before it gets to the similarity.
    const float similarity = candidate.similarity;
    pending.push_back({id, std::move(candidate), std::move(result), similarity});
}

// Works from sound to text: each keyword detection is mapped to the words spoken at that time, and
// those words must still resemble the term before the pair is submitted. The caller passes the
// cache and queue in, so these candidates compete in the same arbitration as those of the pass
// that ran before.
void collectSpotterAnchored(const VocabularyRescorer& rescorer, const std::vector<VocabularyRescorer::WordTiming>& wordTimings,
                            const CtcLogProbs& logProbs, double frameDuration, float cbw, double marginSeconds,
                            const std::set<std::string>& vocabularyNormalizedSet,
                            std::vector<VocabularyRescorer::PendingReplacement>& pendingReplacements,
                            VocabularyRescorer::CandidateEvidenceCollector* candidateEvidence, EvaluationCache& cache) {
    using namespace rescorer_finalize;
    auto detections =
        rescorer.spotter.spotKeywordsFromLogProbs(logProbs, frameDuration, rescorer.vocabulary, spotterRescueMinScore).detections;
    if (detections.empty()) return;
    // Strongest detections come first because the handled set below keeps the first one for each
    // term and span. The stable sort leaves equal scores in the spotter's order, so results are
    // repeatable.
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });

    const auto& stopwordList = VocabularyRescorer::stopwords();
    std::set<std::string> handled;
    for (const auto& detection : detections) {
        const auto& term = detection.term;
        if (static_cast<std::int64_t>(vocabularytext::graphemeCount(term.text)) < rescorer.vocabulary.minTermLength) continue;
        const auto indices = rescorer.wordIndices(wordTimings, detection.startTime, detection.endTime, spotterFallbackRadius);
        // No word near the detection means there is nothing to replace, and a run of five or more
        // words is judged too long for one term.
        if (indices.empty() || indices.size() > spotterMaxWords) continue;
        // Remembered before the later checks, so a weaker detection of the
        // same term over the same words is never looked at.
        const auto key = term.textLowercased + ":" + std::to_string(indices.front()) + ":" + std::to_string(indices.size());
        if (!handled.insert(key).second) continue;

        const auto phrase = joinedWords(wordTimings, indices.front(), static_cast<std::int64_t>(indices.size()));
        const auto normalizedPhrase = VocabularyRescorer::normalizeForSimilarity(phrase);
        const auto forms = rescorer.buildNormalizedForms(term);
        // Compares normalised text, so differences that normalisation removes do not count.
        // Together with the two checks after the vocabulary test, this leaves a span alone when it
        // already spells the term or one of its aliases.
        const bool isOwnForm = std::any_of(forms.begin(), forms.end(),
                                           [&](const auto& form) { return form.normalized == normalizedPhrase; });
        // The words already read as a vocabulary term or alias.
        if (vocabularyNormalizedSet.contains(normalizedPhrase) && !isOwnForm) continue;
        if (normalizedPhrase == VocabularyRescorer::normalizeForSimilarity(term.text)) continue;
        if (isOwnForm) continue;

        const auto* tokens = termTokens(term);
        if (tokens == nullptr || tokens->empty()) continue;

        // A span is dropped when every word in it is a stopword, and kept when at least one is
        // not. Two stopwords and one other word give 2 against 3, so that span goes on to the
        // similarity check.
        std::size_t stopwordCount = 0;
        for (const auto index : indices)
            if (stopwordList.contains(VocabularyRescorer::normalizeForSimilarity(wordTimings[static_cast<std::size_t>(index)].word)))
                ++stopwordCount;
        if (stopwordCount == indices.size()) continue;  // one stopword, or a span made only of them

        // Starting from 0 with a strict comparison, the earliest form wins a tie, and a span that
        // shares nothing with the forms keeps 0 and no alias.
        float best = 0;
        std::optional<std::string> alias;
        for (const auto& form : forms) {
            const float similarity = stringSimilarity(normalizedPhrase, form.normalized);
            if (similarity > best) {
                best = similarity;
                alias = form.matchedAlias;
            }
        }
        // Single words and longer spans have separate configured floors, since a detection alone
        // does not show that the text is close enough.
        const float spanFloor = indices.size() == 1 ? rescorer.config.spotterRescueMinSimilarity
                                                    : rescorer.config.spotterRescueMultiWordMinSimilarity;
        // A term's own minimum can raise the floor but not lower it. With a span floor of 0.5, a
        // term minimum of 0.7 demands 0.7, while one of 0.3 leaves 0.5 in force.
        if (best < std::max(term.minSimilarity.value_or(0.0f), spanFloor)) continue;

        VocabularyRescorer::CTCMatchCandidate candidate;
        candidate.origin = VocabularyRescorer::CandidateOrigin::spotterRescue;
        candidate.originalPhrase = phrase;
        candidate.vocabTerm = term.text;
        candidate.matchedAlias = alias;
        candidate.vocabTokens = *tokens;
        candidate.similarity = best;
        candidate.spanLength = static_cast<std::int64_t>(indices.size());
        candidate.spanIndices = indices;
        candidate.tokenRange = VocabularyRescorer::tokenRange(indices, wordTimings);
        // The times come from the matched words, not from the detection, whose edges may fall
        // inside a word or, in the nearest-word case, outside it.
        candidate.spanStartTime = wordTimings[static_cast<std::size_t>(indices.front())].startTime;
        candidate.spanEndTime = wordTimings[static_cast<std::size_t>(indices.back())].endTime;
        if (rescorer.debugMode)
            rescorer.logger.debug("Spotter rescue: '" + term.text + "' over '" + phrase + "' (score " +
                                  std::to_string(detection.score) + ")");
        submit(rescorer, std::move(candidate), logProbs, frameDuration, cbw, marginSeconds, cache, pendingReplacements,
               candidateEvidence);
    }
}

}  // namespace rescorer_detail

// Builds the word list from the tokens, then picks the pass: word-centric when useBKTree is set,
// term-centric otherwise. The null collector means no evidence is recorded.
VocabularyRescorer::RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                                      const std::vector<TokenTiming>& tokenTimings,
                                                                      const CtcLogProbs& logProbs, double frameDuration,
                                                                      float cbw, double marginSeconds,
                                                                      float minSimilarity) const {
    const auto words = buildWordTimings(tokenTimings);
    if (useBKTree)
        return rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                                    minSimilarity, nullptr);
    return rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity,
                                                nullptr);
}

// Runs the same pass as ctcTokenRescore with a collector attached and ignores the rewritten text
// it returns. What the caller gets is the untouched transcript, its words, and the evidence for
// each submitted candidate.
VocabularyRescorer::CandidateEvidenceOutput VocabularyRescorer::ctcTokenEvaluateCandidates(
    const std::string& transcript, const std::vector<TokenTiming>& tokenTimings, const CtcLogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
    const auto words = buildWordTimings(tokenTimings);
    std::vector<std::string> baseWords;
    baseWords.reserve(words.size());
    for (const auto& word : words) baseWords.push_back(word.word);
    // The byte ranges are worked out once here, so that each candidate can later be located in the
    // transcript by its word indices.
    CandidateEvidenceCollector collector{transcript, baseWords, alignBaseWordsToUTF8Ranges(transcript, baseWords), {}};
    if (useBKTree)
        rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity,
                                             &collector);
    else
        rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity,
                                             &collector);
    // The candidates may be moved out only after the pass has returned, because its last step
    // still changes their outcomes.
    return CandidateEvidenceOutput{transcript, std::move(baseWords), std::move(collector.candidates)};
}

void VocabularyRescorer::collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings,
                                                          const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                                          double marginSeconds,
                                                          const std::set<std::string>& vocabularyNormalizedSet,
                                                          std::vector<PendingReplacement>& pendingReplacements,
                                                          CandidateEvidenceCollector* candidateEvidence) const {
    // A fresh cache serves this call alone. The term-centric pass calls the inner function
    // directly instead, so that it can share the cache it has already filled.
    rescorer_detail::EvaluationCache cache;
    rescorer_detail::collectSpotterAnchored(*this, wordTimings, logProbs, frameDuration, cbw, marginSeconds,
                                            vocabularyNormalizedSet, pendingReplacements, candidateEvidence, cache);
}

// Returns one unbroken run of word indices for a time range, or nothing. Words that merely touch
// the range count as overlapping: for 1.0 to 1.4, a word ending at 1.0 and one starting at 1.4 are
// both taken.
std::vector<std::int64_t> VocabularyRescorer::wordIndices(const std::vector<WordTiming>& in, double overlapping, double end,
                                                          double fallbackRadius) const {
    // Written as a negated comparison so that a NaN bound is rejected along with an empty or
    // reversed range.
    if (in.empty() || !(overlapping < end)) return {};
    std::vector<std::int64_t> collected;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i].endTime < overlapping) continue;
        // Stopping here relies on the words being ordered by start time; in an unordered list,
        // later words that overlap would be missed.
        if (in[i].startTime > end) break;
        collected.push_back(static_cast<std::int64_t>(i));
    }
    // A detection can fall into a gap between words. For 1.0 to 1.4 the midpoint is 1.2, so a word
    // from 1.5 to 1.7, centred on 1.6, is 0.4 away and is accepted with a radius of 0.5.
    if (collected.empty()) {
        const auto nearest = nearestWord(in, (overlapping + end) / 2);
        if (nearest && nearest->delta <= fallbackRadius) return {nearest->index};
        return {};
    }
    // Keeps the leading consecutive run, because a word with an early end time can leave a hole.
    // Indices 3, 4, 6 become 3, 4. Callers describe the span by its first index and length, which
    // needs this.
    std::size_t run = 1;
    while (run < collected.size() && collected[run] == collected[run - 1] + 1) ++run;
    collected.resize(run);
    return collected;
}

// Compares midpoints and keeps the earlier word on a tie, since a later one must be strictly
// closer. An empty list gives no result.
std::optional<VocabularyRescorer::NearestWord> VocabularyRescorer::nearestWord(const std::vector<WordTiming>& in,
                                                                               double toCenter) {
    std::optional<NearestWord> nearest;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double delta = std::abs((in[i].startTime + in[i].endTime) * 0.5 - toCenter);
        if (!nearest || delta < nearest->delta) nearest = NearestWord{static_cast<std::int64_t>(i), delta};
    }
    return nearest;
}

std::optional<std::int64_t> VocabularyRescorer::recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                                        const CTCMatchResult& result,
                                                                        CandidateEvidenceCollector* candidateEvidence) {
    using namespace rescorer_finalize;
    if (candidateEvidence == nullptr) return std::nullopt;
    auto& collector = *candidateEvidence;
    // The id is the position the entry is about to take in the list, so ids stay unique as long as
    // each call appends exactly one entry and nothing is removed.
    const auto id = static_cast<std::int64_t>(collector.candidates.size());

    // The empty range 0 to 0 stands for a span that is missing or has gaps. Otherwise the upper
    // bound is exclusive: indices 3, 4, 5 give 3 to 6.
    IndexRange wordRange{0, 0};
    const auto& indices = candidate.spanIndices;
    if (!indices.empty()) {
        bool consecutive = true;
        for (std::size_t i = 1; i < indices.size() && consecutive; ++i) consecutive = indices[i] == indices[0] + static_cast<std::int64_t>(i);
        if (consecutive) wordRange = IndexRange{indices.front(), indices.back() + 1};
    }

    std::optional<IndexRange> textRange;
    const auto baseWordCount = static_cast<std::int64_t>(collector.baseWordUTF8Ranges.size());
    // Checks the range against both lists before either is indexed, since the words and their byte
    // ranges are held separately.
    if (wordRange.upperBound > wordRange.lowerBound && wordRange.lowerBound >= 0 &&
        wordRange.upperBound <= static_cast<std::int64_t>(collector.baseWords.size()) && wordRange.upperBound <= baseWordCount) {
        // One word without a known place in the transcript is enough to leave the text range out.
        bool allPlaced = true;
        for (auto i = wordRange.lowerBound; i < wordRange.upperBound && allPlaced; ++i)
            allPlaced = collector.baseWordUTF8Ranges[static_cast<std::size_t>(i)].has_value();
        if (allPlaced) {
            // Reaches from the start of the first word to the end of the last, so the text between
            // the words is included.
            const IndexRange range{collector.baseWordUTF8Ranges[static_cast<std::size_t>(wordRange.lowerBound)]->lowerBound,
                                   collector.baseWordUTF8Ranges[static_cast<std::size_t>(wordRange.upperBound - 1)]->upperBound};
            // Confirms that the slice reads the same as the phrase once both are normalised. On a
            // mismatch the range stays absent, so a caller is not pointed at the wrong text.
            const auto text = substring(collector.baseText, range);
            if (text && normalizeForSimilarity(*text) == normalizeForSimilarity(candidate.originalPhrase)) textRange = range;
        }
    }

    CandidateEvidence evidence;
    evidence.candidateID = id;
    evidence.origin = candidate.origin;
    evidence.basePhrase = candidate.originalPhrase;
    evidence.canonicalTerm = candidate.vocabTerm;
    evidence.matchedAlias = candidate.matchedAlias;
    evidence.similarity = candidate.similarity;
    evidence.rawVocabularyCTCScore = finiteOrNone(result.rawVocabularyCTCScore);
    evidence.rawOriginalCTCScore = finiteOrNone(result.rawOriginalCTCScore);
    evidence.effectiveBoost = finiteOrNone(result.effectiveBoost);
    evidence.wordRange = wordRange;
    evidence.tokenRange = candidate.tokenRange;
    evidence.baseTextUTF8Range = textRange;
    evidence.startTime = finiteOrNone(candidate.spanStartTime);
    evidence.endTime = finiteOrNone(candidate.spanEndTime);
    evidence.comparisonPassed = result.comparisonWasPerformed && result.shouldReplace;
    // Provisional for candidates that passed: they are marked applied here, before overlaps are
    // settled, and reconcileLegacyOutcomes later changes those that lost.
    evidence.legacyOutcome = !result.comparisonWasPerformed ? LegacyApplicationOutcome::unavailableEvidence
                             : result.shouldReplace        ? LegacyApplicationOutcome::applied
                                                           : LegacyApplicationOutcome::rejectedByComparison;
    // Tested on the filtered values, so a NaN or infinite score counts as missing just like an
    // absent one, and the reason then avoids quoting numbers.
    const bool scoresMissing = !evidence.rawVocabularyCTCScore || !evidence.rawOriginalCTCScore || !evidence.effectiveBoost;
    evidence.reason = scoresMissing ? nonNumericComparisonReason(result.reason, result.comparisonWasPerformed, evidence.comparisonPassed)
                                    : result.reason;
    collector.candidates.push_back(std::move(evidence));
    return id;
}

// A reason containing " > " or " <= " is taken to state a numeric comparison and is replaced by a
// sentence without figures. Other reasons pass through unchanged.
std::string VocabularyRescorer::nonNumericComparisonReason(const std::string& legacyReason, bool comparisonWasPerformed,
                                                           bool comparisonPassed) {
    if (legacyReason.find(" > ") == std::string::npos && legacyReason.find(" <= ") == std::string::npos) return legacyReason;
    if (!comparisonWasPerformed) return "CTC comparison unavailable: required finite score evidence was missing";
    return std::string("CTC comparison ") + (comparisonPassed ? "passed" : "rejected") + ": " +
           "one or more finite diagnostic scores were unavailable";
}

// Chooses greedily: candidates are ranked, then each is accepted if none of its words is taken
// yet. The pending list itself is not reordered, and indices already occupied on entry block a
// candidate in the same way.
VocabularyRescorer::ReplacementArbitration VocabularyRescorer::arbitratePendingReplacements(
    const std::vector<PendingReplacement>& pending, const std::set<std::int64_t>& occupiedIndices) {
    using namespace rescorer_finalize;
    // Rounding groups near-equal similarities: 0.79 and 0.81 divide to 15.8 and 16.2 and both land
    // in bucket 16, while 0.83 gives 16.6 and lands in 17. Fixed buckets also keep the ordering
    // transitive, which the sort requires and a plain "within 0.05" test would not provide.
    const auto bucket = [](float similarity) { return std::round(similarity / arbitrationBucketWidth); };
    std::vector<std::size_t> order(pending.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& left = pending[a];
        const auto& right = pending[b];
        const float leftBucket = bucket(left.similarity), rightBucket = bucket(right.similarity);
        if (leftBucket != rightBucket) return leftBucket > rightBucket;
        // Within a bucket the shorter span goes first, so a one-word match at 0.79 beats a
        // two-word match at 0.81 that overlaps it. Exact similarity decides only between spans of
        // equal length, and full ties keep submission order.
        if (left.candidate.spanLength != right.candidate.spanLength) return left.candidate.spanLength < right.candidate.spanLength;
        return left.similarity > right.similarity;
    });

    ReplacementArbitration arbitration;
    auto occupied = occupiedIndices;
    for (const auto index : order) {
        const auto& replacement = pending[index];
        const auto& span = replacement.candidate.spanIndices;
        if (std::any_of(span.begin(), span.end(), [&](std::int64_t i) { return occupied.contains(i); })) continue;
        occupied.insert(span.begin(), span.end());
        arbitration.accepted.push_back(replacement);
    }
    return arbitration;
}

// modifiedWords must be indexed like the word timings the spans were built from. The word list,
// the replaced indices and the replacement list are all updated in place for the caller.
VocabularyRescorer::RescoreOutput VocabularyRescorer::finalizeReplacements(const std::vector<PendingReplacement>& pendingReplacements,
                                                                           std::vector<ModifiedWord>& modifiedWords,
                                                                           std::set<std::int64_t>& replacedIndices,
                                                                           std::vector<RescoringResult>& replacements,
                                                                           CandidateEvidenceCollector* candidateEvidence) const {
    const auto arbitration = arbitratePendingReplacements(pendingReplacements, replacedIndices);
    std::set<std::int64_t> applied;
    const auto wordCount = static_cast<std::int64_t>(modifiedWords.size());
    for (const auto& pending : arbitration.accepted) {
        const auto& span = pending.candidate.spanIndices;
        if (span.empty()) continue;
        // The whole replacement is skipped if one index is out of range, so a span is never
        // written in part.
        if (std::any_of(span.begin(), span.end(), [&](std::int64_t i) { return i < 0 || i >= wordCount; })) continue;
        modifiedWords[static_cast<std::size_t>(span.front())].word = pending.result.replacement;
        // The first word takes the full replacement text and the rest are emptied, not erased,
        // because erasing would shift the indices that later replacements use.
        for (std::size_t i = 1; i < span.size(); ++i) modifiedWords[static_cast<std::size_t>(span[i])].word.clear();
        replacedIndices.insert(span.begin(), span.end());
        replacements.push_back(RescoringResult{pending.candidate.originalPhrase, pending.result.originalScore,
                                               pending.result.replacement, pending.result.boostedVocabScore, true,
                                               pending.result.reason});
        if (pending.candidateID) applied.insert(*pending.candidateID);
        if (debugMode)
            logger.debug("Replaced '" + pending.candidate.originalPhrase + "' with '" + pending.result.replacement + "'");
    }
    // Has to follow the loop, when the set of applied ids is complete; run earlier, it would mark
    // winners as superseded.
    if (candidateEvidence != nullptr) reconcileLegacyOutcomes(candidateEvidence->candidates, applied);

    std::string text;
    // The text is rebuilt from the words with single spaces and skips the emptied ones, so spacing
    // follows the word list and not the input transcript.
    for (const auto& word : modifiedWords) {
        if (word.word.empty()) continue;
        if (!text.empty()) text += ' ';
        text += word.word;
    }
    const bool modified = !replacements.empty();
    return RescoreOutput{std::move(text), replacements, modified, {}};
}

// Touches just the entries whose comparison passed. Those whose id was not applied become
// superseded, and the outcomes of rejected or unavailable comparisons stay as recorded.
void VocabularyRescorer::reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                                 const std::set<std::int64_t>& appliedCandidateIDs) {
    for (auto& evidence : candidates) {
        if (!evidence.comparisonPassed) continue;
        evidence.legacyOutcome = appliedCandidateIDs.contains(evidence.candidateID) ? LegacyApplicationOutcome::applied
                                                                                    : LegacyApplicationOutcome::supersededByOverlap;
    }
}

}  // namespace nimbrel
