#pragma once

// Spoken English number words to integers, and the spoken cardinal class.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "text.hpp"

namespace textnorm::itn::en::cardinal {

using Reader = std::optional<i128> (*)(std::string_view text);

// Plain reading: a run of single digits reads digit by digit ("one two
// three" is 123), anything else grammatically. Nothing when the text is not
// a number or its value leaves the signed 128-bit range.
std::optional<i128> words_to_number(std::string_view text);

// Aviation reading: number words without a scale read as groups of digits
// ("seven forty seven" is 747).
std::optional<i128> words_to_number_aviation(std::string_view text);

// Grammatical reading of lower-case words already split and filtered.
std::optional<i128> grammatical_words_to_number(std::span<const std::string_view> words);

std::optional<char> single_digit_char(std::string_view word);

// A word numbers are said with (lower case), the fillers "a" and "and" included.
bool is_number_word(std::string_view lower_word);

// Whether a span this class rewrites may hold the word (lower case) besides
// number words. The sentence search skips spans that hold other words; the
// other classes that read only words of their own say so the same way.
bool takes_word(std::string_view lower_word);

// The cardinal class: the written form of a span of number words.
std::optional<std::string> parse_with_reading(std::string_view span, Reader reader);

}  // namespace textnorm::itn::en::cardinal
