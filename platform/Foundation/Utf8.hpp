#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta::platform {

// Appends the UTF-8 form of `scalar`; a surrogate or a value past U+10FFFF,
// which has no UTF-8 form, is written as U+FFFD.
inline void appendUtf8(std::string& out, char32_t scalar) {
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = 0xFFFD;
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

// The first `count` characters (code points) of UTF-8 text, never cutting
// one in the middle.
inline std::string_view utf8Prefix(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        const auto c = static_cast<unsigned char>(text[i]);
        i += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    }
    return text.substr(0, i < text.size() ? i : text.size());
}
// The scalars of UTF-8 text. Strict: nothing for any ill-formed sequence
// (overlong forms, surrogates, values past U+10FFFF, truncation).
std::optional<std::u32string> decodeUtf8(std::string_view text);
// The same, with every maximal ill-formed subsequence read as U+FFFD.
std::u32string decodeUtf8Lossy(std::string_view text);
// Whether the bytes are well-formed UTF-8, by the same strict rule.
bool isValidUtf8(std::string_view text) noexcept;
// The text as it is when well-formed, else with every maximal ill-formed
// subsequence replaced by U+FFFD.
std::string wellFormedUtf8(std::string_view text);
std::string encodeUtf8(std::u32string_view scalars);

// Unicode White_Space characters, line breaks included.
bool isUnicodeWhitespace(char32_t c) noexcept;
// Unicode space separators (category Zs) and the tab: white space that is not a line break.
bool isUnicodeSpaceOrTab(char32_t c) noexcept;

}  // namespace orvanta::platform
