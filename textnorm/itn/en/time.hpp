#pragma once

// Spoken clock times: "seven thirty p m" is written 07:30 p.m., "quarter to
// four" 03:45.

#include <optional>
#include <string>
#include <string_view>

#include "text.hpp"

namespace textnorm::itn::en::time {

std::optional<std::string> parse(std::string_view span);

// Whether a span this class rewrites may hold the word (lower case), besides
// number words, when it neither ends in a time zone nor says "... to
// <hour>" with a meridiem: those keep the words before the time as said.
bool takes_word(std::string_view lower_word);

// "07:05", then " " and the marker, then " " and the zone, each when not empty.
std::string format_time(i128 hour, i128 minute, std::string_view marker, std::string_view zone);

}  // namespace textnorm::itn::en::time
