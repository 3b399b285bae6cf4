#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanta {

struct Utf8 {
    static bool isValid(std::string_view text) noexcept;

    // Decodes the scalar at `pos` and moves `pos` past it. An invalid sequence
    // gives U+FFFD and moves one byte.
    static char32_t next(std::string_view text, std::size_t& pos) noexcept;

    static void append(std::string& out, char32_t scalar);
    static std::size_t scalarCount(std::string_view text) noexcept;
};

}  // namespace orvanta
