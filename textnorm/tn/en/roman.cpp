/*
 * Reads a word followed by a Roman numeral. parse splits at the first space, numeral_value works
 * out the number, and the word before it picks the wording: a cardinal after a heading word, an
 * ordinal after a name. Anything else is declined.
 */
#include "tn/en/roman.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "tn/en/mod.hpp"
#include "tn/en/ordinal.hpp"

namespace textnorm::tn::en::roman {
namespace {

constexpr std::array<std::string_view, 6> HEADING_WORDS = {"part",    "class",   "chapter",
                                                           "article", "section", "paragraph"};

// Zero means "not a numeral letter", and numeral_value rejects the text on it.
std::int64_t letter_value(char c) {
    switch (c) {
    case 'I': return 1;
    case 'V': return 5;
    case 'X': return 10;
    case 'L': return 50;
    case 'C': return 100;
    case 'D': return 500;
    case 'M': return 1000;
    default: return 0;
    }
}

// The form is not validated: "IIII" is 4 and "IM" 999.
std::optional<std::int64_t> numeral_value(std::string_view numeral) {
    std::int64_t total = 0;
    std::int64_t largest = 0;
    // Works from right to left, subtracting a letter smaller than the largest one seen so far.
    // "XIV" runs 5, then 5 - 1 = 4, then 4 + 10 = 14.
    for (auto it = numeral.rbegin(); it != numeral.rend(); ++it) {
        const char c = util::is_lower(*it) ? static_cast<char>(*it - 'a' + 'A') : *it;
        const std::int64_t value = letter_value(c);
        if (value == 0) return std::nullopt;
        if (value < largest) {
            total -= value;
        } else {
            total += value;
            largest = value;
        }
    }
    return total;
}

bool is_name(std::string_view word) {
    if (word.size() < 2 || !util::is_upper(word.front())) return false;
    return std::all_of(word.begin() + 1, word.end(), util::is_lower);
}

}  // namespace

std::optional<std::string> parse(std::string_view span) {
    const std::string_view text = util::trim(span);
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view word = text.substr(0, space);
    const std::string_view numeral = util::trim(text.substr(space + 1));
    if (numeral.empty()) return std::nullopt;
    const auto value = numeral_value(numeral);
    if (!value) return std::nullopt;

    // Lower case serves only the lookup; the word is returned as written.
    const std::string lowered = util::to_lower(word);
    if (std::find(HEADING_WORDS.begin(), HEADING_WORDS.end(), lowered) != HEADING_WORDS.end()) {
        return std::string(word) + " " + number_to_words(*value);
    }
    // One-letter numerals are refused after a name, so "Henry I" is declined while "Part I" was
    // already read above.
    if (numeral.size() > 1 && is_name(word)) {
        return std::string(word) + " " + ordinal::number_to_ordinal_words(*value);
    }
    return std::nullopt;
}

}  // namespace textnorm::tn::en::roman
