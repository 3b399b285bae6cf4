#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace textnorm::tn::en::money {

// Whole amounts in money wording: 1250 gives "one thousand two hundred and
// fifty", 1005 "one thousand and five".
std::string amount_words(std::int64_t n);

// "$1,250", "€1.50", "$5k", "$1.5 million", "$50/hr".
std::optional<std::string> parse(std::string_view span);

}  // namespace textnorm::tn::en::money
