#pragma once

// Spoken clock times: "seven thirty p m" is written 07:30 p.m., "quarter to
// four" 03:45.

#include <optional>
#include <string>
#include <string_view>

#include "text.hpp"

namespace textnorm::itn::en::time {

std::optional<std::string> parse(std::string_view span);

// "07:05", then " " and the marker, then " " and the zone, each when not empty.
std::string format_time(i128 hour, i128 minute, std::string_view marker, std::string_view zone);

}  // namespace textnorm::itn::en::time
