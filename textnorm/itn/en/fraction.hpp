#pragma once

// Spoken fractions: "three quarters" is written 3/4.

#include <optional>
#include <string>
#include <string_view>

namespace textnorm::itn::en::fraction {

std::optional<std::string> parse(std::string_view span);

// Whether a span this class rewrites may hold the word (lower case), besides
// the number words every such class reads (cardinal::is_number_word).
bool takes_word(std::string_view lower_word);

}  // namespace textnorm::itn::en::fraction
