#include "nimbrel/TTS/Shared/EnglishTextNormalizer.hpp"
#include "nimbrel/TTS/Shared/EnglishAddresses.hpp"
#include "nimbrel/TTS/Shared/EnglishTokens.hpp"
#include "nimbrel/TTS/Shared/EnglishWordForms.hpp"
#include "nimbrel/TTS/Shared/EnglishWrittenForms.hpp"
#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"

#include "nimbrel/TTS/SSML/SayAsInterpreter.hpp"
#include "nimbrel/TTS/Shared/TextRegex.hpp"
#include "nimbrel/TTS/Shared/TextCharacters.hpp"


#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace nimbrel::EnglishTextNormalizer {

namespace {

using Groups = std::vector<std::string_view>;

struct Patterns {
    TextRegex romanParenthesized{R"((?<!\p{L})\(([ivx]{1,7}|[IVX]{1,7})\)(?![\p{L}0-9]))"};
    TextRegex romanEnumerator{R"((^[ \t]*|[;:,.]\s)([ivx]{1,7}|[IVX]{1,7})(\)(?![\p{L}0-9])|\.(?=\s)))",
                              TextRegex::multiline};
    TextRegex meridiemTime{R"((?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])\s*([AaPp])(?:\.[Mm]\.?|[Mm])(?![A-Za-z]))"};
    TextRegex decade{R"((?<![A-Za-z0-9.,:])'?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9]))"};
    TextRegex decimal{R"((?<![A-Za-z0-9.,:])([0-9]+)\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))"};
    TextRegex ordinal{R"((?<![A-Za-z0-9.,:])([0-9]+)(st|nd|rd|th)(?![A-Za-z]))"};
    TextRegex leadingZero{R"((?<![A-Za-z0-9.,:])(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))"};
    TextRegex year{R"((?<![A-Za-z0-9.,:])([0-9]{4})(?![A-Za-z0-9])(?![.,:][0-9]))"};
    TextRegex grouped{R"((?<![A-Za-z0-9.,:])([0-9]{1,3}(?:,[0-9]{3})+)(?![A-Za-z0-9])(?![.,:][0-9]))"};
    TextRegex cardinal{R"((?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))"};
};

const Patterns& patterns() {
    static const Patterns instance;
    return instance;
}

// Replaces every match of `regex` in `text` whose transform gives words;
// matches it declines stay as written. Returns whether anything changed.
template <class Transform>
bool apply(const TextRegex& regex, std::string& text, Transform&& transform) {
    const auto matches = regex.findAll(text);
    if (matches.empty()) return false;
    std::string out;
    std::size_t copied = 0;
    bool changed = false;
    for (const auto& match : matches) {
        std::optional<std::string> replacement = transform(match.groups);
        if (!replacement) continue;
        if (!changed) out.reserve(text.size() + 32);
        out.append(text, copied, match.begin - copied);
        out += *replacement;
        copied = match.end;
        changed = true;
    }
    if (!changed) return false;
    out.append(text, copied, std::string::npos);
    text = std::move(out);
    return true;
}

bool containsNumeric(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) return true;
    }
    return false;
}

// The interpreter's words with hyphens opened up; nothing when digits remain
// (the interpreter gave the content back).
std::optional<std::string> spelled(std::string words) {
    for (char& c : words) {
        if (c == '-') c = ' ';
    }
    if (containsNumeric(words)) return std::nullopt;
    return words;
}

std::optional<std::string> sayAs(std::string_view content, std::string_view interpretAs) {
    return spelled(SayAsInterpreter::interpret(content, interpretAs));
}

std::optional<std::int64_t> parseDigits(std::string_view digits) {
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// --- Roman enumerators ---------------------------------------------------

// The enumerators' patterns take I, V and X only: 1 to 39.
using englishTokens::romanValue;

std::size_t romanEnumeratorCount(const std::string& text) {
    std::size_t kept = 0;
    for (const auto& match : patterns().romanParenthesized.findAll(text)) {
        if (romanValue(match.groups[1])) ++kept;
    }
    for (const auto& match : patterns().romanEnumerator.findAll(text)) {
        if (romanValue(match.groups[2])) ++kept;
    }
    return kept;
}

// A lone marker is only read as a number when it could hardly be anything
// else: lower case, and "i" or several letters not all x.
bool isSelfEvidentEnumerator(std::string_view numeral) {
    for (char c : numeral) {
        if (c < 'a' || c > 'z') return false;
    }
    if (numeral == "i") return true;
    return numeral.size() >= 2 && numeral.find_first_not_of('x') != std::string_view::npos;
}

std::optional<std::string> spellRoman(std::string_view numeral, bool forced) {
    if (!forced && !isSelfEvidentEnumerator(numeral)) return std::nullopt;
    const auto value = romanValue(numeral);
    if (!value) return std::nullopt;
    return sayAs(std::to_string(*value), "cardinal");
}

bool spellRomanEnumerators(std::string& text) {
    const std::size_t count = romanEnumeratorCount(text);
    if (count == 0) return false;
    const bool forced = count != 1;
    bool changed = apply(patterns().romanParenthesized, text, [&](const Groups& g) -> std::optional<std::string> {
        auto words = spellRoman(g[1], forced);
        if (!words) return std::nullopt;
        return "(" + *words + ")";
    });
    changed |= apply(patterns().romanEnumerator, text, [&](const Groups& g) -> std::optional<std::string> {
        auto words = spellRoman(g[2], forced);
        if (!words) return std::nullopt;
        std::string out(g[1]);
        out += *words;
        out += g[3];
        return out;
    });
    return changed;
}

// --- Fallback rules --------------------------------------------------------

using englishTokens::ordinalSuffix;

void spellNumericForms(std::string& text) {
    const Patterns& p = patterns();
    apply(p.meridiemTime, text, [](const Groups& g) -> std::optional<std::string> {
        std::string time(g[1]);
        time += ':';
        time += g[2];
        auto words = sayAs(time, "time");
        if (!words) return std::nullopt;
        return *words + ((g[3] == "p" || g[3] == "P") ? " p m" : " a m");
    });
    apply(p.decade, text, [](const Groups& g) { return EnglishWrittenForms::decadeWords(g[1]); });
    apply(p.decimal, text, [](const Groups& g) -> std::optional<std::string> {
        return spelled(SayAsInterpreter::interpret(g[1], "cardinal") + " point " +
                       SayAsInterpreter::interpret(g[2], "digits"));
    });
    apply(p.ordinal, text, [](const Groups& g) -> std::optional<std::string> {
        // "23th", "1th": "th" put on any number is still its ordinal, as
        // hurried writers mean it; "1nd" is no ordinal.
        if (g[2] != ordinalSuffix(g[1]) && g[2] != "th") return std::nullopt;
        return sayAs(g[1], "ordinal");
    });
    apply(p.leadingZero, text, [](const Groups& g) { return sayAs(g[0], "digits"); });
    apply(p.year, text, [](const Groups& g) -> std::optional<std::string> {
        const auto value = parseDigits(g[1]);
        if (!value || *value < 1000 || *value > 2099) return std::nullopt;
        return sayAs(g[1], "year");
    });
    // The engine reads thousands separators up to the billions: "1,000,000,000,000" is left to here.
    apply(p.grouped, text, [](const Groups& g) -> std::optional<std::string> {
        std::string digits;
        for (const char c : g[1]) {
            if (c != ',') digits += c;
        }
        return sayAs(digits, "cardinal");
    });
    apply(p.cardinal, text, [](const Groups& g) { return sayAs(g[1], "cardinal"); });
}

// "a piece of land... let there be", "forever ... and": dots trailing off
// inside a sentence are a pause; left as full stops the voice would fall and
// end the sentence before the lower-case word.
void pauseAtInnerEllipses(std::string& text) {
    // One pass, each run of dots looked at once: a long run of dots or of
    // ellipses costs its length, not its square.
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = text.find("..."); at != std::string::npos; at = text.find("...", at)) {
        std::size_t end = at;
        while (end < text.size() && text[end] == '.') ++end;
        std::size_t next = end;
        while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) ++next;
        if (next != end && next < text.size() && text[next] >= 'a' && text[next] <= 'z') {
            out.append(text, copied, at - copied);
            out += ',';
            copied = end;
        }
        at = end;
    }
    if (copied == 0) return;
    out.append(text, copied, std::string::npos);
    text = std::move(out);
}

// The rules on text holding no address.
std::string normalizeProse(std::string text) {
    spellRomanEnumerators(text);
    // Numerals after names and numbering words ("Henry VIII", "World War
    // II") and abbreviations ("Dr.", "St.", "p. 42"): the engine's grammar
    // keeps them as written or reads them without their context.
    text = EnglishWordForms::read(text);
    // The engine's whole-text grammar reads the digits of "$2.5 million",
    // "7%" or "72°F" and leaves the symbols glued, and reads "911" or a
    // telephone number as a cardinal: those forms are read span by span first.
    text = EnglishWrittenForms::read(text);
    // The bridge gives the text back unchanged when the engine has no reading,
    // and where it reads the text it passes on forms its grammar has no rule
    // for ("30-day" beside "the 1st"): the fallback reads what is left either way.
    text = NemoTextNormalizer::normalize(text, NemoTextNormalizer::Language::english);
    spellNumericForms(text);
    pauseAtInnerEllipses(text);
    return text;
}

}  // namespace

std::string normalizeForFrontend(std::string_view input, std::vector<std::string>* unreadWords) {
    if (unreadWords) unreadWords->clear();
    // Bytes that are not UTF-8 are read as U+FFFD, which no voice can say; controls as spaces.
    const std::string text = readableText(input);
    if (unreadWords && text.find("\uFFFD") != std::string::npos) unreadWords->emplace_back("\uFFFD");
    // Addresses first, mark by mark: the rules would read their parts as
    // abbreviations, units and numbers and leave "@" and "/" as written. The
    // text stays whole for the engine, whose cost is per call.
    return normalizeProse(EnglishAddresses::read(text));
}

std::string detail::spellNumericForms(std::string_view input) {
    std::string text(input);
    EnglishTextNormalizer::spellNumericForms(text);
    return text;
}

}  // namespace nimbrel::EnglishTextNormalizer
