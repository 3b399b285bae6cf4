/*
 * Turns short written content such as a number, date, clock time or fraction into English words,
 * choosing a reader by a trimmed, lower-cased key. interpret is the entry point: it hands the
 * content to the reader for the key, and the readers that spell numbers meet again in
 * cardinalWords and ordinalWord. Whole numbers are read by parseInteger, whose empty result lets a
 * reader return the written text instead of guessing. The ICU formatter and the regex patterns
 * live in one table built on first use; a member that could not be built stays null, so its users
 * test for that.
 */
#include "nimbrel/TTS/SSML/SayAsInterpreter.hpp"

#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "platform/Foundation/Ascii.hpp"
#include "platform/Foundation/Utf8.hpp"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/rbnf.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace nimbrel::SayAsInterpreter {

namespace {

constexpr std::array<std::string_view, 19> ordinalWords{
    "first",     "second",     "third",      "fourth",     "fifth",     "sixth",    "seventh",
    "eighth",    "ninth",      "tenth",      "eleventh",   "twelfth",   "thirteenth",
    "fourteenth", "fifteenth", "sixteenth",  "seventeenth", "eighteenth", "nineteenth"};

constexpr std::array<std::string_view, 10> digitWords{"zero", "one", "two",   "three", "four",
                                                      "five", "six", "seven", "eight", "nine"};

// The empty entry at index 0 lets a month number index the table directly; formatDate admits only
// 1 to 12, so it is never spoken.
constexpr std::array<std::string_view, 13> monthNames{
    "",     "January", "February",  "March",   "April",    "May",     "June",
    "July", "August",  "September", "October", "November", "December"};

struct Shared {
    std::unique_ptr<icu::RuleBasedNumberFormat> spellOut;
    std::unique_ptr<icu::RegexPattern> digitPattern;
    std::unique_ptr<icu::RegexPattern> minutePattern;
    std::unique_ptr<icu::RegexPattern> secondPattern;
};

std::unique_ptr<icu::RegexPattern> compile(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, status));
    return U_SUCCESS(status) ? std::move(compiled) : nullptr;
}

// Built once; formatting and pattern matching only read them afterwards.
const Shared& shared() {
    static const Shared instance = [] {
        Shared made;
        UErrorCode status = U_ZERO_ERROR;
        auto formatter = std::make_unique<icu::RuleBasedNumberFormat>(
            icu::URBNF_SPELLOUT, icu::Locale("en_US_POSIX"), status);
        if (U_SUCCESS(status)) {
            formatter->setMaximumFractionDigits(0);
            formatter->setRoundingMode(icu::NumberFormat::kRoundDown);
            made.spellOut = std::move(formatter);
        }
        // ICU's \d also matches decimal digits of other scripts; parseInteger takes ASCII digits
        // only, so such runs are found and then refused.
        made.digitPattern = compile("\\d+");
        made.minutePattern = compile("(\\d+)'");
        made.secondPattern = compile("(\\d+)\"");
        return made;
    }();
    return instance;
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Optional sign, then ASCII digits only, within the signed 64-bit range.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate toward the negative side so the minimum value fits.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, because signed overflow is undefined. Division truncates
        // toward zero: for digit 8 the limit is -922337203685477580, from which the next step
        // lands exactly on the minimum, while for digit 9 it is -922337203685477579, so that same
        // value is refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart: 9223372036854775808 is refused here, while the
        // same digits after a minus sign are accepted.
        if (value == lowest) return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<std::int64_t> parseInteger(const icu::UnicodeString& text) { return parseInteger(toUtf8(text)); }

// Calls `visit` on each user-perceived character of `text`, ill-formed bytes
// read as U+FFFD. Characters are views into the text: a long run of digits
// costs no string per digit.
void forEachWellFormedCharacter(std::string_view text, const std::function<void(std::string_view)>& visit) {
    forEachCharacter(orvanta::platform::wellFormedUtf8(text), visit);
}

// Judges a whole cluster by its first code point. The numeric type is wider than the ASCII digits:
// it takes in characters such as "½", which parseInteger later refuses, so a cardinal "2½" comes
// back as written rather than being read as two.
bool isNumeric(std::string_view cluster) {
    if (cluster.empty()) return false;
    UChar32 c = 0;
    int32_t at = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(cluster.data()), at, static_cast<int32_t>(cluster.size()), c);
    return c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// The numeric characters of `text`, and the hyphen-minus when asked.
std::string numericCharacters(std::string_view text, bool keepHyphen) {
    std::string kept;
    kept.reserve(text.size());
    forEachWellFormedCharacter(text, [&](std::string_view cluster) {
        // Dropping everything else lets "1,234" parse as 1234 and "21st" as 21. With keepHyphen a
        // hyphen stays wherever it stands, so "-5" remains negative, and "10-20" fails to parse
        // instead of becoming 1020.
        if (isNumeric(cluster) || (keepHyphen && cluster == "-")) kept += cluster;
    });
    return kept;
}

// Spells n by ICU's spell-out rules, giving hyphenated compounds such as "twenty-one", which
// addOrdinalSuffix matches by their endings. An empty result means the formatter could not be
// built.
std::string cardinalWords(std::int64_t n) {
    const auto& formatter = shared().spellOut;
    if (!formatter) return {};
    icu::UnicodeString words;
    formatter->format(static_cast<int64_t>(n), words);
    return toUtf8(words);
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Rewrites only the end of the cardinal words: 21 turns "twenty-one" into "twenty-first", 20 turns
// "twenty" into "twentieth", and 100 matches no ending and gains "th". Expects n not to be
// negative, since a C++ remainder takes the sign of n and would miss the tables; ordinalWord's
// callers pass only unsigned digit runs or denominators of at least 1.
std::string addOrdinalSuffix(std::string words, std::int64_t n) {
    struct Ending {
        std::int64_t remainder;
        std::string_view cardinal;
        std::string_view ordinal;
    };
    static constexpr std::array<Ending, 3> teens{{{11, "eleven", "eleventh"}, {12, "twelve", "twelfth"}, {13, "thirteen", "thirteenth"}}};
    static constexpr std::array<Ending, 6> units{{{1, "one", "first"},
                                                   {2, "two", "second"},
                                                   {3, "three", "third"},
                                                   {5, "five", "fifth"},
                                                   {8, "eight", "eighth"},
                                                   {9, "nine", "ninth"}}};
    // The last two digits are tested before the last one: 112 ends in 2, but its words end in
    // "twelve", which no entry of units matches, and a plain "th" would give "twelveth".
    for (const auto& ending : teens) {
        if (n % 100 == ending.remainder && endsWith(words, ending.cardinal)) {
            words.resize(words.size() - ending.cardinal.size());
            return words.append(ending.ordinal);
        }
    }
    const std::int64_t r = n % 10;
    if (r == 0 && endsWith(words, "y")) {
        words.pop_back();
        return words.append("ieth");
    }
    for (const auto& ending : units) {
        if (r == ending.remainder && endsWith(words, ending.cardinal)) {
            words.resize(words.size() - ending.cardinal.size());
            return words.append(ending.ordinal);
        }
    }
    return words.append("th");
}

std::string ordinalWord(std::int64_t n) {
    if (n >= 1 && n <= 19) return std::string(ordinalWords[static_cast<std::size_t>(n - 1)]);
    std::string words = cardinalWords(n);
    if (words.empty()) return std::to_string(n) + "th";
    return addOrdinalSuffix(std::move(words), n);
}

// Reads a four-digit year as two pairs: 1984 gives "nineteen eighty-four", 1905 "nineteen oh five"
// and 1900 "nineteen hundred". Numbers outside 1000 to 9999 are spelled as plain cardinals.
std::string interpretYear(std::int64_t n) {
    if (n < 1000 || n > 9999) return cardinalWords(n);
    const std::int64_t hi = n / 100;
    const std::int64_t lo = n % 100;
    // The millennia are thousands: nobody says "ten hundred" of the year 1000.
    if (n == 1000 || n == 2000) return cardinalWords(n);
    if (lo == 0) return cardinalWords(hi) + " hundred";
    // Has to come before the pair rules, or 2005 would be read "twenty oh five" instead of "two
    // thousand five"; 2010 falls through to "twenty ten".
    if (n >= 2001 && n <= 2009) return "two thousand " + cardinalWords(lo);
    if (lo >= 10) return cardinalWords(hi) + " " + cardinalWords(lo);
    return cardinalWords(hi) + " oh " + cardinalWords(lo);
}

void appendWord(std::string& out, std::string_view word) {
    if (!out.empty()) out += ' ';
    out += word;
}

std::string interpretCharacters(std::string_view content) {
    std::string out;
    bool first = true;
    forEachWellFormedCharacter(content, [&](std::string_view cluster) {
        if (!first) out += ' ';
        first = false;
        out += cluster;
    });
    return out;
}

std::string digitsOf(std::string_view text) {
    std::string out;
    forEachWellFormedCharacter(text, [&](std::string_view cluster) {
        // A cluster of one byte is a bare ASCII digit; a digit carrying a combining mark is longer
        // and is passed over.
        if (cluster.size() == 1 && cluster[0] >= '0' && cluster[0] <= '9') {
            appendWord(out, digitWords[static_cast<std::size_t>(cluster[0] - '0')]);
        }
    });
    return out;
}

// Every integer run of `text` that parses, in order.
std::vector<std::int64_t> dateComponents(std::string_view text) {
    std::vector<std::int64_t> components;
    const auto& pattern = shared().digitPattern;
    if (!pattern) return components;
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to input instead of copying it, so input has to outlive it.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status)) return components;
    while (matcher->find(status) && U_SUCCESS(status)) {
        // A run that does not fit 64 bits or is not ASCII is skipped, and the numbers after it
        // move up one position.
        if (auto value = parseInteger(matcher->group(status))) components.push_back(*value);
    }
    return components;
}

// Pairs numbers with layout letters by position: 12, 25, 2024 under mdy gives "December
// twenty-fifth twenty twenty-four". Numbers beyond the layout are ignored; too few numbers, or a
// month outside 1 to 12, give an empty string, which interpretDate takes as the signal to return
// the content.
std::string formatDate(const std::vector<std::int64_t>& c, std::string_view format) {
    auto month = [](std::int64_t m) -> std::optional<std::string> {
        if (m < 1 || m > 12) return std::nullopt;
        return std::string(monthNames[static_cast<std::size_t>(m)]);
    };
    // Each slot: 'm' month, 'd' day, 'y' year; the layout is the format itself.
    std::string_view layout = format;
    if (layout != "mdy" && layout != "dmy" && layout != "ymd" && layout != "md" && layout != "dm" &&
        layout != "y" && layout != "m" && layout != "d") {
        layout = "mdy";
    }
    if (c.size() < layout.size()) return {};
    std::string out;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        switch (layout[i]) {
            case 'm': {
                auto name = month(c[i]);
                if (!name) return {};
                appendWord(out, *name);
                break;
            }
            case 'd': appendWord(out, ordinalWord(c[i])); break;
            default: appendWord(out, interpretYear(c[i])); break;
        }
    }
    return out;
}

std::string interpretDate(std::string_view content, std::optional<std::string_view> format) {
    const auto components = dateComponents(content);
    if (components.empty()) return std::string(content);
    const std::string key =
        format ? toUtf8(icu::UnicodeString::fromUTF8(*format).toLower(icu::Locale::getRoot())) : std::string("mdy");
    std::string words = formatDate(components, key);
    return words.empty() ? std::string(content) : words;
}

// The first capture of `pattern` in `text` as an integer; 0 when absent or unreadable.
std::int64_t firstCapture(const std::unique_ptr<icu::RegexPattern>& pattern, const icu::UnicodeString& text) {
    if (!pattern) return 0;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return 0;
    // An overflowing capture also becomes 0, which interpretDuration treats as absent because it
    // speaks only values of at least 1.
    return parseInteger(matcher->group(1, status)).value_or(0);
}

// Reads minutes and seconds independently, so either may be missing: 1'30" gives "one minute
// thirty seconds", 0'30" just "thirty seconds", and 0'0" comes back as written.
std::string interpretDuration(std::string_view content) {
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(content);
    const std::int64_t minutes = firstCapture(shared().minutePattern, input);
    const std::int64_t seconds = firstCapture(shared().secondPattern, input);
    std::string out;
    if (minutes >= 1) appendWord(out, cardinalWords(minutes) + (minutes == 1 ? " minute" : " minutes"));
    if (seconds >= 1) appendWord(out, cardinalWords(seconds) + (seconds == 1 ? " second" : " seconds"));
    return out.empty() ? std::string(content) : out;
}

// Takes the first two readable numbers as hour and minute and ignores later ones, so "3:05:20"
// gives "three oh five". In "3:30pm" the second piece does not parse, which leaves one number and
// returns the content.
std::string interpretClockTime(std::string_view content) {
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    while (start <= content.size()) {
        const std::size_t colon = std::min(content.find(':', start), content.size());
        const std::string_view piece = content.substr(start, colon - start);
        if (!piece.empty()) {
            if (auto value = parseInteger(orvanta::platform::trimmedBlanks(piece))) numbers.push_back(*value);
        }
        start = colon + 1;
    }
    if (numbers.size() < 2) return std::string(content);
    const std::int64_t h = numbers[0];
    const std::int64_t m = numbers[1];
    // The 24-hour clock's afternoon is said in hundreds ("fifteen hundred");
    // nobody says "fifteen o'clock".
    // Nor "zero o'clock": 00:00 is midnight.
    if (m == 0 && h == 0) return "midnight";
    if (m == 0) return cardinalWords(h) + (h >= 13 && h <= 24 ? " hundred" : " o'clock");
    if (m >= 1 && m <= 9) return cardinalWords(h) + " oh " + cardinalWords(m);
    return cardinalWords(h) + " " + cardinalWords(m);
}

std::string interpretTime(std::string_view content) {
    if (content.find_first_of("'\"") != std::string_view::npos) return interpretDuration(content);
    if (content.find(':') != std::string_view::npos) return interpretClockTime(content);
    return std::string(content);
}

// Skips empty pieces, so repeated separators act as one. The pieces are views: the text passed in
// must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

struct SimpleFraction {
    std::int64_t numerator;
    std::int64_t denominator;
};

std::optional<SimpleFraction> parseFractionPart(std::string_view text) {
    const auto pieces = split(text, '/');
    if (pieces.size() != 2) return std::nullopt;
    const auto n = parseInteger(orvanta::platform::trimmedBlanks(pieces[0]));
    const auto d = parseInteger(orvanta::platform::trimmedBlanks(pieces[1]));
    if (!n || !d || *d < 1) return std::nullopt;
    return SimpleFraction{*n, *d};
}

// Halves and quarters have their own words; other denominators use the ordinal, so 2/3 gives "two
// thirds" and 3/21 "three twenty-firsts".
std::string spellFraction(SimpleFraction f) {
    const std::string numerator = cardinalWords(f.numerator);
    if (f.denominator == 2) return f.numerator == 1 ? "one half" : numerator + " halves";
    if (f.denominator == 4) return f.numerator == 1 ? "one quarter" : numerator + " quarters";
    return numerator + " " + ordinalWord(f.denominator) + (f.numerator == 1 ? "" : "s");
}

// Tries a mixed number first: "2 3/4" and "2+3/4" both give "two and three quarters".
std::string interpretFraction(std::string_view content) {
    std::string spaced(content);
    for (char& c : spaced) {
        if (c == '+') c = ' ';
    }
    const auto pieces = split(spaced, ' ');
    if (pieces.size() == 2) {
        const auto whole = parseInteger(pieces[0]);
        const auto fraction = parseFractionPart(pieces[1]);
        if (whole && fraction) return cardinalWords(*whole) + " and " + spellFraction(*fraction);
    }
    // Goes back to the content with its plus signs intact, where blanks around the slash are
    // allowed too: "1 / 2" splits into three pieces above but is read here as "one half".
    if (auto fraction = parseFractionPart(content)) return spellFraction(*fraction);
    return std::string(content);
}

}  // namespace

std::string interpret(std::string_view content, std::string_view interpretAs, std::optional<std::string_view> format) {
    // The trimmed text may point into the lower-cased temporary, so it is copied to a string
    // within the same expression.
    const std::string key =
        std::string(orvanta::platform::trimmedBlanks(toUtf8(icu::UnicodeString::fromUTF8(interpretAs).toLower(icu::Locale::getRoot()))));
    const std::string_view text = orvanta::platform::trimmedBlanks(content);

    if (key == "characters" || key == "spell-out") return interpretCharacters(text);
    if (key == "cardinal" || key == "number") {
        const auto n = parseInteger(numericCharacters(text, true));
        return n ? cardinalWords(*n) : std::string(text);
    }
    if (key == "ordinal") {
        const auto n = parseInteger(numericCharacters(text, false));
        return n ? ordinalWord(*n) : std::string(text);
    }
    if (key == "year") {
        // A year that cannot be read comes back exactly as passed in.
        const auto n = parseInteger(numericCharacters(text, false));
        return n ? interpretYear(*n) : std::string(content);
    }
    if (key == "digits") return digitsOf(text);
    if (key == "date") return interpretDate(text, format);
    if (key == "time") return interpretTime(text);
    // Punctuation drops out: "555-0123" gives "five five five zero one two three".
    if (key == "telephone") return digitsOf(numericCharacters(text, false));
    if (key == "fraction") return interpretFraction(text);
    return std::string(content);
}

}  // namespace nimbrel::SayAsInterpreter
