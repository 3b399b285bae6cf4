#include "nimbrel/TTS/Orbenne/G2p/OrbenneEnglishNormalizer.hpp"

#include "nimbrel/TTS/Shared/EnglishAddresses.hpp"
#include "nimbrel/TTS/Shared/EnglishWordForms.hpp"
#include "nimbrel/TTS/Shared/EnglishWrittenForms.hpp"
#include "nimbrel/TTS/Shared/TextRegex.hpp"
#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "platform/Foundation/TextPieces.hpp"
#include "platform/Foundation/Utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

namespace nimbrel::OrbenneEnglishNormalizer {

namespace {

using Groups = std::vector<std::string_view>;

constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kPunctuations{{
    {"\uFF0C", ","},
    {"\u3002", "."},
    {"\uFF01", "!"},
    {"\uFF1F", "?"},
    {"\uFF1B", ";"},
    {"\uFF1A", ":"},
    {"\u3001", ","},
    {"\u2018", "'"},
    {"\u201C", "\""},
    {"\u201D", "\""},
    {"\u2019", "'"},
    {"\u22EF", "\u2026"},
    {"\u00B7\u00B7\u00B7", "\u2026"},
    {"\u30FB\u30FB\u30FB", "\u2026"},
    {"...", "\u2026"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kAbbreviations{{
    {"mrs", "misses"},  {"mr", "mister"},     {"dr", "doctor"},        {"st", "saint"},   {"co", "company"},
    {"jr", "junior"},   {"maj", "major"},     {"gen", "general"},      {"drs", "doctors"}, {"rev", "reverend"},
    {"lt", "lieutenant"}, {"hon", "honorable"}, {"sgt", "sergeant"},   {"capt", "captain"}, {"esq", "esquire"},
    {"ltd", "limited"}, {"col", "colonel"},   {"ft", "fort"},          {"etc", "et cetera"}, {"btw", "by the way"},
}};

constexpr std::array<std::string_view, 20> kOnes{"zero",    "one",     "two",       "three",    "four",
                                                  "five",    "six",     "seven",     "eight",    "nine",
                                                  "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                                  "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<std::string_view, 10> kTens{"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy",
                                                 "eighty", "ninety"};
constexpr std::array<std::pair<std::uint64_t, std::string_view>, 4> kScales{{
    {1000000000000ULL, "trillion"},
    {1000000000ULL, "billion"},
    {1000000ULL, "million"},
    {1000ULL, "thousand"},
}};
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kIrregularOrdinals{{
    {"one", "first"},
    {"two", "second"},
    {"three", "third"},
    {"five", "fifth"},
    {"eight", "eighth"},
    {"nine", "ninth"},
    {"twelve", "twelfth"},
}};

using orvanta::platform::replaceAll;

// A decimal integer with an optional sign, as a whole; none when it does not fit.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool hasDigit(std::string_view text) {
    for (const char c : text)
        if (c >= '0' && c <= '9') return true;
    return false;
}

std::string magnitudeWords(std::uint64_t n) {
    if (n < 20) return std::string(kOnes[n]);
    if (n < 100) {
        std::string out(kTens[n / 10]);
        if (n % 10 != 0) (out += '-') += kOnes[n % 10];
        return out;
    }
    if (n < 1000) {
        std::string out = std::string(kOnes[n / 100]) + " hundred";
        if (n % 100 != 0) out += " " + magnitudeWords(n % 100);
        return out;
    }
    std::string out;
    for (const auto& [value, name] : kScales) {
        if (n < value) continue;
        if (!out.empty()) out += ", ";
        out += magnitudeWords(n / value) + " " + std::string(name);
        n %= value;
    }
    if (n > 0) {
        if (!out.empty()) out += ", ";
        out += magnitudeWords(n);
    }
    return out;
}

// A digit run too long for an integer, read one digit at a time rather than
// losing the number.
std::string digitByDigit(std::string_view digits) {
    std::string out = " ";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0) out += ' ';
        out += kOnes[static_cast<std::size_t>(digits[i] - '0')];
    }
    return out + " ";
}

// An amount of `expandDollars`: its value's digits, or the text itself when
// the digits are too many for an integer.
struct Amount {
    std::string digits;
    bool nonZero = false;
    bool one = false;
};

Amount amountOf(std::string_view piece) {
    if (const auto value = parseInteger(piece)) return {std::to_string(*value), *value != 0, *value == 1};
    if (allDigits(piece)) return {std::string(piece), true, false};
    return {"0", false, false};
}

const TextRegex& abbreviationRe() {
    static const TextRegex re = [] {
        std::string pattern = "\\b(?:";
        for (std::size_t i = 0; i < kAbbreviations.size(); ++i) {
            if (i > 0) pattern += '|';
            pattern += kAbbreviations[i].first;
        }
        pattern += ")\\b";
        return TextRegex(pattern.c_str(), TextRegex::caseInsensitive);
    }();
    return re;
}

const TextRegex& streetRe() {
    static const TextRegex re(R"re((?<=\b[A-Z][a-z]{1,20} |\b[0-9]{1,5}(?:st|nd|rd|th)? )St\b(?!\s*[A-Z]))re");
    return re;
}
// A number with thousands separators standing alone: never a year.
const TextRegex& groupedNumberRe() {
    // An ordinal's suffix after it is read with its number below ("1,234th").
    static const TextRegex re(R"re((?<![$£0-9.,])([0-9]{1,3}(?:,[0-9]{3})+)(?![0-9%]|[.,][0-9]|(?:st|nd|rd|th)\b))re");
    return re;
}
// The digit patterns below start only where a run of digits starts: a search
// that fails at the start of a long run would otherwise retry at each of its
// digits, in time that grows with the square of the run.
const TextRegex& commaNumberRe() {
    static const TextRegex re(R"re((?<![0-9])([0-9][0-9\,]+[0-9]))re");
    return re;
}
// The sign may stand apart from its amount, as forms print it ("$ 1,200.00").
const TextRegex& poundsRe() {
    static const TextRegex re(R"re(£ ?([0-9\,]*[0-9]+))re");
    return re;
}
const TextRegex& dollarsRe() {
    static const TextRegex re(R"re(\$ ?([0-9\.\,]*[0-9]+))re");
    return re;
}
const TextRegex& fractionRe() {
    // A number in a chain of slashes (INV/2026/0147, 1/2/3) is a part of a
    // reference, not a fraction.
    static const TextRegex re(R"re((?<![0-9/])([0-9]+)/([0-9]+)(?![0-9/]))re");
    return re;
}
const TextRegex& decimalRe() {
    static const TextRegex re(R"re((?<![0-9])([0-9]+\.[0-9]+))re");
    return re;
}
const TextRegex& percentRe() {
    // The run is taken whole (a digit before "%" is checked after): "[0-9.,]*[0-9]+%"
    // would try every split of a long run, in time with its square.
    static const TextRegex re(R"re((?<![0-9.,])([0-9\.\,]*+%))re");
    return re;
}
const TextRegex& ordinalRe() {
    static const TextRegex re(R"re((?<![0-9])[0-9]+(st|nd|rd|th))re");
    return re;
}
const TextRegex& leadingZeroRe() {
    static const TextRegex re(R"re((?<![0-9:])0[0-9]+)re");
    return re;
}
// Four digits before a plural noun count it ("2561 units", "1804
// points"); a year before one follows a word that calls for it, read
// earlier ("in 2019 profits"), or opens the sentence, where a count is
// written in words ("2024 marks ten years"). Words ending in s that name
// no things are left out.
const TextRegex& countedRe() {
    static const TextRegex re(
        R"re((?<![0-9])(?<!^)(?<!\n)(?<![.!?:;]\s)([0-9]{4})(?=[ ]+(?!(?:was|has|is|does|goes|this|thus|always|perhaps|plus|minus|less|across|unless|whereas|besides|its|yes|as|us)\b)(?:[a-z]+s|people|staff|men|women|children)\b))re");
    return re;
}
const TextRegex& numberRe() {
    static const TextRegex re(R"re([0-9]+)re");
    return re;
}

// The rules of `normalize` on text holding no address.
std::string normalizeProse(std::string_view text) {
    // Money, times, dates, telephone numbers and units are read whole before
    // the abbreviations ("12 ft" is feet, not fort) and the digit-run rules.
    return normalizeNumbers(expandAbbreviations(EnglishWrittenForms::read(EnglishWordForms::read(text))));
}

}  // namespace

std::string normalize(std::string_view text, std::vector<std::string>* unreadWords) {
    // Bytes that are not UTF-8 are read as U+FFFD, which no voice can say; controls as spaces.
    const std::string mapped = mapPunctuations(readableText(text));
    // Addresses are read apart: the prose rules would drop their "@" and "/"
    // and expand their parts as abbreviations ("acme.co.uk").
    std::string out;
    std::size_t copied = 0;
    const std::string_view all(mapped);
    for (const auto& found : EnglishAddresses::find(all)) {
        out += normalizeProse(all.substr(copied, found.begin - copied));
        out += EnglishAddresses::spoken(all.substr(found.begin, found.end - found.begin),
                                        [](std::string_view part) { return normalizeNumbers(part); });
        copied = found.end;
    }
    out += normalizeProse(all.substr(copied));
    if (unreadWords) {
        unreadWords->clear();
        // Named from the text read, not from the output: an address reads
        // its characters by name and drops the one it cannot name.
        if (mapped.find("\uFFFD") != std::string::npos) unreadWords->emplace_back("\uFFFD");
    }
    return out;
}

std::string mapPunctuations(std::string_view text) {
    std::string out(text);
    for (const auto& [from, to] : kPunctuations) replaceAll(out, from, to);
    return out;
}

std::string expandAbbreviations(std::string_view text) {
    // "St" after a street's name or number and not before a name is Street
    // (Elm St., 5th St); everywhere else the table's saint.
    const std::string streets = replace(streetRe(), text, [](const Groups&) { return std::string("street"); });
    text = streets;
    // One pass over all abbreviations: each match is a whole word and no
    // expansion holds another abbreviation, so this equals one pass per entry.
    // A short form in lower case with no full stop is the word it spells
    // ("rev up", "co-op", "gen z"), but for those only ever written short.
    return replace(abbreviationRe(), text, [text](const Groups& groups) {
        const std::size_t end = static_cast<std::size_t>(groups[0].data() - text.data()) + groups[0].size();
        const bool dotted = end < text.size() && text[end] == '.';
        const bool capital = groups[0].front() >= 'A' && groups[0].front() <= 'Z';
        if (!dotted && !capital && groups[0] != "etc" && groups[0] != "btw") return std::string(groups[0]);
        // In capitals with no full stop it is an acronym after a word in lower
        // case ("Linux-FT", "Denver, CO"); after words in capitals ("JOHN
        // SMITH JR"), or alone, it is the short form, as "BTW" always is.
        const auto upper = [](char ch) { return ch >= 'A' && ch <= 'Z'; };
        const auto lower = [](char ch) { return ch >= 'a' && ch <= 'z'; };
        if (!dotted && groups[0] != "BTW" && groups[0].size() >= 2 && std::all_of(groups[0].begin(), groups[0].end(), upper)) {
            std::size_t back = static_cast<std::size_t>(groups[0].data() - text.data());
            while (back > 0 && !upper(text[back - 1]) && !lower(text[back - 1])) --back;
            std::size_t word = back;
            while (word > 0 && (upper(text[word - 1]) || lower(text[word - 1]))) --word;
            const std::string_view before = text.substr(word, back - word);
            if (!before.empty() && !std::all_of(before.begin(), before.end(), upper)) return std::string(groups[0]);
        }
        std::string folded;
        icu::UnicodeString::fromUTF8(icu::StringPiece(groups[0].data(), static_cast<std::int32_t>(groups[0].size())))
            .foldCase()
            .toUTF8String(folded);
        // A rank is read before a name only: "Gen. Patton", not "Gen III" or "Gen Z";
        // "Rev. share" is revenue's.
        if (folded == "gen" || folded == "maj" || folded == "col" || folded == "lt" || folded == "capt" || folded == "sgt" ||
            folded == "rev") {
            std::size_t next = end + (dotted ? 1 : 0);
            while (next < text.size() && text[next] == ' ') ++next;
            const bool name = next + 1 < text.size() && text[next] >= 'A' && text[next] <= 'Z' && text[next + 1] >= 'a' &&
                              text[next + 1] <= 'z';
            if (!name) return std::string(groups[0]);
        }
        for (const auto& [abbreviation, expansion] : kAbbreviations)
            if (folded == abbreviation) return std::string(expansion);
        return std::string(groups[0]);
    });
}

std::string normalizeNumbers(std::string_view text) {
    if (!hasDigit(text)) return std::string(text);
    std::string out = replace(groupedNumberRe(), text, [](const Groups& g) {
        std::string digits(g[1]);
        replaceAll(digits, ",", "");
        if (const auto value = parseInteger(digits)) return " " + cardinalWords(*value) + " ";
        return std::string(g[0]);
    });
    out = replace(commaNumberRe(), out, [](const Groups& g) {
        std::string digits(g[1]);
        replaceAll(digits, ",", "");
        return digits;
    });
    out = replace(poundsRe(), out, [](const Groups& g) { return std::string(g[1]) + " pounds"; });
    out = replace(dollarsRe(), out, [](const Groups& g) { return expandDollars(g[1]); });
    out = replace(fractionRe(), out, [](const Groups& g) {
        const auto numerator = parseInteger(g[1]);
        const auto denominator = parseInteger(g[2]);
        // Parts too long for an integer stay as digits, read one by one below.
        if (!numerator || !denominator) return std::string(g[0]);
        // The written forms read every part people write with a slash; what
        // they leave ("the 9/11 attacks", "a 20/20 view") is a pair of
        // numbers, said one after the other as the shared normaliser says it.
        if (!EnglishWrittenForms::isWrittenFraction(*numerator, *denominator)) {
            return " " + cardinalWords(*numerator) + " " + cardinalWords(*denominator) + " ";
        }
        return expandFraction(*numerator, *denominator);
    });
    out = replace(decimalRe(), out, [](const Groups& g) {
        // Digits after the point are read one by one: 3.14 is three point one
        // four, not "fourteen", and 1.05 keeps its zero. They stay digits for
        // the percent and number rules.
        // The whole part is a count, never a year: 2019.5 is two thousand
        // nineteen point five.
        const std::size_t dot = g[1].find('.');
        const auto whole = parseInteger(g[1].substr(0, dot));
        std::string number = (whole ? " " + cardinalWords(*whole) + " " : std::string(g[1].substr(0, dot))) + " point";
        for (const char digit : g[1].substr(dot + 1)) (number += ' ') += digit;
        return number;
    });
    out = replace(percentRe(), out, [](const Groups& g) {
        if (g[1].size() < 2 || g[1][g[1].size() - 2] < '0' || g[1][g[1].size() - 2] > '9') return std::string(g[0]);
        std::string number(g[1]);
        replaceAll(number, "%", " percent");
        return number;
    });
    out = replace(ordinalRe(), out, [](const Groups& g) { return " " + ordinalWords(g[0]) + " "; });
    // A leading zero is said: "007", "020" (codes, prefixes), not seven; the
    // minutes and seconds of a time ("11:59:01") stay numbers.
    out = replace(leadingZeroRe(), out, [](const Groups& g) { return digitByDigit(g[0]); });
    out = replace(countedRe(), out, [](const Groups& g) {
        const auto value = parseInteger(g[1]);
        return value ? " " + cardinalWords(*value) + " " : std::string(g[0]);
    });
    out = replace(numberRe(), out, [](const Groups& g) {
        if (const auto value = parseInteger(g[0])) return expandNumber(*value);
        return digitByDigit(g[0]);
    });
    return out;
}

std::string replace(const TextRegex& regex, std::string_view text,
                    const std::function<std::string(const std::vector<std::string_view>&)>& transform) {
    const auto matches = regex.findAll(text);
    if (matches.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    std::size_t copied = 0;
    for (const auto& match : matches) {
        out.append(text.substr(copied, match.begin - copied));
        out += transform(match.groups);
        copied = match.end;
    }
    out.append(text.substr(copied));
    return out;
}

std::string expandDollars(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        pieces.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (pieces.size() > 2) return " " + std::string(text) + " dollars ";
    // "$0.023" is a fraction of a cent, not twenty three cents: the point
    // and its digits are said.
    if (pieces.size() == 2 && pieces[1].size() > 2 &&
        pieces[1].find_first_not_of("0123456789") == std::string_view::npos) {
        return " " + (pieces[0].empty() ? std::string("0") : std::string(pieces[0])) + " point" + digitByDigit(pieces[1]) +
               "dollars ";
    }
    const Amount dollars = amountOf(pieces[0]);
    // One digit after the point is tens of cents: $1.5 is a dollar fifty.
    const Amount cents = pieces.size() != 2     ? Amount{"0", false, false}
                         : pieces[1].size() == 1 ? amountOf(std::string(pieces[1]) + "0")
                                                 : amountOf(pieces[1]);
    const std::string centUnit = cents.one ? "cent" : "cents";
    const std::string dollarUnit = dollars.one ? "dollar" : "dollars";
    if (dollars.nonZero && cents.nonZero)
        return " " + dollars.digits + " " + dollarUnit + ", " + cents.digits + " " + centUnit + " ";
    if (dollars.nonZero) return " " + dollars.digits + " " + dollarUnit + " ";
    if (cents.nonZero) return " " + cents.digits + " " + centUnit + " ";
    return " zero dollars ";
}

std::string expandFraction(std::int64_t numerator, std::int64_t denominator) {
    if (numerator == 1 && denominator == 2) return " one half ";
    if (numerator == 1 && denominator == 4) return " one quarter ";
    if (denominator == 4) return " " + cardinalWords(numerator) + " quarters ";
    if (denominator == 2) return " " + cardinalWords(numerator) + " halves ";
    // Two thirds, three eighths: more than one part takes the plural.
    return " " + cardinalWords(numerator) + " " + ordinalize(cardinalWords(denominator)) + (numerator == 1 ? " " : "s ");
}

std::string expandNumber(std::int64_t n) {
    if (n < 1001 || n > 2999) return " " + cardinalWords(n) + " ";
    if (n == 2000) return " two thousand ";
    if (n < 2010 && n > 2000) return " two thousand " + cardinalWords(n % 100) + " ";
    const std::int64_t h = n / 100;
    const std::int64_t r = n % 100;
    if (r == 0) return " " + cardinalWords(h) + " hundred ";
    if (r < 10) return " " + cardinalWords(h) + " oh " + cardinalWords(r) + " ";
    return " " + cardinalWords(h) + " " + cardinalWords(r) + " ";
}

std::string cardinalWords(std::int64_t n) {
    if (n < 0) return "minus " + magnitudeWords(0 - static_cast<std::uint64_t>(n));
    return magnitudeWords(static_cast<std::uint64_t>(n));
}

std::string ordinalWords(std::string_view token) {
    std::size_t prefix = 0;
    for (const char32_t c : orvanta::platform::decodeUtf8Lossy(token)) {
        if (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) == U_NT_NONE) break;
        std::string encoded;
        orvanta::platform::appendUtf8(encoded, c);
        prefix += encoded.size();
    }
    if (prefix > token.size()) prefix = token.size();
    const auto value = prefix == 0 ? std::nullopt : parseInteger(token.substr(0, prefix));
    if (!value) return std::string(token);
    return ordinalize(cardinalWords(*value));
}

std::string ordinalize(std::string_view words) {
    const std::size_t cut = words.find_last_of(" -");
    const std::string_view prefix = cut == std::string_view::npos ? std::string_view{} : words.substr(0, cut);
    const std::string_view last = cut == std::string_view::npos ? words : words.substr(cut + 1);
    std::string ordinal;
    for (const auto& [cardinal, irregular] : kIrregularOrdinals)
        if (last == cardinal) ordinal = irregular;
    if (ordinal.empty()) {
        if (last.ends_with('y'))
            ordinal = std::string(last.substr(0, last.size() - 1)) + "ieth";
        else
            ordinal = std::string(last) + "th";
    }
    if (prefix.empty()) return ordinal;
    return std::string(prefix) + words[cut] + ordinal;
}

}  // namespace nimbrel::OrbenneEnglishNormalizer
