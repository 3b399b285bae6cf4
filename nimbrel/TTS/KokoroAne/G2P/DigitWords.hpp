#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the French and Spanish front ends share when they read digits: the
// scaffold of whole numbers, digit strings, decimal fractions, clock times and
// codes, given a language's number words. The rules that differ (which marks
// are decimal, how a time is said) stay with each language.
namespace nimbrel::digitWords {

// Whether the hyphen at raw[r] joins two numbers into a range ("10-20",
// "3e-9e"): `number` gives a token's value and kind (cardinal or ordinal) or
// nothing; both of one kind, the first the smaller, no blank around the
// hyphen, and no piece of a longer code (a date, a telephone number): none of
// `joins` glued before the first number or between the second and a digit,
// no second hyphen after it.
template <typename Token, typename Number>
bool hyphenJoinsRange(const std::vector<Token>& raw, std::size_t r, Number&& number,
                      std::initializer_list<std::string_view> joins) {
    if (r == 0 || r + 1 >= raw.size() || raw[r].spaceBefore || raw[r + 1].spaceBefore) return false;
    const auto from = number(raw[r - 1].text);
    const auto to = number(raw[r + 1].text);
    if (!from || !to || from->second != to->second || from->first >= to->first) return false;
    const auto joined = [&](const Token& t) {
        for (const std::string_view j : joins)
            if (t.text == j) return true;
        return false;
    };
    if (r >= 2 && joined(raw[r - 2]) && !raw[r - 1].spaceBefore) return false;
    if (r + 3 < raw.size() && joined(raw[r + 2]) && !raw[r + 2].spaceBefore && !raw[r + 3].spaceBefore &&
        !raw[r + 3].text.empty() && raw[r + 3].text[0] >= '0' && raw[r + 3].text[0] <= '9')
        return false;
    return !(r + 2 < raw.size() && raw[r + 2].text == "-" && !raw[r + 2].spaceBefore);
}

// The word before the mark at raw[r] is a lone letter standing for a
// number ("n-1", "N-1": less one): a lower-case letter, or N, K or X, not
// glued to a word before it; other capitals name a thing ("B-52", "A-1").
template <typename Token>
bool letterForNumberBefore(const std::vector<Token>& raw, std::size_t r) {
    if (r == 0) return false;
    const Token& letter = raw[r - 1];
    if (!letter.isWord || letter.text.size() != 1) return false;
    const char c = letter.text[0];
    return ((c >= 'a' && c <= 'z') || c == 'N' || c == 'K' || c == 'X') &&
           (r < 2 || letter.spaceBefore || !raw[r - 2].isWord);
}

// The letter at raw[r] is joined by a point or a hyphen to digits ("X.509",
// "V-2"): a code's letter, not a Roman numeral.
template <typename Token>
bool letterOfCode(const std::vector<Token>& raw, std::size_t r) {
    if (r + 2 >= raw.size()) return false;
    const Token& mark = raw[r + 1];
    const Token& digits = raw[r + 2];
    return !mark.spaceBefore && (mark.text == "." || mark.text == "-") && !digits.spaceBefore && digits.isWord &&
           std::any_of(digits.text.begin(), digits.text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Piece {
    std::string text;
    bool spelled = false;  // letters to spell one by one
};

// A language's number words: the names of the ten digits and its cardinal.
struct NumberWords {
    const std::string_view* digitNames;  // "0".."9"
    std::string (*cardinal)(std::uint64_t n);
};

bool isAsciiDigit(char c);
bool allAsciiDigits(std::string_view s);
bool isDigitCharacter(std::string_view character);
// How many digit characters start at `k`.
std::size_t digitsFrom(const std::vector<std::string_view>& chars, std::size_t k);

// Which marks between two digits keep them in one number word, besides the
// spaces between groups of three.
struct NumberMarks {
    // Takes "." or ","; `decimal` tells whether a decimal mark came before and
    // is set when this one is.
    bool (*takesMark)(std::string_view mark, bool& decimal);
    bool timeAfterDecimal;  // the colon of a clock time may follow a decimal mark
};
// The end of the word starting at `i`: letters and digits, with what binds
// digits into one number: the language's marks, the colon of a clock time,
// the spaces between groups of three.
std::size_t wordEnd(const std::vector<std::string_view>& chars, std::size_t i, const NumberMarks& marks);

// The token without its whitespace (thousands grouped with spaces).
std::string withoutWhitespace(std::string_view token);
// Words split at spaces.
std::vector<Piece> spokenWords(const std::string& text);
void append(std::vector<Piece>& out, std::vector<Piece> more);

std::vector<Piece> digitByDigit(std::string_view digits, const NumberWords& words);
// A leading zero or too many digits for the number names: a string of digits.
std::vector<Piece> wholeNumber(std::string_view digits, const NumberWords& words);
// The digits after a decimal mark: a number up to three digits, else digit by digit.
std::vector<Piece> decimalFraction(std::string_view digits, const NumberWords& words);

// "14h30", "14h", "14:30": hours up to 24 and minutes up to 59.
struct ClockTime {
    unsigned hours = 0;
    unsigned minutes = 0;
};
std::optional<ClockTime> clockTime(std::string_view token);

// A code: a leading number said whole ("7B", "3D"), then letters spelled and
// digits said one by one ("mp3", "IPv6"); other marks are dropped.
std::vector<Piece> codeReading(std::string_view token, const NumberWords& words);

}  // namespace nimbrel::digitWords
