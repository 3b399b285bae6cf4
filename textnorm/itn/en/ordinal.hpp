#pragma once

// Spoken ordinals: "twenty first" is written 21st.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace textnorm::itn::en::ordinal {

std::optional<std::string> parse(std::string_view span);

// The digits of a value with its English suffix ("1st", "12th", "23rd").
std::string with_suffix(std::int64_t value);

}  // namespace textnorm::itn::en::ordinal
