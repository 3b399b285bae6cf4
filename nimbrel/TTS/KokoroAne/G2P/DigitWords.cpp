/*
 * Finds where a number-bearing word ends and turns its digits into pieces to be said, with the
 * language's own rules passed in as NumberMarks and NumberWords. wordEnd works on a list of
 * characters and settles the extent of a token; clockTime, wholeNumber, decimalFraction and
 * codeReading then read a token, or a part of one, as text. Numbers end either in spokenWords,
 * which cuts a cardinal at its spaces, or in digitByDigit. No function keeps state between calls,
 * and the digit readers rely on the caller to pass ASCII digits only.
 */
#include "nimbrel/TTS/KokoroAne/G2P/DigitWords.hpp"

#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"

namespace nimbrel::digitWords {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool allAsciiDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isAsciiDigit(c)) return false;
    return true;
}

bool isDigitCharacter(std::string_view character) { return character.size() == 1 && isAsciiDigit(character[0]); }

std::size_t digitsFrom(const std::vector<std::string_view>& chars, std::size_t k) {
    std::size_t count = 0;
    while (k + count < chars.size() && isDigitCharacter(chars[k + count])) ++count;
    return count;
}

std::size_t wordEnd(const std::vector<std::string_view>& chars, std::size_t i, const NumberMarks& marks) {
    const std::size_t n = chars.size();
    std::size_t j = i;
    bool digitsOnly = true;  // so far digits and group spaces only
    bool decimal = false;
    std::size_t group = 0;   // digits since the last mark
    std::size_t groups = 0;  // group spaces so far
    while (j < n) {
        const std::string_view c = chars[j];
        if (isDigitCharacter(c)) {
            ++group;
            ++j;
            continue;
        }
        if (kokoroText::isLetter(c)) {
            digitsOnly = false;
            ++j;
            continue;
        }
        // A mark binds only between two digits, so in "12." the point stays outside the word. If
        // the character at `i` is itself a mark, the result is `i`, an empty word, and the caller
        // has to step over it.
        if (j == i || !isDigitCharacter(chars[j - 1]) || j + 1 >= n || !isDigitCharacter(chars[j + 1])) break;
        const std::size_t after = digitsFrom(chars, j + 1);
        const bool wordFollows = j + 1 + after < n && kokoroText::isLetter(chars[j + 1 + after]);
        if ((c == "." || c == ",") && marks.takesMark(c, decimal)) {
            // one number: decimals, thousands or a version
        } else if (c == ":" && digitsOnly && groups == 0 && (marks.timeAfterDecimal || !decimal) && group <= 2 &&
                   after == 2 && !wordFollows) {
            // Ends the digits-only state, so neither a second colon nor a group space can follow a
            // time: "14:30:15" stops after "14:30".
            digitsOnly = false;
        } else if ((c == " " || c == "\u00A0" || c == "\u202F" || c == "\u2009") && digitsOnly && !decimal &&
                   (groups == 0 ? group <= 3 : group == 3) && after == 3 && !wordFollows) {
            // The first group may have one to three digits and later ones exactly three: "12 345
            // 678" is one word, but "1234 567" stops at the space.
            ++groups;
        } else {
            break;
        }
        group = 0;
        ++j;
    }
    return j;
}

std::string withoutWhitespace(std::string_view token) {
    std::string plain;
    for (std::string_view c : kokoroText::characters(token))
        if (!kokoroText::isWhitespace(c)) plain += c;
    return plain;
}

std::vector<Piece> spokenWords(const std::string& text) {
    std::vector<Piece> out;
    std::string current;
    for (char c : text) {
        if (c == ' ') {
            if (!current.empty()) out.push_back({std::move(current), false});
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) out.push_back({std::move(current), false});
    return out;
}

void append(std::vector<Piece>& out, std::vector<Piece> more) {
    for (Piece& piece : more) out.push_back(std::move(piece));
}

// Uses `c - '0'` directly as the index into the ten names, so any other character would read
// outside the table.
std::vector<Piece> digitByDigit(std::string_view digits, const NumberWords& words) {
    std::vector<Piece> out;
    for (char c : digits) out.push_back({std::string(words.digitNames[static_cast<unsigned>(c - '0')]), false});
    return out;
}

// "007" is read digit by digit, while a lone "0" goes to the cardinal. The limit of twelve digits
// keeps stoull within 64 bits; an empty string must not get here, as stoull throws on it.
std::vector<Piece> wholeNumber(std::string_view digits, const NumberWords& words) {
    if ((digits.size() > 1 && digits.front() == '0') || digits.size() > 12) return digitByDigit(digits, words);
    return spokenWords(words.cardinal(std::stoull(std::string(digits))));
}

// Needs at least one digit. "25" is said as a number; "05" and "1415" are said digit by digit,
// since a leading zero counts after the mark.
std::vector<Piece> decimalFraction(std::string_view digits, const NumberWords& words) {
    if (digits.size() > 3 || digits.front() == '0') return digitByDigit(digits, words);
    return wholeNumber(digits, words);
}

std::optional<ClockTime> clockTime(std::string_view token) {
    const std::size_t mark = token.find_first_of("h:");
    if (mark == std::string_view::npos || mark == 0 || mark > 2) return std::nullopt;
    const std::string_view hours = token.substr(0, mark);
    const std::string_view minutes = token.substr(mark + 1);
    // Minutes may be absent only after "h": "14h" gives 14 and 0, while "14:" and "14:5" are
    // refused.
    if (!allAsciiDigits(hours) || (minutes.empty() ? token[mark] != 'h' : minutes.size() != 2 || !allAsciiDigits(minutes))) {
        return std::nullopt;
    }
    const unsigned h = static_cast<unsigned>(std::stoul(std::string(hours)));
    const unsigned m = minutes.empty() ? 0 : static_cast<unsigned>(std::stoul(std::string(minutes)));
    if (h > 24 || m > 59) return std::nullopt;
    return ClockTime{h, m};
}

std::vector<Piece> codeReading(std::string_view token, const NumberWords& words) {
    std::vector<Piece> out;
    const std::vector<std::string_view> chars = kokoroText::characters(token);
    // One capital and a short number are a model's name, the number said whole
    // ("A380", "X11", "F1"), as "B-52" is.
    if (chars.size() >= 2 && chars.size() <= 4 && chars[0].size() == 1 && chars[0][0] >= 'A' && chars[0][0] <= 'Z' &&
        chars[1] != "0" && allAsciiDigits(token.substr(1))) {
        out.push_back({std::string(chars[0]), true});
        append(out, wholeNumber(token.substr(1), words));
        return out;
    }
    std::size_t k = 0;
    std::string digits;
    while (k < chars.size() && isDigitCharacter(chars[k])) digits += chars[k++];
    // Only the run at the very start is said whole: "12B34" gives twelve, the letter, then three
    // and four.
    if (!digits.empty()) out = wholeNumber(digits, words);
    while (k < chars.size()) {
        if (isDigitCharacter(chars[k])) {
            append(out, digitByDigit(chars[k], words));
            ++k;
            continue;
        }
        if (!kokoroText::isLetter(chars[k])) {  // a separator the language's forms did not take
            ++k;
            continue;
        }
        std::string letters;
        bool named = true;  // every letter has a name to spell; else the run is a word to look up
        for (; k < chars.size() && kokoroText::isLetter(chars[k]); ++k) {
            letters += chars[k];
            // A letter of more than one byte, such as "é", turns the whole run into a word to look
            // up.
            named = named && chars[k].size() == 1;
        }
        out.push_back({std::move(letters), named});
    }
    return out;
}

}  // namespace nimbrel::digitWords
