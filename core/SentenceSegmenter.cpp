/*
 * Cuts text into sentences with a French tokenizer, trimming before the split and again on each
 * piece.
 */
#include "core/SentenceSegmenter.hpp"

#include "platform/NaturalLanguage/SentenceTokenizer.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta::SentenceSegmenter {

std::vector<std::string> sentences(std::string_view text) {
    const std::string_view trimmed = platform::text::trimmedWhitespace(text);
    if (trimmed.empty()) return {};

    // Built on the first non-blank call and shared by later ones.
    static const platform::SentenceTokenizer tokenizer("fr_FR");
    std::vector<std::string> result;
    for (std::string_view piece : tokenizer.split(trimmed)) {
        const std::string_view sentence = platform::text::trimmedWhitespace(piece);
        if (!sentence.empty()) result.emplace_back(sentence);
    }
    // If the split yields nothing usable, the whole text stands as one sentence.
    if (result.empty()) result.emplace_back(trimmed);
    return result;
}

}  // namespace orvanta::SentenceSegmenter
