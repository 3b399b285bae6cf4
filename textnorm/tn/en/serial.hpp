#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace textnorm::tn::en::serial {

// Appends the spoken form of one segment (no "-" or "/") to `out`; false when
// the segment holds a character that has no reading.
bool render_segment(std::string_view segment, std::string& out);

// Codes mixing letters, digits and a few symbols: "ABC123", "A100", "#42".
std::optional<std::string> parse(std::string_view span);

}  // namespace textnorm::tn::en::serial
