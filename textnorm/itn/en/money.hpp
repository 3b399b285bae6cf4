#pragma once

// Spoken sums: "five dollars and ten cents" is written $5.10, "five million
// yen" ¥5 million.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace textnorm::itn::en::money {

std::optional<std::string> parse(std::string_view span);

// Whether a span this class rewrites may hold the word (lower case), besides
// the number words every such class reads (cardinal::is_number_word).
bool takes_word(std::string_view lower_word);

// A dollar count with the price shortcuts "one twenty" (120) and "twenty five
// hundred" (2500); lower-case words.
std::optional<std::int64_t> parse_money_number(std::string_view words);

// Fraction digits said one by one ("two five" is "25"); lower-case words.
std::optional<std::string> parse_decimal_digits(std::string_view words);

}  // namespace textnorm::itn::en::money
