/*
 * Decides whether a vocabulary term fits the audio better than the words already written, by
 * scoring both token sequences over the same window of CTC frames and giving the term a boost. A
 * comparison that cannot be made fairly ends in a result that refuses the replacement and says
 * why. Encodings and scores go through a cache that callers can share between candidates of one
 * pass, as long as tokenizer, spotter and log probabilities stay the same. The remaining methods
 * supply the rules around that comparison: how the boost scales with token count, which words form
 * one token range, and how short words and stopwords are treated.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerPassSupport.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace nimbrel {
namespace rescorer_evaluation {
namespace {

using Result = VocabularyRescorer::CTCMatchResult;

// Stands for a score that was never obtained; it is passed on in the plain score fields, while
// `finiteOrNone` turns it into an absent value for the raw ones.
constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

std::optional<float> finiteOrNone(float value) {
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// A frame bound from a value already truncated toward zero, kept inside [0, frames].
std::int64_t clampedFrame(double value, std::size_t frames) {
    // NaN has to be caught before the cast, and the upper limit is compared as a double, so a huge
    // value returns `frames` without ever being converted.
    if (std::isnan(value) || value <= 0) return 0;
    const auto limit = static_cast<double>(frames);
    return value >= limit ? static_cast<std::int64_t>(frames) : static_cast<std::int64_t>(value);
}

// The spotter reports a sequence it could not place as its floor divided by
// the token count: finite, but no placement at all. Sums that touched the floor
// stay within a factor of two of it, real ones are far from it.
bool placed(float score, const std::vector<std::int64_t>& tokens) {
    // Multiplying by the token count undoes the spotter's division. With a negative floor F and 4
    // tokens, an unplaced sequence reads F / 4, which becomes F again and lies below F / 2, so it
    // is refused.
    if (!std::isfinite(score)) return false;
    // At least 1, because a sequence of wildcards alone would multiply the score to 0 and pass as
    // placed.
    const auto counted = std::max<std::int64_t>(CtcDPAlgorithm::nonWildcardCount(tokens), 1);
    return static_cast<double>(score) * static_cast<double>(counted) > 0.5 * static_cast<double>(CtcDPAlgorithm::floorScore);
}

std::string formatted(float value) {
    // The largest float needs 39 digits before the point, so with sign, point and two decimals the
    // text fits.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(value));
    return buffer;
}

// The common result for every early exit of `evaluate`. The term score is stored without a boost,
// and the replacement is the bare term, with no capitalisation carried over.
Result withoutComparison(float originalScore, float vocabScore, const std::string& term, std::string reason) {
    Result result;
    result.shouldReplace = false;
    result.comparisonWasPerformed = false;
    result.originalScore = originalScore;
    result.boostedVocabScore = vocabScore;
    result.rawVocabularyCTCScore = finiteOrNone(vocabScore);
    result.replacement = term;
    result.reason = std::move(reason);
    return result;
}

std::set<std::string> wordSet(std::initializer_list<const char*> words) {
    std::set<std::string> set;
    for (const char* word : words) set.insert(word);
    return set;
}

}  // namespace
}  // namespace rescorer_evaluation

namespace rescorer_detail {

// The reference stays valid while more texts are added, because an unordered_map does not move its
// elements on a rehash; `evaluate` holds two such references at once. The key is the text alone,
// so one cache must serve one tokenizer.
const std::vector<std::int64_t>& EvaluationCache::encode(const CtcTokenizer& tokenizer, const std::string& text) {
    auto found = withBoundary_.find(text);
    if (found == withBoundary_.end()) found = withBoundary_.emplace(text, tokenizer.encode(text)).first;
    return found->second;
}

// Kept in a map of its own, since the same text may encode differently without the boundary and
// must not be answered from the other map.
const std::vector<std::int64_t>& EvaluationCache::encodeWithoutBoundary(const CtcTokenizer& tokenizer, const std::string& text) {
    auto found = withoutBoundary_.find(text);
    if (found == withoutBoundary_.end()) found = withoutBoundary_.emplace(text, tokenizer.encodeWithoutBoundary(text)).first;
    return found->second;
}

float EvaluationCache::score(const CtcKeywordSpotter& spotter, const CtcLogProbs& logProbs,
                             const std::vector<std::int64_t>& tokens, std::int64_t searchStart, std::int64_t searchEnd) {
    // Spotter and log probabilities are not part of the key. Reusing the cache with another
    // recording would return the scores of the old one.
    auto key = std::make_tuple(tokens, searchStart, searchEnd);
    const auto found = scores_.find(key);
    if (found != scores_.end()) return found->second;
    const float value = spotter.ctcWordSpotConstrained(logProbs, tokens, searchStart, searchEnd).score;
    scores_.emplace(std::move(key), value);
    return value;
}

// Presence decides, not size: an empty `ctcTokenIds` still hides `tokenIds`. The pointer refers
// into the term and is valid only as long as that list is.
const std::vector<std::int64_t>* termTokens(const CustomVocabularyTerm& term) {
    if (term.ctcTokenIds) return &*term.ctcTokenIds;
    if (term.tokenIds) return &*term.tokenIds;
    return nullptr;
}

// Each early return leaves the written words in place. The order matters for what those results
// carry: the term is scored before the tokenizer is checked, so its score is reported even when
// the original phrase cannot be encoded.
VocabularyRescorer::CTCMatchResult evaluate(const VocabularyRescorer& rescorer,
                                            const VocabularyRescorer::CTCMatchCandidate& candidate,
                                            const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                            double marginSeconds, EvaluationCache& cache) {
    using namespace rescorer_evaluation;
    const auto& c = candidate;

    // Without a usable clock there is no window to compare in; no evidence, no replacement.
    if (!std::isfinite(frameDuration) || frameDuration <= 0 || !std::isfinite(c.spanStartTime) ||
        !std::isfinite(c.spanEndTime) || !std::isfinite(marginSeconds)) {
        if (rescorer.debugMode) rescorer.logger.debug("No CTC comparison for '" + c.vocabTerm + "': unusable frame timing");
        return withoutComparison(negativeInfinity, negativeInfinity, c.vocabTerm,
                                 "No CTC comparison: frame duration or span times unusable");
    }

    // Margin, start and end are truncated separately. With frames of 0.08 s, a margin of 0.5 s and
    // a span from 1.0 to 1.5 s, they become 6, 12 and 18, so the search runs from frame 6 to 24.
    const double marginFrames = std::trunc(marginSeconds / frameDuration);
    const double startFrame = std::trunc(c.spanStartTime / frameDuration);
    const double endFrame = std::trunc(c.spanEndTime / frameDuration);
    // A margin reaching before the first frame or past the last is cut off there, so a span near
    // either end gets a shorter window. Both sequences are scored in this one window, which is
    // what makes their scores comparable.
    const auto searchStart = clampedFrame(std::max(0.0, startFrame - marginFrames), logProbs.size());
    const auto searchEnd = clampedFrame(std::min(endFrame + marginFrames, static_cast<double>(logProbs.size())), logProbs.size());

    float vocabScore = cache.score(rescorer.spotter, logProbs, c.vocabTokens, searchStart, searchEnd);
    // Remembers which token sequence gave `vocabScore`, because its length sets the boost further
    // down.
    const std::vector<std::int64_t>* chosen = &c.vocabTokens;

    if (!rescorer.ctcTokenizer) return withoutComparison(negativeInfinity, vocabScore, c.vocabTerm, "No tokenizer available");
    const auto& tokenizer = *rescorer.ctcTokenizer;

    // The term gets a second chance, encoded without the word boundary, and the better score
    // counts. An identical encoding is skipped, and on a tie the candidate's own tokens stay
    // chosen.
    const auto& alternative = cache.encodeWithoutBoundary(tokenizer, c.vocabTerm);
    if (!alternative.empty() && alternative != c.vocabTokens) {
        const float alternativeScore = cache.score(rescorer.spotter, logProbs, alternative, searchStart, searchEnd);
        if (vocabScore < alternativeScore) {
            chosen = &alternative;
            vocabScore = alternativeScore;
        }
    }

    // An empty encoding gives nothing to score the term against, so the term must not win here.
    const auto& original = cache.encode(tokenizer, c.originalPhrase);
    if (original.empty())
        return withoutComparison(negativeInfinity, vocabScore, c.vocabTerm, "Empty tokens for original phrase");

    const float originalScore = cache.score(rescorer.spotter, logProbs, original, searchStart, searchEnd);
    // The written words must be placed too: when they do not fit the window or
    // cannot be placed at all, the term would win by default, with no evidence
    // against the words.
    if (!placed(originalScore, original)) {
        if (rescorer.debugMode)
            rescorer.logger.debug("No CTC comparison for '" + c.vocabTerm + "': original phrase has no finite score");
        return withoutComparison(negativeInfinity, vocabScore, c.vocabTerm,
                                 "No CTC comparison: original phrase has no finite score in the search window");
    }

    // The boost follows the sequence that scored best, not the candidate's tokens, as the two
    // encodings can differ in length.
    const float boost = rescorer.config.adaptiveCbw(cbw, static_cast<std::int64_t>(chosen->size()));
    const float boosted = vocabScore + boost;
    // A tie keeps the written words. With the words at -2.0 and the term at -4.5, a boost of 3.0
    // gives -1.5 and replaces them, while 2.5 gives exactly -2.0 and does not.
    const bool shouldReplace = originalScore < boosted;

    // Only the first written word serves as the model for capitalisation. Leading spaces are
    // skipped, so " New york" yields "New"; a phrase of spaces alone is passed on whole.
    std::string firstWord = c.originalPhrase;
    const auto firstStart = c.originalPhrase.find_first_not_of(' ');
    if (firstStart != std::string::npos) {
        const auto firstEnd = c.originalPhrase.find(' ', firstStart);
        firstWord = c.originalPhrase.substr(firstStart, firstEnd == std::string::npos ? std::string::npos : firstEnd - firstStart);
    }

    Result result;
    result.shouldReplace = shouldReplace;
    result.comparisonWasPerformed = true;
    result.originalScore = originalScore;
    result.boostedVocabScore = boosted;
    // The raw scores are taken before the boost, so a reader of the result can tell the acoustic
    // evidence from the bias added to it.
    result.rawVocabularyCTCScore = finiteOrNone(vocabScore);
    result.rawOriginalCTCScore = finiteOrNone(originalScore);
    result.effectiveBoost = finiteOrNone(boost);
    result.replacement = rescorer.preserveCapitalization(firstWord, c.vocabTerm);
    result.reason = std::string(c.spanLength > 1 ? "CTC-vs-CTC (multi-word)" : "CTC-vs-CTC") + ": '" + c.vocabTerm +
                    "'=" + formatted(boosted) + " " + (shouldReplace ? ">" : "<=") + " '" + c.originalPhrase +
                    "'=" + formatted(originalScore);
    if (rescorer.debugMode) rescorer.logger.debug(result.reason);
    return result;
}

}  // namespace rescorer_detail

// Evaluates one candidate with a cache that is dropped on return. For many candidates over the
// same audio, `rescorer_detail::evaluate` with a shared cache avoids repeating encodings and
// scores.
VocabularyRescorer::CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate& candidate,
                                                                        const CtcLogProbs& logProbs, double frameDuration,
                                                                        float cbw, double marginSeconds) const {
    rescorer_detail::EvaluationCache cache;
    return rescorer_detail::evaluate(*this, candidate, logProbs, frameDuration, cbw, marginSeconds, cache);
}

// Few tokens shrink the boost and many enlarge it; without adaptive thresholds the base passes
// through unchanged. The short-term rule is tested first, so it wins for a count that meets both
// conditions.
float VocabularyRescorer::Config::adaptiveCbw(float baseCbw, std::int64_t tokenCount) const {
    if (!useAdaptiveThresholds) return baseCbw;
    // A pivot of 1 or less turns the taper off. With pivot 4, exponent 1 and base 3.0, two tokens
    // get 3.0 * 0.5 = 1.5; counts below 1 are treated as 1.
    if (shortTermCbwTaperPivot > 1 && tokenCount < shortTermCbwTaperPivot) {
        const float fraction =
            static_cast<float>(std::max<std::int64_t>(tokenCount, 1)) / static_cast<float>(shortTermCbwTaperPivot);
        return baseCbw * std::pow(fraction, shortTermCbwTaperExponent);
    }
    if (tokenCount > referenceTokenCount) {
        const float ratio = static_cast<float>(tokenCount) / static_cast<float>(referenceTokenCount);
        // Each doubling beyond the reference adds 0.3 of the base: with reference 3 and base 3.0,
        // six tokens get 3.0 * 1.3 = 3.9. The logarithm keeps long terms from gaining in
        // proportion to their length.
        return baseCbw * (1.0f + 0.3f * std::log2(ratio));
    }
    return baseCbw;
}

// Joins the token ranges of neighbouring words into one, or gives none when they do not form an
// unbroken run. Words 2 and 3 with ranges 5 to 7 and 7 to 10 give 5 to 10; if the second began at
// 8, there would be no range.
std::optional<VocabularyRescorer::IndexRange> VocabularyRescorer::tokenRange(const std::vector<std::int64_t>& forWords,
                                                                               const std::vector<WordTiming>& in) {
    if (forWords.empty()) return std::nullopt;
    const auto size = static_cast<std::int64_t>(in.size());
    // All indices are checked before the first access, so the lookups below cannot leave the list.
    for (const auto index : forWords)
        if (index < 0 || index >= size) return std::nullopt;
    const auto& first = in[static_cast<std::size_t>(forWords.front())].tokenRange;
    if (!first) return std::nullopt;
    IndexRange range = *first;
    for (std::size_t i = 1; i < forWords.size(); ++i) {
        // The words must be listed in ascending order without gaps or repeats.
        if (forWords[i] != forWords[i - 1] + 1) return std::nullopt;
        const auto& next = in[static_cast<std::size_t>(forWords[i])].tokenRange;
        if (!next || next->lowerBound != range.upperBound) return std::nullopt;
        range.upperBound = next->upperBound;
    }
    return range;
}

// Returns the similarity the pair must reach, never less than `minSimilarity`. `currentSimilarity`
// appears only in the debug message and has no effect on the result.
float VocabularyRescorer::checkLengthRatioRules(std::string_view normalizedWord, std::string_view vocabTerm,
                                                float currentSimilarity, float minSimilarity) const {
    const auto wordLength = vocabularytext::graphemeCount(normalizedWord);
    const float ratio = static_cast<float>(wordLength) / static_cast<float>(vocabularytext::graphemeCount(vocabTerm));
    float threshold = minSimilarity;
    // Both conditions must hold: the word is short in itself and also short against the term. An
    // empty term makes the ratio infinite or NaN, which fails the first test and leaves the
    // minimum unchanged.
    if (ratio < ContextBiasingConstants::lengthRatioThreshold &&
        static_cast<std::int64_t>(wordLength) <= ContextBiasingConstants::shortWordMaxLength)
        threshold = std::max(minSimilarity, ContextBiasingConstants::shortWordSimilarity);
    if (debugMode && threshold != minSimilarity)
        logger.debug("Short word '" + std::string(normalizedWord) + "' against '" + std::string(vocabTerm) +
                     "' (similarity " + rescorer_evaluation::formatted(currentSimilarity) + ") needs " +
                     rescorer_evaluation::formatted(threshold));
    return threshold;
}

// A single stopword is refused outright, while a longer span is never refused here; a stopword
// inside it only lifts the returned value to at least `stopwordSpanSimilarity`. Lookups are exact
// and both lists are in lower case, so the words must arrive lower-cased.
VocabularyRescorer::StopwordDecision VocabularyRescorer::checkStopwordRules(std::string_view normalizedWord,
                                                                            std::int64_t spanLength,
                                                                            const std::vector<std::string>& spanWords,
                                                                            std::string_view vocabTerm,
                                                                            float currentSimilarity) const {
    if (spanLength == 1) {
        if (stopwords().contains(std::string(normalizedWord))) {
            if (debugMode) logger.debug("Stopword '" + std::string(normalizedWord) + "' not matched to '" + std::string(vocabTerm) + "'");
            return {true, currentSimilarity};
        }
        return {false, currentSimilarity};
    }
    if (spanLength > 1) {
        const auto& listed = multiWordStopwords();
        const bool hasStopword = std::any_of(spanWords.begin(), spanWords.end(), [&](const std::string& w) { return listed.contains(w); });
        if (hasStopword) return {false, std::max(currentSimilarity, ContextBiasingConstants::stopwordSpanSimilarity)};
    }
    return {false, currentSimilarity};
}

// The set is built on the first call and then shared; initialisation of a local static is
// thread-safe, and the returned reference stays valid for later calls.
const std::set<std::string>& VocabularyRescorer::stopwords() {
    static const std::set<std::string> words = rescorer_evaluation::wordSet({
        "a", "an", "the", "some", "any", "no", "every", "each", "all", "and", "or", "but", "so", "if", "then", "than",
        "as", "in", "on", "at", "to", "for", "of", "with", "by", "from", "up", "down", "out", "about", "into", "over",
        "after", "before", "between", "under", "is", "are", "was", "were", "be", "been", "being", "am", "have", "has",
        "had", "do", "does", "did", "will", "would", "can", "could", "go", "goes", "went", "come", "comes", "came",
        "get", "got", "take", "took", "make", "made", "say", "said", "see", "saw", "know", "knew", "think", "thought",
        "i", "you", "he", "she", "it", "we", "they", "me", "him", "her", "us", "them", "my", "your", "his", "its",
        "our", "their", "this", "that", "these", "those", "who", "what", "which", "where", "when", "how", "why",
        "just", "also", "only", "even", "still", "now", "here", "there", "very", "well", "back", "way", "own", "new",
        "old", "good", "great", "first", "last",
    });
    return words;
}

// Shorter than the single-word list: common verbs such as "go" and "take" and words such as "new"
// and "first" are left out. "new" alone is therefore refused, but in the span "new york" it does
// not trigger the stopword rule.
const std::set<std::string>& VocabularyRescorer::multiWordStopwords() {
    static const std::set<std::string> words = rescorer_evaluation::wordSet({
        "a", "an", "the", "some", "any", "no", "every", "each", "all", "and", "or", "but", "so", "if", "then", "than",
        "as", "in", "on", "at", "to", "for", "of", "with", "by", "from", "up", "down", "out", "about", "into", "over",
        "after", "before", "between", "under", "is", "are", "was", "were", "be", "been", "being", "am", "have", "has",
        "had", "do", "does", "did", "will", "would", "can", "could",
        "i", "you", "he", "she", "it", "we", "they", "me", "him", "her", "us", "them", "my", "your", "his", "its",
        "our", "their", "this", "that", "these", "those", "who", "what", "which", "where", "when", "how", "why",
    });
    return words;
}

}  // namespace nimbrel
