#pragma once

// Spoken digits: telephone numbers ("five five five one two three four" is
// written 555-1234), dotted numbers, social security numbers and
// letter-and-digit codes ("r t x three oh eight oh" is written RTX 3080).

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace textnorm::itn::en::telephone {

std::optional<std::string> parse(std::string_view span);

// A lower-cased, trimmed text as a grouped number with an optional "+code".
std::optional<std::string> parse_phone_number(std::string_view lower);

// Words as a plain digit string ("double", "triple" repeat the next digit).
std::optional<std::string> parse_digit_sequence_with_double(std::span<const std::string_view> words);

std::optional<char> word_to_digit(std::string_view word);
bool is_teen_word(std::string_view word);
bool is_tens_word(std::string_view word);
bool should_uppercase_abbrev(std::string_view letters);

}  // namespace textnorm::itn::en::telephone
