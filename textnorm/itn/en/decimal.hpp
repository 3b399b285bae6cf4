#pragma once

// Spoken decimals: "three point one four" is written 3.14, "one point five
// million" 1.5 million.

#include <optional>
#include <string>
#include <string_view>

namespace textnorm::itn::en::decimal {

std::optional<std::string> parse(std::string_view span);

// The reading without a scale word, of a lower-case text.
std::optional<std::string> parse_point_decimal(std::string_view lower);

// Whether a span this class rewrites may hold the word (lower case), besides
// the number words every such class reads (cardinal::is_number_word).
bool takes_word(std::string_view lower_word);

}  // namespace textnorm::itn::en::decimal
