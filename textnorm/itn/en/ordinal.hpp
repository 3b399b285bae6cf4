#pragma once

// Spoken ordinals: "twenty first" is written 21st.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace textnorm::itn::en::ordinal {

std::optional<std::string> parse(std::string_view span);

// Whether a span this class rewrites may hold the word (lower case), besides
// the number words every such class reads (cardinal::is_number_word).
bool takes_word(std::string_view lower_word);

// The digits of a value with its English suffix ("1st", "12th", "23rd").
std::string with_suffix(std::int64_t value);

}  // namespace textnorm::itn::en::ordinal
