#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace textnorm::tn::en::money {

// Whole amounts in money wording: 1250 gives "one thousand two hundred and
// fifty", 1005 "one thousand and five".
std::string amount_words(std::int64_t n);

// "$1,250", "€1.50", "$5k", "$1.5 million", "$50/hr"; "$5." is five dollars.
std::optional<std::string> parse(std::string_view span);

// The same inside a sentence, where a point that closes an amount is the
// full stop after it: "$5." declines there, so that "$5" is read alone and
// the stop stays in the sentence.
std::optional<std::string> parse_in_sentence(std::string_view span);

}  // namespace textnorm::tn::en::money
