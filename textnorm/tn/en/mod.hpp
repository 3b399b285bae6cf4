#pragma once

// Number words of the written-to-spoken English classes. Plain style
// ("one hundred twenty three") and "and" style ("one hundred and twenty
// three"); lower case, single spaces, no hyphens.

#include <cstdint>
#include <string>
#include <string_view>

#include "tn/en/util.hpp"

namespace textnorm::tn::en {

// Each ASCII digit of `text` as its word, joined with single spaces; other
// characters are skipped.
std::string spell_digits(std::string_view text);

// Words of one group, 0 to 1999 ("twelve hundred fifty"); 0 gives "".
std::string chunk_to_words(std::uint32_t n);

// Plain style, any 64-bit value, "minus" before a negative.
std::string number_to_words(std::int64_t n);

// "and" style, no sign.
std::string number_to_words_and(u128 n);

// The "and" style speaks a count of at most 1999 quintillions; classes leave
// larger values as written.
inline constexpr u128 NUMBER_WORDS_AND_LIMIT = static_cast<u128>(2000) * 1000000000000000000ULL;
inline bool fits_number_words_and(u128 n) { return n < NUMBER_WORDS_AND_LIMIT; }

}  // namespace textnorm::tn::en
