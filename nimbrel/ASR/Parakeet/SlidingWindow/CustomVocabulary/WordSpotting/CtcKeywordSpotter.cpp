/*
 * Searches audio, or log-probabilities computed earlier, for the terms of a custom vocabulary.
 * Both spotting methods end in termPass, which picks a token list and a threshold per term, runs
 * the searches together and turns their hits into detections with frames and seconds. One of them
 * gets its matrix from the models first, the other is handed it. ctcWordSpotConstrained stands
 * apart: it scores one token sequence inside a window of frames and returns its best placement in
 * frames of the full matrix.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>

namespace nimbrel {

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(
    std::span<const float> audioSamples, const CustomVocabularyContext& customVocabulary, std::optional<float> minScore) const {
    if (audioSamples.empty()) return {};

    // Exactly maxModelSamples (240000) still fits one model run; 240001 samples take the chunked
    // path.
    CtcLogProbResult computed = static_cast<std::int64_t>(audioSamples.size()) > maxModelSamples
                                    ? computeLogProbsChunked(audioSamples)
                                    : computeWithStagedModels(audioSamples);
    if (computed.logProbs.empty()) return {};

    SpotKeywordsResult result;
    result.detections = termPass(computed.logProbs, computed.frameDuration, customVocabulary, minScore);
    result.totalFrames = static_cast<std::int64_t>(computed.logProbs.size());
    result.frameDuration = computed.frameDuration;
    // Moved last: termPass and the frame count above still read this matrix.
    result.logProbs = std::move(computed.logProbs);
    return result;
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(
    const CtcLogProbs& logProbs, double frameDuration, const CustomVocabularyContext& customVocabulary,
    std::optional<float> minScore) const {
    if (logProbs.empty()) return {};

    SpotKeywordsResult result;
    result.detections = termPass(logProbs, frameDuration, customVocabulary, minScore);
    // The caller keeps its matrix, so the result holds a copy of it.
    result.logProbs = logProbs;
    result.frameDuration = frameDuration;
    result.totalFrames = static_cast<std::int64_t>(logProbs.size());
    return result;
}

std::vector<CtcKeywordSpotter::KeywordDetection> CtcKeywordSpotter::termPass(const CtcLogProbs& logProbs,
                                                                            double frameDuration,
                                                                            const CustomVocabularyContext& customVocabulary,
                                                                            std::optional<float> minScore) const {
    const auto totalFrames = static_cast<std::int64_t>(logProbs.size());
    // Points into customVocabulary.terms, which outlives this call. Entry i here belongs to
    // searches[i], so a term must be skipped before either push or added to both.
    std::vector<const CustomVocabularyTerm*> spotted;
    std::vector<CtcDPAlgorithm::Search> searches;
    for (const CustomVocabularyTerm& term : customVocabulary.terms) {
        // Length in user-perceived characters, so accents and scripts count as the user sees them.
        const auto length = static_cast<std::int64_t>(vocabularytext::graphemeCount(term.text));
        if (length < customVocabulary.minTermLength) {
            // Only the length: term texts are often people's and clients' names.
            if (debugMode_)
                logger_.debug("Skipping a term of " + std::to_string(length) + " characters (minimum " +
                              std::to_string(customVocabulary.minTermLength) + ")");
            continue;
        }

        // A present but empty CTC list means the term has no CTC form; it does not fall back.
        const std::optional<std::vector<std::int64_t>>& chosen = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
        if (!chosen || chosen->empty()) continue;
        const std::vector<std::int64_t>& tokens = *chosen;

        // Without minScore the default applies as it is, whatever the token count.
        float threshold = ContextBiasingConstants::defaultMinSpotterScore;
        if (minScore) {
            // Longer terms collect more log-probability, so their minimum is lowered per extra token.
            const auto extra = std::max<std::int64_t>(static_cast<std::int64_t>(tokens.size()),
                                                      ContextBiasingConstants::baselineTokenCountForThreshold) -
                               ContextBiasingConstants::baselineTokenCountForThreshold;
            // With a baseline of b tokens, a term of b + 2 gets minScore less twice the
            // relaxation; at b or fewer tokens extra is 0 and minScore stays unchanged.
            threshold = *minScore - ContextBiasingConstants::thresholdRelaxationPerToken * static_cast<float>(extra);
        }
        spotted.push_back(&term);
        searches.push_back({tokens, threshold});
    }

    // Every term in one pass over the matrix: it is far larger than the cache,
    // and reading it once per term made long audio with many terms slow.
    const std::vector<std::vector<CtcDPAlgorithm::Hit>> hits =
        CtcDPAlgorithm::ctcWordSpotMany(logProbs, searches, true, blankId_);
    std::size_t count = 0;
    for (const auto& termHits : hits) count += termHits.size();
    std::vector<KeywordDetection> detections;
    detections.reserve(count);
    // Relies on hits[i] answering searches[i]. Detections come out grouped by term in vocabulary
    // order, not sorted by time.
    for (std::size_t i = 0; i < spotted.size(); ++i) {
        for (const CtcDPAlgorithm::Hit& hit : hits[i]) {
            // The term is copied, so a detection stays valid after the vocabulary is gone. Times
            // are frame index times frame duration: frame 25 at 0.04 s gives 1.0 s.
            detections.push_back({*spotted[i], hit.score, totalFrames, hit.startFrame, hit.endFrame,
                                  static_cast<double>(hit.startFrame) * frameDuration,
                                  static_cast<double>(hit.endFrame) * frameDuration});
        }
    }
    return detections;
}

CtcKeywordSpotter::ConstrainedMatch CtcKeywordSpotter::ctcWordSpotConstrained(const CtcLogProbs& logProbs,
                                                                              std::span<const std::int64_t> keywordTokens,
                                                                              std::int64_t searchStartFrame,
                                                                              std::int64_t searchEndFrame) const {
    // Clamps the window to the matrix: frames -5 to 40 of a 30-frame matrix become 0 to 30.
    const std::int64_t lo = std::max<std::int64_t>(searchStartFrame, 0);
    const std::int64_t hi = std::min(static_cast<std::int64_t>(logProbs.size()), searchEndFrame);
    constexpr float impossible = -std::numeric_limits<float>::infinity();
    // No tokens or no frames: minus infinity loses every comparison with a real score, and the
    // span is empty.
    if (keywordTokens.empty() || lo >= hi) return {impossible, lo, lo};

    // The window is a view on the matrix: nothing outside it is read or copied.
    const std::span<const std::vector<float>> window =
        std::span<const std::vector<float>>(logProbs).subspan(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo));
    const std::size_t k = keywordTokens.size();
    // The row loop below starts at k, so a shorter window would leave it no row to try.
    if (window.size() < k) return {impossible, lo, lo};

    const CtcDPAlgorithm::FinalColumn column = CtcDPAlgorithm::fillFinalColumn(window, keywordTokens, blankId_);
    // If no row beats the floor, bestRow stays 0 and the frames are read from row 0.
    float best = CtcDPAlgorithm::floorScore;
    std::size_t bestRow = 0;
    // Runs up to window.size() inclusive, so the column needs one entry more than the window has
    // frames.
    for (std::size_t row = k; row <= window.size(); ++row) {
        if (column.dp[row] > best) {  // strictly: the earliest of equal placements wins
            best = column.dp[row];
            bestRow = row;
        }
    }
    const std::int64_t counted = CtcDPAlgorithm::nonWildcardCount(keywordTokens);
    // Mean over the tokens that are not wildcards: -6 over 3 gives -2. With wildcards alone the
    // count is 0, and the sum is kept to avoid dividing by zero.
    const float score = counted >= 1 ? best / static_cast<float>(counted) : best;
    // The column counts frames from the window's start; adding lo turns them back into matrix
    // frames, so 5 in a window from 100 is 105.
    return {score, lo + column.backtrack[bestRow], lo + column.lastMatch[bestRow]};
}

}  // namespace nimbrel
