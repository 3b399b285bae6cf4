/*
 * Reads codes made of letters, digits, symbols, "-" and "/". parse first checks every character
 * and sets aside spans that are better left alone or read as a rate, then cuts the text at the
 * dashes and slashes. Each piece goes through render_segment, which appends to one shared output
 * string, with the separators copied between the pieces as written.
 */
#include "tn/en/serial.hpp"

#include <array>
#include <utility>

#include "tn/en/mod.hpp"

namespace textnorm::tn::en::serial {
namespace {

constexpr std::array<std::pair<char32_t, std::string_view>, 12> SYMBOL_WORDS = {{
    {U'#', "hash"},     {U'$', "dollar"}, {U'%', "percent"}, {U'&', "and"},
    {U'*', "asterisk"}, {U'+', "plus"},   {U'=', "equals"},  {U'@', "at"},
    {U'\u00A3', "pound"}, {U'\u00A5', "yen"}, {U'\u20A9', "won"}, {U'\u20AC', "euro"},
}};

// An empty result means the character has no reading.
std::string_view symbol_word(char32_t c) {
    for (const auto& [symbol, word] : SYMBOL_WORDS) {
        if (symbol == c) return word;
    }
    return {};
}

void append_piece(std::string& out, std::string_view piece) {
    // Pieces are set apart by a space, except at the start or right after a copied separator:
    // "AB-12" gives "AB-twelve".
    if (!out.empty() && out.back() != '-' && out.back() != '/') out.push_back(' ');
    out.append(piece);
}

bool has_letter(std::string_view text) {
    for (char c : text) {
        if (util::is_letter(c)) return true;
    }
    return false;
}

// A run of digits inside a segment, as a number or digit by digit.
std::optional<std::string> read_digit_run(std::string_view run, bool segment_has_letter) {
    // Without letters, up to four digits with no leading zero form a number. Beside letters, the
    // run must have at most two digits or be one digit followed by zeros: "A100" ends in "one
    // hundred", but "ABC123" in "one two three". The run must not be empty, because its first
    // character is read.
    bool as_number = false;
    if (!segment_has_letter) {
        as_number = run.size() <= 4 && run.front() != '0';
    } else if (run.front() != '0') {
        as_number = run.size() <= 2 || run.find_first_not_of('0', 1) == std::string_view::npos;
    }
    if (!as_number) return spell_digits(run);
    const auto value = util::parse_i64(run);
    if (!value) return std::nullopt;
    return number_to_words(*value);
}

}  // namespace

// On false, `out` may already hold the pieces read before the failure, so the caller has to
// discard it.
bool render_segment(std::string_view segment, std::string& out) {
    const bool letters = has_letter(segment);
    std::size_t i = 0;
    while (i < segment.size()) {
        const char c = segment[i];
        if (util::is_letter(c) || util::is_digit(c)) {
            const bool digit = util::is_digit(c);
            std::size_t end = i;
            // Takes the longest run of one kind, so "A1B" splits into three pieces.
            while (end < segment.size() &&
                   (digit ? util::is_digit(segment[end]) : util::is_letter(segment[end]))) {
                ++end;
            }
            const std::string_view run = segment.substr(i, end - i);
            if (digit) {
                const auto words = read_digit_run(run, letters);
                if (!words) return false;
                append_piece(out, *words);
            } else {
                append_piece(out, run);
            }
            i = end;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = util::decode_utf8(segment, i, cp);
        const std::string_view word = len == 0 ? std::string_view() : symbol_word(cp);
        // An empty word covers both bytes that do not decode and symbols without a reading. Past
        // this point len is above zero, so the loop moves on.
        if (word.empty()) return false;
        append_piece(out, word);
        i += len;
    }
    return true;
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view text = util::trim(span);
    if (text.empty()) return std::nullopt;

    std::size_t characters = 0;
    bool has_digit = false;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = util::decode_utf8(text, i, cp);
        if (len == 0) return std::nullopt;
        const bool ascii_ok = len == 1 && (util::is_alnum(text[i]) || cp == U'-' || cp == U'/');
        if (!ascii_ok && symbol_word(cp).empty()) return std::nullopt;
        has_digit = has_digit || (len == 1 && util::is_digit(text[i]));
        ++characters;
        i += len;
    }
    if (!has_digit) return std::nullopt;

    // "A1", "F1", "PS2": names, not codes.
    if (characters >= 2) {
        const char last = text.back();
        bool capitals = true;
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (!util::is_upper(text[i])) capitals = false;
        }
        if (capitals && (last == '0' || last == '1' || last == '2')) return std::nullopt;
    }

    // "60/s" gives "sixty per S".
    if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        const std::string_view before = text.substr(0, slash);
        const std::string_view after = text.substr(slash + 1);
        if (util::all_digits(before) && after.size() == 1 && util::is_letter(after[0])) {
            const auto value = util::parse_i64(before);
            if (!value) return std::nullopt;
            return number_to_words(*value) + " per " + util::to_upper(after);
        }
    }

    std::string out;
    std::size_t start = 0;
    // Scanning bytes is enough, since "-" and "/" never occur inside a multi-byte UTF-8 character.
    // Two separators in a row give an empty segment, which adds nothing.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '-' && text[i] != '/') continue;
        if (!render_segment(text.substr(start, i - start), out)) return std::nullopt;
        out.push_back(text[i]);
        start = i + 1;
    }
    if (!render_segment(text.substr(start), out)) return std::nullopt;
    if (out == text) return std::nullopt;
    return out;
}

}  // namespace textnorm::tn::en::serial
