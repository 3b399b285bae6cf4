/*
 * Splits normalised text at spaces and drops short words and stop words, so that texts can be
 * compared by what remains.
 */
#include "core/PostCall/SearchTokens.hpp"

#include "core/PostCall/DueDateParser.hpp"

namespace orvanta::CallSearch {

const std::set<std::string, std::less<>>& stop() {
    // The transparent comparator lets a string_view be looked up without building a string.
    static const std::set<std::string, std::less<>> words = {
        "les",  "des", "que", "qui",  "quoi", "est", "une",   "pour", "dans", "avec", "sur",
        "pas",  "ont", "elle", "ils", "nous", "vous", "the",  "and",  "what", "did",  "about",
        "has",  "have", "was", "were", "said", "dit", "parle", "appel", "appels",
    };
    return words;
}

std::vector<std::string> tokens(std::string_view text) {
    // Deadlines and searches read text the same way: one normalisation for both.
    const std::string normalized = DueDateParser::normalize(text);

    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < normalized.size()) {
        std::size_t end = normalized.find(' ', start);
        if (end == std::string::npos) end = normalized.size();
        const std::string_view word(normalized.data() + start, end - start);
        // The length test counts bytes, and also discards the empty words that two spaces in a row
        // would give.
        if (word.size() >= 3 && !stop().contains(word)) out.emplace_back(word);
        // After the last word this passes the end of the text, which stops the loop.
        start = end + 1;
    }
    return out;
}

}  // namespace orvanta::CallSearch
