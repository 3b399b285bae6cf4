#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace textnorm::tn::en::roman {

// "Chapter IV" gives "Chapter four"; "Henry VIII" gives "Henry eighth".
std::optional<std::string> parse(std::string_view span);

}  // namespace textnorm::tn::en::roman
