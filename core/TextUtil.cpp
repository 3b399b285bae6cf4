/*
 * Reduces text to canonical words and measures how far two texts share them. Each step builds on
 * the one before: normalize folds the text and keeps its alphanumeric scalars, tokens splits that
 * result at its spaces, and jaccard compares the distinct tokens of two texts. Nothing is kept
 * between calls.
 */
#include "core/TextUtil.hpp"

#include <algorithm>
#include <unordered_set>

#include <unicode/utf8.h>

#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta::TextUtil {
namespace {

std::unordered_set<std::string> tokenSet(std::string_view text) {
    auto words = tokens(text);
    return {std::make_move_iterator(words.begin()), std::make_move_iterator(words.end())};
}

}  // namespace

std::string normalize(std::string_view text) {
    const std::string folded = platform::text::foldCaseAndDiacritics(text, "fr_FR");

    // Copy the alphanumeric scalars byte for byte; any run of other scalars
    // becomes one space between words.
    std::string out;
    out.reserve(folded.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(folded.data());
    const auto length = static_cast<int32_t>(folded.size());
    bool pendingSpace = false;
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT yields a negative value for malformed UTF-8, which therefore separates words
        // just as punctuation does.
        if (c >= 0 && platform::text::isAlphanumeric(static_cast<char32_t>(c))) {
            // The space is written only once another word follows, so the result has none at
            // either end.
            if (pendingSpace && !out.empty()) out.push_back(' ');
            pendingSpace = false;
            out.append(folded, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        } else {
            pendingSpace = true;
        }
    }
    return out;
}

std::vector<std::string> tokens(std::string_view text) {
    const std::string normalized = normalize(text);
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < normalized.size()) {
        std::size_t end = normalized.find(' ', start);
        if (end == std::string::npos) end = normalized.size();
        if (end > start) words.emplace_back(normalized, start, end - start);
        start = end + 1;
    }
    return words;
}

double jaccard(std::string_view a, std::string_view b) {
    const auto setA = tokenSet(a);
    const auto setB = tokenSet(b);
    if (setA.empty() || setB.empty()) return 0.0;
    const auto common = static_cast<std::size_t>(
        std::count_if(setA.begin(), setA.end(), [&](const std::string& word) { return setB.contains(word); }));
    // Shared words are counted in both sizes, so they come off once: "a b c" and "b c d" give 3 +
    // 3 - 2 = 4, hence 2 / 4 = 0.5.
    const std::size_t all = setA.size() + setB.size() - common;
    return static_cast<double>(common) / static_cast<double>(all);
}

}  // namespace orvanta::TextUtil
