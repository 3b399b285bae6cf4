/*
 * Rewrites a transcript so that vocabulary terms heard in the audio appear in it. boost gives each
 * term token ids, runs the spotter, keeps the best detection per term and then works through the
 * terms one by one on a shared list of words. Each term sees the edits made for those before it,
 * so their order affects the result. A term already in the text is skipped; otherwise it replaces
 * the most similar run of words or, if allowed, is inserted at a place estimated from its start
 * time.
 */
#include "nimbrel/ASR/Canary/CanaryKeywordBooster.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace nimbrel {

namespace {

constexpr std::int64_t kCtcBlankId = 1024;

// Runs of spaces yield no empty words, so "a  b" gives two. Only the space character separates; a
// tab stays inside its word.
std::vector<std::string> spaceSeparatedWords(const std::string& text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= text.size()) {
        // A failed find returns the largest size value, which min turns into the end of the text.
        // The next start then lies past the end and stops the loop.
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

std::string joined(std::vector<std::string>::const_iterator first, std::vector<std::string>::const_iterator last) {
    std::string text;
    for (auto it = first; it != last; ++it) {
        if (it != first) text += ' ';
        text += *it;
    }
    return text;
}

// The best detection of one term; wordCount stays 0 until it is filled in just before sorting.
struct Spotted {
    CustomVocabularyTerm term;
    float score = 0;
    double startTime = 0;
    std::size_t wordCount = 0;
};

}  // namespace

CanaryKeywordBooster CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss, float insertScoreFloor) {
    const auto folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false);
    auto models = CtcModels::load(folder, CtcModelVariant::ctc110m);
    auto tokenizer = CtcTokenizer::load();
    return CanaryKeywordBooster{CtcKeywordSpotter(std::move(models), kCtcBlankId),
                                std::move(tokenizer),
                                minScore,
                                minSimilarity,
                                0.97f,
                                insertOnMiss,
                                insertScoreFloor};
}

// Punctuation is dropped without leaving a space, so "E-mail," becomes "email". Symbols such as +
// are not punctuation in Unicode and stay.
std::string CanaryKeywordBooster::normalize(std::string_view text) {
    std::string kept;
    for (char32_t scalar : vocabularytext::scalars(vocabularytext::lowercased(text)))
        if (!u_ispunct(static_cast<UChar32>(scalar))) vocabularytext::appendScalar(kept, scalar);
    return kept;
}

// Works on a copy. An empty id list is treated like a missing one and encoded from the term's
// text, while ids already present are kept.
CustomVocabularyContext CanaryKeywordBooster::tokenized(const CustomVocabularyContext& vocabulary) const {
    CustomVocabularyContext result = vocabulary;
    for (auto& term : result.terms) {
        if (term.ctcTokenIds && !term.ctcTokenIds->empty()) continue;
        term = CustomVocabularyTerm(term.text, term.weight, term.aliases, term.tokenIds, tokenizer.encode(term.text),
                                    term.minSimilarity);
    }
    return result;
}

CanaryKeywordBooster::Result CanaryKeywordBooster::boost(const std::string& transcript, std::span<const float> audioSamples,
                                                         const CustomVocabularyContext& vocabulary) const {
    const auto context = tokenized(vocabulary);
    const auto spotted = spotter.spotKeywordsWithLogProbs(audioSamples, context, minScore);

    // Best detection per lower-cased term; on equal scores the first stays.
    std::vector<Spotted> entries;
    std::map<std::string, std::size_t> byKey;
    for (const auto& detection : spotted.detections) {
        // Written as a negated comparison so that a NaN score is dropped too.
        if (!(detection.score >= minScore)) continue;
        // The map holds positions in entries, which stay right while entries only grows or is
        // overwritten in place. The sort below makes them stale, so the map must not be used after
        // it.
        const auto [it, added] = byKey.try_emplace(detection.term.textLowercased, entries.size());
        if (added) {
            entries.push_back({detection.term, detection.score, detection.startTime, 0});
        } else if (detection.score > entries[it->second].score) {
            entries[it->second] = {detection.term, detection.score, detection.startTime, 0};
        }
    }
    Result result;
    for (const auto& entry : entries) result.detected.push_back(entry.term.text);
    std::sort(result.detected.begin(), result.detected.end());
    // With nothing spotted the transcript goes back untouched, including its spacing; the path
    // below rejoins words with single spaces.
    if (entries.empty()) {
        result.text = transcript;
        return result;
    }

    // The lower bound keeps the later division valid for empty audio. 240000 samples at 16 kHz
    // give 15 s.
    const double duration = std::max(0.001, static_cast<double>(audioSamples.size()) / 16000.0);
    for (auto& entry : entries) entry.wordCount = spaceSeparatedWords(entry.term.text).size();
    // Longer terms first, then higher scores; full ties keep the order the spotter first reported them in.
    std::stable_sort(entries.begin(), entries.end(), [](const Spotted& a, const Spotted& b) {
        if (a.wordCount != b.wordCount) return a.wordCount > b.wordCount;
        return a.score > b.score;
    });

    auto words = spaceSeparatedWords(transcript);
    for (const auto& entry : entries) {
        const std::string& key = entry.term.textLowercased;
        // The text is joined again for each term because earlier terms may have changed the words.
        if (vocabularytext::lowercased(joined(words.begin(), words.end())).find(key) != std::string::npos) continue;
        const auto termWords = spaceSeparatedWords(entry.term.text);
        const std::size_t k = std::max<std::size_t>(termWords.size(), 1);

        std::optional<std::size_t> bestPosition;
        float bestSimilarity = 0;
        // Slides a window as long as the term over the words. With 5 words and a term of 2,
        // positions 0 to 3 are tried.
        if (words.size() >= k) {
            for (std::size_t position = 0; position + k <= words.size(); ++position) {
                const auto first = words.begin() + static_cast<std::ptrdiff_t>(position);
                const float similarity = stringSimilarity(normalize(joined(first, first + static_cast<std::ptrdiff_t>(k))), key);
                // The strict comparison keeps the earliest of equally similar windows and leaves
                // no position chosen when nothing scores above 0.
                if (similarity > bestSimilarity) {
                    bestSimilarity = similarity;
                    bestPosition = position;
                }
            }
        }
        // A window at or above maxSimilarity is not replaced, and one below minSimilarity is too
        // different to be taken for the term.
        if (bestPosition && bestSimilarity >= minSimilarity && bestSimilarity < maxSimilarity) {
            const auto first = words.begin() + static_cast<std::ptrdiff_t>(*bestPosition);
            words.erase(first, first + static_cast<std::ptrdiff_t>(k));
            // The position is applied to a fresh begin(), since erasing invalidates the earlier
            // iterator. The term goes in with its vocabulary spelling, not the lower-cased key.
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(*bestPosition), termWords.begin(), termWords.end());
            result.applied.push_back(entry.term.text);
            continue;
        }
        // Insertion has its own score floor, as no similar words back the detection up. An empty
        // transcript stays empty.
        if (insertOnMiss && entry.score >= insertScoreFloor && !words.empty()) {
            double ratio = entry.startTime / duration;
            // NaN must be caught here because converting it to an integer below would be
            // undefined.
            if (std::isnan(ratio) || ratio < 0) ratio = 0;
            if (ratio > 1) ratio = 1;
            // Assumes words are spread evenly over time. A term starting at 7.5 s of 15 s among 9
            // words gives 4.5, rounded to 5, so it lands after the fifth word.
            const auto position = std::min(static_cast<std::size_t>(std::round(ratio * static_cast<double>(words.size()))),
                                           words.size());
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(position), termWords.begin(), termWords.end());
            result.applied.push_back(entry.term.text);
        }
    }
    result.text = joined(words.begin(), words.end());
    return result;
}

}  // namespace nimbrel
