#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace textnorm::tn::en::ordinal {

// Cardinal words to ordinal words: "twenty one" gives "twenty first".
std::string cardinal_to_ordinal(std::string_view words);

// An integer straight to ordinal words: 101 gives "one hundred first".
std::string number_to_ordinal_words(std::int64_t n);

// "21st", "1,000th"; a suffix that does not fit the number is read as a word
// after the cardinal ("1th" gives "one th").
std::optional<std::string> parse(std::string_view span);

}  // namespace textnorm::tn::en::ordinal
