/*
 * Provides the text primitives: UTF-8 decoding and encoding, trimming and splitting at Unicode
 * white space, case conversion, and checked decimal conversion in 128 bits. decode_strict
 * validates a single character; decode builds on it and always moves forward, which lets the
 * scanning loops end on malformed input. Case conversion looks characters up in sorted tables and
 * can record where each output byte came from. Functions that return string views point into the
 * caller's text, which has to outlive them.
 */
#include "text.hpp"

#include <algorithm>

#include "unicode_case_tables.hpp"

namespace textnorm::text {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
__extension__ using u128 = unsigned __int128;


// The ranges have to be sorted and must not overlap. upper_bound finds the first range starting
// after c, so only the one before it can hold c. With ranges 65-90 and 97-122, the value 95 leads
// back to the first and fails against 90.
bool in_ranges(const tables::CodeRange* ranges, std::size_t size, char32_t c) {
    const auto* end = ranges + size;
    const auto* it = std::upper_bound(ranges, end, static_cast<std::uint32_t>(c),
                                      [](std::uint32_t v, const tables::CodeRange& r) { return v < r.first; });
    // c lies before the first range, and stepping back would leave the array.
    if (it == ranges) return false;
    --it;
    return c <= it->last;
}

bool is_cased(char32_t c) { return in_ranges(tables::CASED, tables::CASED_SIZE, c); }
bool is_case_ignorable(char32_t c) { return in_ranges(tables::CASE_IGNORABLE, tables::CASE_IGNORABLE_SIZE, c); }

// Appends the lower case of `c` (other than capital sigma).
void append_lower(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        return;
    }
    // These entries come before the runs because they can lower one character to several. Zeros
    // fill the unused places and are skipped.
    for (std::size_t i = 0; i < tables::LOWER_SPECIAL_SIZE; ++i) {
        if (tables::LOWER_SPECIAL[i].code == c) {
            for (std::uint32_t low : tables::LOWER_SPECIAL[i].lower) {
                if (low != 0) append_utf8(out, low);
            }
            return;
        }
    }
    const auto* begin = tables::LOWER_RUNS;
    const auto* end = begin + tables::LOWER_RUNS_SIZE;
    const auto* it = std::upper_bound(begin, end, static_cast<std::uint32_t>(c),
                                      [](std::uint32_t v, const tables::LowerRun& r) { return v < r.first; });
    if (it != begin) {
        --it;
        // A run covers every stride-th code point. With first 0x100, stride 2 and delta 1, 0x102
        // becomes 0x103, while 0x101 does not match and is kept unchanged.
        if (c <= it->last && (c - it->first) % it->stride == 0) {
            // The sum is done in a signed 64-bit type because delta can be negative.
            append_utf8(out, static_cast<char32_t>(static_cast<std::int64_t>(c) + it->delta));
            return;
        }
    }
    append_utf8(out, c);
}

// The byte offset is kept so that a stray byte can be copied from the source and each output byte
// traced back to it.
struct Decoded {
    char32_t c;
    std::size_t offset;
};

// Capital sigma lower-cases to the final form at the end of a word: after a
// cased letter and not before one, case-ignorable characters skipped.
bool is_final_sigma(const std::vector<Decoded>& chars, std::size_t index) {
    bool before = false;
    // The nearest character to the left that is not ignorable settles the question, so the loop
    // stops there.
    for (std::size_t i = index; i > 0; --i) {
        const char32_t c = chars[i - 1].c;
        if (is_case_ignorable(c)) continue;
        before = is_cased(c);
        break;
    }
    if (!before) return false;
    for (std::size_t i = index + 1; i < chars.size(); ++i) {
        const char32_t c = chars[i].c;
        if (is_case_ignorable(c)) continue;
        return !is_cased(c);
    }
    // Only ignorable characters, or none, follow, so the word ends here.
    return true;
}

// When origin is given, it gets one source offset per output byte plus a last entry for the end of
// the text. Both out and origin have to be empty on entry, since the non-ASCII path appends to
// them.
void lower_into(std::string_view s, std::string& out, std::vector<std::size_t>* origin) {
    const bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    out.reserve(s.size());
    if (ascii) {
        out.assign(s);
        for (char& c : out) c = ascii_lower(c);
        if (origin) {
            origin->resize(s.size() + 1);
            // ASCII keeps its length, so the map is the identity; the bound includes s.size() for
            // the end entry.
            for (std::size_t i = 0; i <= s.size(); ++i) (*origin)[i] = i;
        }
        return;
    }
    // The whole text is decoded first because the sigma rule looks at characters on both sides.
    std::vector<Decoded> chars;
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t start = pos;
        const char32_t c = decode(s, pos);
        chars.push_back({c, start});
    }
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::size_t before = out.size();
        const char32_t c = chars[i].c;
        if (c == 0x3A3) {
            append_utf8(out, is_final_sigma(chars, i) ? 0x3C2 : 0x3C3);
        } else if (c == REPLACEMENT && s.substr(chars[i].offset, 3) != "\xEF\xBF\xBD") {
            // decode gives REPLACEMENT both for a malformed byte and for a real U+FFFD. Comparing
            // the source bytes tells them apart, and a real one goes on to append_lower.
            out.push_back(s[chars[i].offset]);  // keep a stray byte as it was
        } else {
            append_lower(out, c);
        }
        // All bytes of a lowered character map to the start of its source character, even if the
        // length changed.
        if (origin) origin->insert(origin->end(), out.size() - before, chars[i].offset);
    }
    if (origin) origin->push_back(s.size());
}

}  // namespace

// Returns the length of the character at pos, or 0 if it is malformed, in which case out is left
// alone. pos has to be below s.size(), because the first byte is read without a check.
std::size_t decode_strict(std::string_view s, std::size_t pos, char32_t& out) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The high bits of the first byte give the length, and min is the smallest value that needs
    // that length.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // This has to come before the loop, which reads the following bytes without a further check.
    if (pos + len > s.size()) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return 0;
        // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, such as C0 AF giving 0x2F below 0x80, values beyond Unicode, and
    // surrogates, such as ED A0 80 giving 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return len;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        char32_t c = 0;
        const std::size_t len = decode_strict(s, pos, c);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

// A malformed character uses up just one byte, so the next call can pick up a valid one right
// after it. pos has to be below s.size().
char32_t decode(std::string_view s, std::size_t& pos) {
    char32_t c = 0;
    const std::size_t len = decode_strict(s, pos, c);
    if (len == 0) {
        ++pos;
        return REPLACEMENT;
    }
    pos += len;
    return c;
}

// The caller has to pass a valid code point; the value is encoded by size alone.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool is_white_space(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_uppercase(char32_t c) { return in_ranges(tables::UPPERCASE, tables::UPPERCASE_SIZE, c); }

bool contains_white_space(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        if (is_white_space(decode(s, pos))) return true;
    }
    return false;
}

std::string_view trim_start(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        // Decoding moves a trial position, so pos passes a character only once it is known to be
        // white space.
        std::size_t next = pos;
        if (!is_white_space(decode(s, next))) break;
        pos = next;
    }
    return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        // The decoded character has to end exactly at end; otherwise the last bytes are malformed
        // and stay. For "42" followed by a lone A0, the step back lands on the 2, which ends one
        // byte early, so trimming stops.
        std::size_t pos = start;
        const char32_t c = decode(s, pos);
        if (pos != end || !is_white_space(c)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// npos in start means that no word is open. Runs of white space therefore give no empty words.
std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t here = pos;
        const bool space = is_white_space(decode(s, pos));
        if (space && start != std::string_view::npos) {
            words.push_back(s.substr(start, here - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = here;
        }
    }
    // A word that reaches the end of the text has no space after it to close it.
    if (start != std::string_view::npos) words.push_back(s.substr(start));
    return words;
}

// Empty pieces are kept: "a,,b" gives three parts, and an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = s.find(sep, start);
        // An empty separator would match without moving start and loop forever, so the text is
        // returned whole.
        if (at == std::string_view::npos || sep.empty()) break;
        parts.push_back(s.substr(start, at - start));
        start = at + sep.size();
    }
    parts.push_back(s.substr(start));
    return parts;
}

// Cuts at the first match only, so "a-b-c" at "-" gives "a" and "b-c".
std::optional<std::pair<std::string_view, std::string_view>> split_once(std::string_view s, std::string_view sep) {
    const std::size_t at = s.find(sep);
    if (at == std::string_view::npos) return std::nullopt;
    return std::make_pair(s.substr(0, at), s.substr(at + sep.size()));
}

std::string join(std::span<const std::string_view> words, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += sep;
        out += words[i];
    }
    return out;
}

std::string join(std::span<const std::string> words, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += sep;
        out += words[i];
    }
    return out;
}

std::string_view trim_start_matches(std::string_view s, std::string_view pat) {
    // Every text starts with the empty pattern, so without this test the loop would not end.
    if (pat.empty()) return s;
    while (s.starts_with(pat)) s.remove_prefix(pat.size());
    return s;
}

std::string_view trim_end_matches(std::string_view s, std::string_view pat) {
    if (pat.empty()) return s;
    while (s.ends_with(pat)) s.remove_suffix(pat.size());
    return s;
}

std::string to_lower(std::string_view s) {
    std::string out;
    lower_into(s, out, nullptr);
    return out;
}

// The origin list is one entry longer than the lowered text, so an end position can be mapped back
// as well.
Lowered lower_with_origin(std::string_view s) {
    Lowered result;
    lower_into(s, result.lower, &result.origin);
    return result;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

std::string to_decimal(i128 value) {
    // The digit loop produces nothing for zero.
    if (value == 0) return "0";
    const bool negative = value < 0;
    // The negation is done unsigned because the lowest value, minus 2 to the power 127, has no
    // positive counterpart in i128.
    u128 magnitude = negative ? u128{0} - static_cast<u128>(value) : static_cast<u128>(value);
    std::string digits;
    while (magnitude > 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    }
    // Digits are collected from the last to the first, so the sign goes on the end before
    // reversing: -42 is built as "24-".
    if (negative) digits.push_back('-');
    std::reverse(digits.begin(), digits.end());
    return digits;
}

// Accepts digits alone, without sign, comma or space. Leading zeros are allowed, and a value too
// large for i128 gives nullopt instead of wrapping.
std::optional<i128> parse_decimal(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    i128 value = 0;
    for (char c : digits) {
        if (!is_ascii_digit(c)) return std::nullopt;
        if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
        if (__builtin_add_overflow(value, c - '0', &value)) return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> to_i64(i128 value) {
    // The range is tested in 128 bits, before the cast could cut off high bits.
    if (value < INT64_MIN || value > INT64_MAX) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

}  // namespace textnorm::text
