#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace textnorm::tn::en::time {

// "three o'clock" (minute 0 with the flag), "three oh five", "three thirty".
std::string spell_hour_minute(std::uint32_t hour, std::uint32_t minute, bool oclock);

// Trimmed, non-empty ASCII digits that fit 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// "3:30 p.m.", "15:00", "9am EST", "1:02:03".
std::optional<std::string> parse(std::string_view span);

// Whether the text ends with a meridiem or a time zone, in any letter case.
// A time without ":" ends with one.
bool ends_with_marker(std::string_view text);

}  // namespace textnorm::tn::en::time
