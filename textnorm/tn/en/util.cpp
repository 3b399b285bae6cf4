/*
 * Supplies the low-level text steps: trimming, splitting, ASCII case changes, replacing, joining
 * and reading numbers. White space is found by decoding one UTF-8 sequence at a time, while the
 * other helpers compare single bytes. The number readers share one pattern: check that the text is
 * all digits, then build the value with an overflow test before each step, and the signed readers
 * narrow a 64-bit result. The trimmed and split views point into the caller's buffer, so that
 * buffer must outlive them.
 */
#include "tn/en/util.hpp"

#include "text.hpp"

#include <limits>

namespace textnorm::tn::en::util {

// A position at or past the end gives 0 and leaves `out` untouched, so callers can treat the end
// and an invalid byte alike.
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& out) {
    return pos < text.size() ? textnorm::text::decode_strict(text, pos, out) : 0;
}

bool is_white_space(char32_t c) { return textnorm::text::is_white_space(c); }

bool contains_white_space(std::string_view text) { return textnorm::text::contains_white_space(text); }

std::string_view trim_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        const std::size_t n = decode_utf8(text, i, c);
        if (n == 0 || !is_white_space(c)) break;
        i += n;
    }
    return text.substr(i);
}

// UTF-8 can't be decoded backwards, so each round finds where the last sequence starts, decodes it
// forwards and drops it if it is white space.
std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Step back to the start of the last sequence (at most four bytes).
        std::size_t start = end - 1;
        // Continuation bytes have the form 10xxxxxx. For a trailing U+3000 (E3 80 80) `start`
        // moves from end - 1 to end - 3 and stops at E3.
        while (start > 0 && end - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        char32_t c = 0;
        const std::size_t n = decode_utf8(text, start, c);
        // The sequence must finish exactly at `end`. With a space followed by a stray 0x80, the
        // step back lands on the space, which decodes to length 1 rather than 2, so both bytes are
        // kept.
        if (n == 0 || start + n != end || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    // npos means no piece is open; otherwise this is the offset where the current piece began.
    std::size_t start = std::string_view::npos;
    while (i < text.size()) {
        char32_t c = 0;
        std::size_t n = decode_utf8(text, i, c);
        const bool space = n != 0 && is_white_space(c);
        // An invalid byte counts as part of a piece and is stepped over singly; with a step of 0
        // the loop would never end.
        if (n == 0) n = 1;
        if (space) {
            if (start != std::string_view::npos) {
                out.push_back(text.substr(start, i - start));
                start = std::string_view::npos;
            }
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += n;
    }
    // A piece that runs to the end of the text has no white space after it to close it.
    if (start != std::string_view::npos) out.push_back(text.substr(start));
    return out;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == sep) {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // The remainder is added even when empty, so the result has at least one piece: "" gives one
    // empty piece, and "a," split at a comma gives "a" and "".
    out.push_back(text.substr(start));
    return out;
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_digit(c)) return false;
    }
    return true;
}

bool all_letters(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_letter(c)) return false;
    }
    return true;
}

std::string to_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (is_upper(c)) c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string to_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (is_lower(c)) c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
    // Equal lengths also keep `b[i]` in range below.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (is_upper(x)) x = static_cast<char>(x - 'A' + 'a');
        if (is_upper(y)) y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string remove_char(std::string_view text, char c) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch != c) out.push_back(ch);
    }
    return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // An empty pattern would match at `i` without moving it forward, so the text is returned
    // unchanged.
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t hit = text.find(from, i);
        if (hit == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, hit - i));
        out.append(to);
        // Resumes after the match in the source, so inserted text is not searched again and
        // matches don't overlap: "aaa" with "aa" replaced by "b" gives "ba".
        i = hit + from.size();
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) out.append(sep);
        out.append(parts[i]);
    }
    return out;
}

namespace {

template <typename T>
std::optional<T> parse_unsigned(std::string_view digits) {
    if (!all_digits(digits)) return std::nullopt;
    const T max = std::numeric_limits<T>::max();
    T value = 0;
    for (char c : digits) {
        const T d = static_cast<T>(c - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently. For 32 bits,
        // with value 429496729, a next digit of 5 passes (limit 429496729) and 6 fails (limit
        // 429496728). Leading zeros are harmless however many there are.
        if (value > (max - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

}  // namespace

std::optional<std::uint32_t> parse_u32(std::string_view digits) {
    return parse_unsigned<std::uint32_t>(digits);
}

std::optional<std::uint64_t> parse_u64(std::string_view digits) {
    return parse_unsigned<std::uint64_t>(digits);
}

std::optional<u128> parse_u128(std::string_view digits) {
    if (!all_digits(digits)) return std::nullopt;
    // Inverting zero sets all 128 bits, which avoids relying on numeric_limits being specialized
    // for this extension type.
    const u128 max = ~static_cast<u128>(0);
    u128 value = 0;
    for (char c : digits) {
        const auto d = static_cast<u128>(c - '0');
        if (value > (max - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

std::optional<std::int64_t> parse_i64(std::string_view digits) {
    const auto v = parse_u64(digits);
    if (!v || *v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*v);
}

std::optional<std::int64_t> parse_signed_i64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        // Just one sign is removed, so "+-5" and a lone "-" both fail in the digit check that
        // follows.
        text.remove_prefix(1);
    }
    const auto v = parse_u64(text);
    if (!v) return std::nullopt;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (*v > max + 1) return std::nullopt;
        // The magnitude 9223372036854775808 fits only as a negative number. It is returned
        // directly, since the cast and negation below need a magnitude that int64_t can hold.
        if (*v == max + 1) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(*v);
    }
    if (*v > max) return std::nullopt;
    return static_cast<std::int64_t>(*v);
}

std::optional<std::uint32_t> parse_plus_u32(std::string_view text) {
    // A minus sign is left in place and makes the read fail.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return parse_u32(text);
}

}  // namespace textnorm::tn::en::util
