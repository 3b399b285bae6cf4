#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace textnorm::tn::en::decimal {

// "3.14", ".5", "1.5 million", "2.5 K", "5 million"; a scale word or letter is
// spoken back as written.
std::optional<std::string> parse(std::string_view span);

// Whether the text ends with a scale ("5 million", "2.5B"). A decimal of two
// words ends with one.
bool ends_with_scale(std::string_view text);

}  // namespace textnorm::tn::en::decimal
