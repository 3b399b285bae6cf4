#include "nimbrel/TTS/Shared/EnglishTokens.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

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

bool opensSentence(std::string_view word) {
    static constexpr std::array<std::string_view, 28> kOpeners{
        "The",  "Then", "It",  "We",   "I",    "He",   "She",  "They", "You", "This", "That", "There", "A",  "An",
        "In",   "On",   "At",  "But",  "And",  "So",   "If",   "When", "Our", "My",   "His",  "Her",   "Its", "Their"};
    return std::find(kOpeners.begin(), kOpeners.end(), word) != kOpeners.end();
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

std::optional<int> romanValue(std::string_view numeral) {
    static constexpr std::array<std::pair<int, std::string_view>, 13> kParts{{
        {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
        {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"},
    }};
    if (numeral.empty() || numeral.size() > 15) return std::nullopt;
    std::string upper(numeral);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // Read greedily, then accept only the numeral's one canonical spelling:
    // "IIII", "VX" or "IC" are not numbers.
    int value = 0;
    std::string_view rest = upper;
    for (const auto& [amount, letters] : kParts) {
        int repeats = 0;
        while (rest.starts_with(letters)) {
            rest.remove_prefix(letters.size());
            value += amount;
            if (++repeats > 3 || (letters.size() == 2 && repeats > 1)) return std::nullopt;
        }
    }
    if (!rest.empty() || value < 1 || value > 3999) return std::nullopt;
    std::string canonical;
    for (int left = value; const auto& [amount, letters] : kParts) {
        while (left >= amount) {
            canonical += letters;
            left -= amount;
        }
    }
    if (canonical != upper) return std::nullopt;
    return value;
}

}  // namespace nimbrel::englishTokens
