/*
 * Strips an optional minus and the commas from a written integer, then picks between reading it
 * digit by digit and reading it as a quantity.
 */
#include "tn/en/cardinal.hpp"

#include "tn/en/mod.hpp"

namespace textnorm::tn::en::cardinal {

std::optional<std::string> parse(std::string_view span) {
    std::string_view text = util::trim(span);
    if (text.empty()) return std::nullopt;
    const bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);

    bool had_comma = false;
    std::string digits;
    digits.reserve(text.size());
    // Commas are dropped wherever they stand but remembered, since they mark a quantity: "12345"
    // is spelled out, while "12,345" becomes number words.
    for (char c : text) {
        if (c == ',') {
            had_comma = true;
        } else if (util::is_digit(c)) {
            digits.push_back(c);
        } else {
            return std::nullopt;
        }
    }
    if (digits.empty()) return std::nullopt;

    // Codes and long runs are read digit by digit.
    if (!negative && !had_comma &&
        ((digits.size() >= 2 && digits.front() == '0') || digits.size() >= 5)) {
        return spell_digits(digits);
    }

    // A value that does not parse or exceeds what the number words cover gives nothing.
    const auto value = util::parse_u128(digits);
    if (!value || !fits_number_words_and(*value)) return std::nullopt;
    std::string words = number_to_words_and(*value);
    return negative ? "minus " + words : words;
}

}  // namespace textnorm::tn::en::cardinal
