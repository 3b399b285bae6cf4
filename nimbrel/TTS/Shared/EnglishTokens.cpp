/*
 * Cuts text at ASCII whitespace into tokens held as byte offsets, and answers questions about
 * single words: a numeral's value, an ordinal's suffix, a unit's singular, a street's kind.
 * TokenizedText runs the cutter once, in its constructor; its members then work by token index on
 * that list and on a view of the text, so the text must outlive the reader. The free functions
 * keep no state but constant word tables.
 */
#include "nimbrel/TTS/Shared/EnglishTokens.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <utility>

namespace nimbrel::englishTokens {

// Offsets are bytes into `text`: begin and end span the whole token, coreBegin and coreEnd what is
// left without its outer marks. For `("Dr.` the core is "Dr", two bytes in and one short of the
// end.
std::vector<Token> tokenize(std::string_view text) {
    static constexpr std::string_view blanks = " \t\r\n\f\v";
    static constexpr std::string_view leading = "([\"'";
    static constexpr std::string_view trailing = ".,;:!?)]\"'";
    std::vector<Token> tokens;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t begin = text.find_first_not_of(blanks, at);
        if (begin == std::string_view::npos) break;
        // The last token has no blank after it: npos is cut down to the text's size.
        const std::size_t end = std::min(text.find_first_of(blanks, begin), text.size());
        Token token{begin, end, begin, end};
        // Typographic quotes and guillemets are marks as the plain ones are:
        // "“Rocky II”" holds the name and the numeral.
        static constexpr std::array<std::string_view, 3> kOpening{"\xE2\x80\x9C", "\xE2\x80\x98", "\xC2\xAB"};
        static constexpr std::array<std::string_view, 3> kClosing{"\xE2\x80\x9D", "\xE2\x80\x99", "\xC2\xBB"};
        // Marks nest in any order, so each pass takes one off and starts again until none matches.
        // The bound on coreEnd stops a token made of marks alone from running into the next.
        for (bool stripped = true; stripped && token.coreBegin < token.coreEnd;) {
            stripped = false;
            if (leading.find(text[token.coreBegin]) != std::string_view::npos) {
                ++token.coreBegin;
                stripped = true;
                continue;
            }
            for (const std::string_view mark : kOpening) {
                if (text.substr(token.coreBegin, token.coreEnd - token.coreBegin).starts_with(mark)) {
                    token.coreBegin += mark.size();
                    stripped = true;
                    break;
                }
            }
        }
        // The leading marks went first, so a lone plain quote is already an empty core at the
        // token's end and this loop does not run.
        for (bool stripped = true; stripped && token.coreEnd > token.coreBegin;) {
            stripped = false;
            if (trailing.find(text[token.coreEnd - 1]) != std::string_view::npos) {
                --token.coreEnd;
                stripped = true;
                continue;
            }
            for (const std::string_view mark : kClosing) {
                // The view starts at coreBegin, so a closing mark cannot match bytes already taken
                // as opening ones.
                if (text.substr(token.coreBegin, token.coreEnd - token.coreBegin).ends_with(mark)) {
                    token.coreEnd -= mark.size();
                    stripped = true;
                    break;
                }
            }
        }
        // A token of marks alone ("...") is kept with an empty core, so readers must test for
        // empty before looking at a core's first letter.
        tokens.push_back(token);
        at = end;
    }
    return tokens;
}

bool isStreetKind(std::string_view word) {
    static constexpr std::array<std::string_view, 18> kinds{"st",   "street",    "ave", "avenue", "rd",   "road",
                                                            "blvd", "boulevard", "dr",  "drive",  "ln",   "lane",
                                                            "way",  "pl",        "ct",  "court",  "pkwy", "parkway"};
    std::string folded(word);
    for (char& ch : folded) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    return std::find(kinds.begin(), kinds.end(), folded) != kinds.end();
}

// The match is exact and keeps case: "the" and "THE" do not count.
bool opensSentence(std::string_view word) {
    static constexpr std::array<std::string_view, 28> kOpeners{
        "The",  "Then", "It",  "We",   "I",    "He",   "She",  "They", "You", "This", "That", "There", "A",  "An",
        "In",   "On",   "At",  "But",  "And",  "So",   "If",   "When", "Our", "My",   "His",  "Her",   "Its", "Their"};
    return std::find(kOpeners.begin(), kOpeners.end(), word) != kOpeners.end();
}

namespace {

// Words that follow a measure without it being said before a noun: "10 ft
// tall", "2 lb of flour", "40 min away".
constexpr std::string_view kAfterMeasures[]{
    "of",    "or",     "and",   "to",     "in",    "on",      "at",     "from",    "for",   "per",
    "each",  "is",     "are",   "was",    "were",   "be",    "long",    "tall",   "wide",    "high",  "deep",
    "thick", "away",   "apart", "ago",    "old",    "later", "off",     "up",     "down",    "under", "over",
    "more",  "less",   "too",   "than",   "as",     "into",  "with",    "without", "before", "after", "across",
    "left",  "remaining", "total", "ahead", "back", "then",  "now",     "but",    "if",      "when",  "which",
    "that",  "so",     "behind", "round"};

// Words ending in s that are no plural noun.
constexpr std::string_view kNotPlurals[]{"is",   "was",  "has",  "does", "this",   "its",    "his",
                                         "hers", "plus", "less", "thus", "across", "unless", "yes"};

// False for an empty word and for one with a digit, hyphen, apostrophe or accented letter.
bool lowerWord(std::string_view w) {
    return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

std::string singularUnit(std::string words) {
    std::size_t end = words.find(" per ");
    if (end == std::string::npos) end = words.size();
    // The unit is the last word before " per ", or of the whole text: in "fifty kilometers per
    // hour" the search back from " per " finds the blank at 5, and the "s" at 15 goes. The test
    // for 0 keeps end - 1 from wrapping round.
    const std::size_t start = words.rfind(' ', end == 0 ? 0 : end - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    const std::string_view word = std::string_view(words).substr(from, end - from);
    if (word == "feet") return words.replace(from, 4, "foot");
    if (word.ends_with("ches") || word.ends_with("shes")) return words.erase(end - 2, 2);
    // Words in "ss" and words of one or two letters stay as they are.
    if (word.size() > 2 && word.ends_with('s') && !word.ends_with("ss")) return words.erase(end - 1, 1);
    return words;
}

bool TokenizedText::measureBeforeNoun(std::size_t unit, bool ofTime, bool numberInUnit) const {
    if (unit < 1 || !has(unit + 1)) return false;
    const Token& u = tokens_[unit];
    // Only a single full stop may stand after the unit; a comma or a second mark parts it from the
    // noun.
    if (u.end - u.coreEnd > 1 || (u.end != u.coreEnd && text_[u.coreEnd] != '.')) return false;
    const Token& n = tokens_[unit + 1];
    if (n.coreBegin != n.begin) return false;
    const std::string_view next = core(unit + 1);
    // "a 128MB USB key", "a 2 TB SSD": a noun may open with capitals; that
    // holds after an article only.
    const bool capitals = next.size() >= 2 && next.size() <= 5 &&
                          std::all_of(next.begin(), next.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if ((!lowerWord(next) && !capitals) ||
        std::find(std::begin(kAfterMeasures), std::end(kAfterMeasures), next) != std::end(kAfterMeasures)) {
        return false;
    }
    // The number is token unit - 1, or the unit is glued to it ("5ft").
    const std::size_t number =
        numberInUnit || core(unit).empty() || (core(unit).front() >= '0' && core(unit).front() <= '9') ? unit : unit - 1;
    // After "the" a verb may follow the measure: "the 2 hrs passed".
    const bool verbLike = next.ends_with("ed") || next.ends_with("ly");
    // An article counts only with no mark after it.
    const auto article = [&](std::size_t k) {
        const std::string_view w = core(k);
        return bare(k) && (w == "a" || w == "an" || w == "A" || w == "An" ||
                           ((w == "the" || w == "The") && !verbLike));
    };
    if (number >= 1 && article(number - 1)) return true;
    // The second side of a size: "a 3 ft x 4 ft rug", "a 3ft by 4ft rug".
    if (number >= 3 && (core(number - 1) == "x" || core(number - 1) == "by" || core(number - 1) == "\xC3\x97")) {
        // In "a 3 ft x 4 ft rug" the second number is token 4, so `first` lands on "ft" at 2,
        // steps back to "3" at 1, and the article is token 0. In "a 3ft by 4ft rug" it lands on
        // "3ft", which opens with a digit, and stays. As `number` is at least 3, the step back
        // cannot pass 0.
        std::size_t first = number - 2;
        if (!core(first).empty() && (core(first).front() < '0' || core(first).front() > '9')) --first;
        if (first >= 1 && article(first - 1)) return true;
    }
    // With no article, only a unit of time before a likely plural passes: "terms" does, "bonus"
    // and "this" do not.
    return ofTime && !capitals && next.size() >= 4 && next.ends_with('s') && !next.ends_with("ss") && !next.ends_with("us") &&
           !next.ends_with("is") && std::find(std::begin(kNotPlurals), std::end(kNotPlurals), next) == std::end(kNotPlurals);
}

// `digits` must hold at least one digit. The tens digit decides first: "112" gives "th", "22"
// gives "nd".
std::string_view ordinalSuffix(std::string_view digits) {
    const int last = digits.back() - '0';
    const int tens = digits.size() >= 2 ? digits[digits.size() - 2] - '0' : 0;
    if (tens == 1) return "th";
    switch (last) {
        case 1: return "st";
        case 2: return "nd";
        case 3: return "rd";
        default: return "th";
    }
}

std::optional<int> romanValue(std::string_view numeral) {
    static constexpr std::array<std::pair<int, std::string_view>, 13> kParts{{
        {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
        {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"},
    }};
    // The longest numeral up to 3999 is MMMDCCCLXXXVIII (3888), 15 letters.
    if (numeral.empty() || numeral.size() > 15) return std::nullopt;
    std::string upper(numeral);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // Read greedily, then accept only the numeral's one canonical spelling:
    // "IIII", "VX" or "IC" are not numbers.
    int value = 0;
    std::string_view rest = upper;
    for (const auto& [amount, letters] : kParts) {
        int repeats = 0;
        while (rest.starts_with(letters)) {
            rest.remove_prefix(letters.size());
            value += amount;
            // A pair such as "IX" may stand once, a single letter three times in a row.
            if (++repeats > 3 || (letters.size() == 2 && repeats > 1)) return std::nullopt;
        }
    }
    if (!rest.empty() || value < 1 || value > 3999) return std::nullopt;
    std::string canonical;
    // The greedy pass still lets some wrong spellings through: "IXI" adds up to 9 + 1 = 10.
    // Writing 10 back gives "X", which differs, so it is refused; "XIV" gives 14 and comes back
    // the same.
    for (int left = value; const auto& [amount, letters] : kParts) {
        while (left >= amount) {
            canonical += letters;
            left -= amount;
        }
    }
    if (canonical != upper) return std::nullopt;
    return value;
}

}  // namespace nimbrel::englishTokens
