#pragma once

// Small text helpers shared by the written-to-spoken English classes.
// Everything here is byte-oriented except white space, which follows the
// Unicode White_Space property and decodes UTF-8 (invalid bytes are never
// white space).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm::tn::en {

__extension__ using u128 = unsigned __int128;

namespace util {

// Decodes one UTF-8 sequence at `pos`; returns its length, or 0 when the bytes
// there are not a valid, shortest-form sequence.
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& out);

bool is_white_space(char32_t c);
bool contains_white_space(std::string_view text);

std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// Splits at runs of white space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);
// Splits at every occurrence of `sep` (empty pieces kept).
std::vector<std::string_view> split(std::string_view text, char sep);

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
inline bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool is_letter(char c) { return is_lower(c) || is_upper(c); }
inline bool is_alnum(char c) { return is_letter(c) || is_digit(c); }

bool all_digits(std::string_view text);   // non-empty, ASCII digits only
bool all_letters(std::string_view text);  // non-empty, ASCII letters only

std::string to_lower(std::string_view text);  // ASCII only
std::string to_upper(std::string_view text);  // ASCII only
bool equals_ignore_case(std::string_view a, std::string_view b);  // ASCII only

std::string remove_char(std::string_view text, char c);
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Strict readers: ASCII digits only (the signed one takes an optional sign),
// no white space, nothing on overflow.
std::optional<std::uint32_t> parse_u32(std::string_view digits);
std::optional<std::uint64_t> parse_u64(std::string_view digits);
std::optional<u128> parse_u128(std::string_view digits);
std::optional<std::int64_t> parse_i64(std::string_view digits);  // no sign
std::optional<std::int64_t> parse_signed_i64(std::string_view text);  // "+" or "-" allowed
std::optional<std::uint32_t> parse_plus_u32(std::string_view text);   // optional "+"

}  // namespace util
}  // namespace textnorm::tn::en
