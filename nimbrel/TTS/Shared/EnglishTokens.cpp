#include "nimbrel/TTS/Shared/EnglishTokens.hpp"

#include <algorithm>

namespace nimbrel::englishTokens {

std::vector<Token> tokenize(std::string_view text) {
    static constexpr std::string_view blanks = " \t\r\n\f\v";
    static constexpr std::string_view leading = "([\"'";
    static constexpr std::string_view trailing = ".,;:!?)]\"'";
    std::vector<Token> tokens;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t begin = text.find_first_not_of(blanks, at);
        if (begin == std::string_view::npos) break;
        const std::size_t end = std::min(text.find_first_of(blanks, begin), text.size());
        Token token{begin, end, begin, end};
        while (token.coreBegin < token.coreEnd && leading.find(text[token.coreBegin]) != std::string_view::npos) {
            ++token.coreBegin;
        }
        while (token.coreEnd > token.coreBegin && trailing.find(text[token.coreEnd - 1]) != std::string_view::npos) {
            --token.coreEnd;
        }
        tokens.push_back(token);
        at = end;
    }
    return tokens;
}

std::string_view ordinalSuffix(std::string_view digits) {
    const int last = digits.back() - '0';
    const int tens = digits.size() >= 2 ? digits[digits.size() - 2] - '0' : 0;
    if (tens == 1) return "th";
    switch (last) {
        case 1: return "st";
        case 2: return "nd";
        case 3: return "rd";
        default: return "th";
    }
}

}  // namespace nimbrel::englishTokens
