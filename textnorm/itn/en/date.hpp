#pragma once

// Spoken dates, years, decades, eras and quarters: "the fifth of january
// twenty twenty" is written 5 january 2020, "nineteen nineties" 1990s.

#include <optional>
#include <string>
#include <string_view>

#include "text.hpp"

namespace textnorm::itn::en::date {

std::optional<std::string> parse(std::string_view span);

// Spoken year words ("nineteen oh five", "two thousand and five") as a year.
std::optional<i128> parse_year_number(std::string_view lower);

bool find_month(std::string_view lower_word);

// Whether a span this class rewrites may hold the word (lower case), besides
// the number words every such class reads (cardinal::is_number_word).
bool takes_word(std::string_view lower_word);

// The digits of a written ordinal ("21st" gives "21").
std::string parse_day_of_month(std::string_view ordinal);

}  // namespace textnorm::itn::en::date
