#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace textnorm::tn::en::range {

// "5-10 kg", "$5-$10", "1980s-1990s", "2+3", "3x4", "mid-1990s".
std::optional<std::string> parse(std::string_view span);

// The same inside a sentence: amounts are read as money reads them there.
std::optional<std::string> parse_in_sentence(std::string_view span);

}  // namespace textnorm::tn::en::range
