#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace textnorm::tn::en::cardinal {

// A bare written integer ("1,234", "-42", "007") in words; nothing when the
// span is not one.
std::optional<std::string> parse(std::string_view span);

}  // namespace textnorm::tn::en::cardinal
