#pragma once

#include <string_view>
#include <vector>

namespace tarrowind {

struct TextUtilities {
    // Size over raw-DEFLATE (level 5) size of the ids as little-endian
    // 32-bit integers: large for repetitive output. +infinity when the
    // compressor fails.
    static float compressionRatio(const std::vector<int>& tokens);
    // The same over the text's UTF-8 bytes; +infinity for an empty text.
    static float compressionRatio(std::string_view text);
};

}  // namespace tarrowind
