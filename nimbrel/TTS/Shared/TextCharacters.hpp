#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace nimbrel {

// Byte offsets where the user-perceived characters (extended grapheme
// clusters) of UTF-8 text begin, followed by the text's size: 0 and the size
// are always included, and character k spans [b[k], b[k + 1]).
std::vector<std::size_t> characterBoundaries(std::string_view text);

}  // namespace nimbrel
