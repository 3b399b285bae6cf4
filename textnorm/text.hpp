#pragma once

// Text helpers shared by the engine: UTF-8 decoding, Unicode white space,
// full lower-casing, and small string operations with the semantics the
// class modules rely on. All input is expected to be UTF-8; a stray invalid
// byte never crashes anything (it decodes as U+FFFD).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace textnorm {

__extension__ using i128 = __int128;

namespace text {

bool is_valid_utf8(std::string_view s);

// Length of the valid, shortest-form sequence at `pos` (its character in
// `out`), or 0 when the bytes there are not one.
std::size_t decode_strict(std::string_view s, std::size_t pos, char32_t& out);

// Decodes the character at `pos` and moves `pos` past it. An invalid or
// truncated sequence decodes as U+FFFD and moves one byte.
char32_t decode(std::string_view s, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

bool is_white_space(char32_t c);
bool is_uppercase(char32_t c);
bool contains_white_space(std::string_view s);

std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Splits at runs of white space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view s);
// Splits at every occurrence of `sep`; empty pieces are kept.
std::vector<std::string_view> split(std::string_view s, std::string_view sep);
// Splits at the first occurrence of `sep`.
std::optional<std::pair<std::string_view, std::string_view>> split_once(std::string_view s,
                                                                        std::string_view sep);

std::string join(std::span<const std::string_view> words, std::string_view sep = " ");
std::string join(std::span<const std::string> words, std::string_view sep = " ");

// Removes `pat` from the start (end) as many times as it occurs there.
std::string_view trim_start_matches(std::string_view s, std::string_view pat);
std::string_view trim_end_matches(std::string_view s, std::string_view pat);

inline bool contains(std::string_view s, std::string_view pat) {
    return s.find(pat) != std::string_view::npos;
}

// Full Unicode lower-casing (multi-character mappings and the final sigma).
std::string to_lower(std::string_view s);

// A lower-cased copy that remembers, for each of its bytes, where the
// character it came from starts in the source, so that a match found in the
// lower-cased text can be located in the text as written.
struct Lowered {
    std::string lower;
    std::vector<std::size_t> origin;  // origin.size() == lower.size() + 1

    std::size_t source_offset(std::size_t lower_pos) const { return origin[lower_pos]; }
    // True when `lower_pos` is the first byte produced by a source character
    // (or the end), so a match starting or ending there is whole characters.
    bool at_boundary(std::size_t lower_pos) const {
        return lower_pos == 0 || lower_pos == lower.size() || origin[lower_pos] != origin[lower_pos - 1];
    }
};
Lowered lower_with_origin(std::string_view s);

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
inline bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool is_ascii_alpha(char c) { return is_ascii_lower(c) || is_ascii_upper(c); }
inline bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline bool is_ascii_punct(char c) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}
inline char ascii_upper(char c) { return is_ascii_lower(c) ? static_cast<char>(c - 32) : c; }
inline char ascii_lower(char c) { return is_ascii_upper(c) ? static_cast<char>(c + 32) : c; }
std::string ascii_upper(std::string_view s);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Decimal digits of a value, with "-" when negative.
std::string to_decimal(i128 value);
// Parses ASCII digits (leading zeros allowed); nothing when empty, not all
// digits, or above the largest signed 128-bit value.
std::optional<i128> parse_decimal(std::string_view digits);
// The value when it fits a signed 64-bit integer.
std::optional<std::int64_t> to_i64(i128 value);

}  // namespace text
}  // namespace textnorm
