/*
 * Finds the vocabulary terms that a recognised word, alone or joined to the words after it,
 * resembles closely enough to replace. The word is first expanded into glued and spaced spans,
 * then each span is compared with terms, either through a BK-tree lookup or by a scan of the whole
 * vocabulary. The tree only narrows the choice: both paths pass every hit through the same
 * similarity check. The result is ordered best first and may list one term several times, under
 * different spans.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/EditDistance.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerPassSupport.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nimbrel {
namespace rescorercandidates {

// sqrt(shorter / longer) over character counts.
float lengthPenalty(std::size_t lengthA, std::size_t lengthB) {
    // Two empty texts count as equal lengths, which also avoids 0 / 0. Lengths 4 and 9 give sqrt(4
    // / 9), about 0.67.
    const auto longer = std::max(lengthA, lengthB), shorter = std::min(lengthA, lengthB);
    if (longer == 0) return 1.0f;
    return std::sqrt(static_cast<float>(shorter) / static_cast<float>(longer));
}

// Adding 1 to the largest value would be signed overflow, so an unlimited cap stays as it is.
std::int64_t saturatingIncrement(std::int64_t value) {
    return value == std::numeric_limits<std::int64_t>::max() ? value : value + 1;
}

// A search radius truncated toward zero and capped; thresholds outside
// [0, 1] give radii the conversion must not overflow on. A negative radius
// finds nothing.
std::int64_t radius(float value, std::int64_t cap) {
    // The range checks come before the cast because casting NaN or an out-of-range float is
    // undefined. Values between -1 and 0 truncate to 0, an exact search.
    if (std::isnan(value)) value = 0;
    if (value < -1.0f) return std::min<std::int64_t>(-1, cap);
    if (value >= static_cast<float>(cap)) return cap;
    // The cap may have been rounded up when converted to float, so the truncated value is capped
    // once more as an integer.
    return std::min(static_cast<std::int64_t>(value), cap);
}

// The texts the word is compared as: glued to its neighbours, or as a phrase.
struct Spans {
    std::optional<std::string> concatenated2;
    std::optional<std::string> concatenated3;
    std::vector<std::pair<std::int64_t, std::string>> phrases;  // (span, text)

    // For "new" followed by "york" and "city" this gives "newyork", "newyorkcity", and the phrases
    // (2, "new york") and (3, "new york city"). Phrases reach at most four words, the word itself
    // included.
    Spans(std::string_view normalized, const std::vector<std::string>& adjacent) {
        if (!adjacent.empty() && !adjacent[0].empty()) concatenated2 = std::string(normalized) + adjacent[0];
        if (adjacent.size() >= 2 && !adjacent[0].empty() && !adjacent[1].empty()) {
            auto text = std::string(normalized) + adjacent[0] + adjacent[1];
            // Three glued words of five characters or fewer are dropped.
            if (editdistance::characterCount(text) > 5) concatenated3 = std::move(text);
        }
        std::string phrase(normalized);
        const auto longest = static_cast<std::int64_t>(std::min<std::size_t>(adjacent.size(), 3)) + 1;
        for (std::int64_t span = 2; span <= longest; ++span) {
            phrase += ' ';
            phrase += adjacent[static_cast<std::size_t>(span - 2)];
            phrases.emplace_back(span, phrase);
        }
    }
};

}  // namespace rescorercandidates

std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateTermsForWord(
    std::string_view normalized, const std::vector<std::string>& adjacentNormalized, float minSimilarity,
    std::optional<float> searchFloor) const {
    namespace rc = rescorercandidates;
    std::vector<CandidateMatch> matches;
    if (normalized.empty()) return matches;
    // A term's own minimum replaces the caller's, whether it is lower or higher.
    const auto consider = [&](const CustomVocabularyTerm& term, float similarity, std::int64_t span) {
        if (similarity >= term.minSimilarity.value_or(minSimilarity)) matches.push_back(CandidateMatch{term, similarity, span});
    };
    const rc::Spans spans(normalized, adjacentNormalized);
    // Glued texts are marked down for a length difference on top of the edit distance; single
    // words and phrases are not.
    const auto penalised = [](std::string_view text, std::string_view key) {
        return stringSimilarity(text, key) *
               rc::lengthPenalty(editdistance::characterCount(text), editdistance::characterCount(key));
    };

    if (useBKTree && bkTree) {
        // The search floor can only widen the lookup, never narrow it. A lower floor lets the tree
        // return terms whose own minimum lies below the general one; `consider` still decides.
        const float floor = std::min(searchFloor.value_or(minSimilarity), minSimilarity);
        const auto lengthOf = [](std::string_view text) { return static_cast<float>(editdistance::characterCount(text)); };
        const auto flooredRadius = [&](std::string_view query, std::int64_t cap) {
            // Counting at least 3 characters keeps some tolerance for tiny words: at floor 0.5 one
            // letter gets 1.5, cut to 1, and seven letters get 3.5, cut to 3.
            return rc::radius((1.0f - floor) * std::max(lengthOf(query), 3.0f), cap);
        };
        for (const auto& found : bkTree->search(normalized, flooredRadius(normalized, bkTreeMaxDistance)))
            consider(found.term, stringSimilarity(normalized, found.normalizedText), 1);
        if (spans.concatenated2)
            for (const auto& found : bkTree->search(*spans.concatenated2, flooredRadius(*spans.concatenated2, bkTreeMaxDistance)))
                consider(found.term, penalised(*spans.concatenated2, found.normalizedText), 2);
        if (spans.concatenated3) {
            // No minimum length is needed here, since this text has more than 5 characters.
            const auto distance = rc::radius((1.0f - floor) * lengthOf(*spans.concatenated3), bkTreeMaxDistance);
            for (const auto& found : bkTree->search(*spans.concatenated3, distance))
                consider(found.term, penalised(*spans.concatenated3, found.normalizedText), 3);
        }
        // A phrase is allowed one edit more.
        const auto phraseCap = rc::saturatingIncrement(bkTreeMaxDistance);
        for (const auto& [span, phrase] : spans.phrases)
            for (const auto& found : bkTree->search(phrase, flooredRadius(phrase, phraseCap)))
                consider(found.term, stringSimilarity(phrase, found.normalizedText), span);
    } else {
        for (const auto& term : vocabulary.terms) {
            // Terms that normalise to nothing have no text to compare.
            const auto termText = normalizeForSimilarity(term.text);
            if (termText.empty()) continue;
            if (rescorer_detail::wordCount(termText) == 1) {
                consider(term, stringSimilarity(normalized, termText), 1);
                if (spans.concatenated2) consider(term, penalised(*spans.concatenated2, termText), 2);
                if (spans.concatenated3) consider(term, penalised(*spans.concatenated3, termText), 3);
            } else {
                // A multi-word term is only ever compared with phrases.
                for (const auto& [span, phrase] : spans.phrases) consider(term, stringSimilarity(phrase, termText), span);
            }
        }
    }

    // On equal similarity the longer span comes first, so a two-word match precedes a one-word
    // match at 0.9 each. Remaining ties keep the order in which they were found.
    std::stable_sort(matches.begin(), matches.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
        if (a.similarity != b.similarity) return a.similarity > b.similarity;
        return a.spanLength > b.spanLength;
    });
    return matches;
}

}  // namespace nimbrel
