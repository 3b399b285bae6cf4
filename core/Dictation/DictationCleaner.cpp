/*
 * Rewrites a transcript through a fixed chain of passes, each taking the whole text and returning
 * a new one. Regular expressions from tables handle commands, hesitations and spacing;
 * hand-written scans handle repeated words, capitals and the final period. The passes share no
 * state, but their order matters, because later ones repair the gaps and stray marks that earlier
 * ones leave. The text is held as UTF-16 for ICU and turned back to UTF-8 for the glossary.
 */
#include "core/Dictation/DictationCleaner.hpp"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "core/Dictation/DictationText.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta::DictationCleaner {
namespace {

// One replacement rule: an ICU regular expression and what stands in for a match, where $1 is its
// first group. The spacing repairs use it too.
struct SpokenCommand {
    const char16_t* pattern;
    const char16_t* replacement;
};

// Applied in this order. Each swallows the spaces before it; the two line
// commands also swallow one following comma or period and the spaces after.
constexpr std::array<SpokenCommand, 5> spokenCommands{{
    {u"(?i)\\s*(?<![\\p{L}])(?:nouveau paragraphe|new paragraph)(?![\\p{L}])[,.]?\\s*", u"\n\n"},
    {u"(?i)\\s*(?<![\\p{L}])(?:à la ligne|a la ligne|nouvelle ligne|new line)(?![\\p{L}])[,.]?\\s*", u"\n"},
    {u"(?i)\\s*(?<![\\p{L}])(?:point d'interrogation|question mark)(?![\\p{L}])", u"?"},
    {u"(?i)\\s*(?<![\\p{L}])(?:point d'exclamation|exclamation mark|exclamation point)(?![\\p{L}])", u"!"},
    {u"(?i)\\s*(?<![\\p{L}])virgule(?![\\p{L}])", u","},
}};

// The letter checks on both sides protect longer words: hum does not touch humain, nor um album.
// The space before a filler stays, so "je euh pense" becomes "je pense".
constexpr const char16_t* fillerPattern =
    u"(?i)(?<![\\p{L}])(?:euh+|heu+|hum+|hmm+|mmh+|bah euh|ben euh|uh+|um+|umm+|erm)(?![\\p{L}])[,.]?\\s*";

// Spacing repairs, in order: one space for runs of spaces and tabs; none
// before , . ; ; only the first of two commas or semicolons in a row; none
// around line breaks.
constexpr std::array<SpokenCommand, 4> spacingRepairs{{
    {u"[ \\t]+", u" "},
    {u" +([,.;])", u"$1"},
    {u"([,;]) *([,;])", u"$1"},
    {u" *\\n *", u"\n"},
}};

icu::UnicodeString replaceAll(const icu::UnicodeString& text, const char16_t* pattern, const char16_t* replacement) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(icu::UnicodeString(pattern), 0, status);
    // A pattern or matching error returns the text as it came, so a failing rule loses no dictated
    // words.
    if (U_FAILURE(status)) return text;
    matcher.reset(text);
    icu::UnicodeString out = matcher.replaceAll(icu::UnicodeString(replacement), status);
    return U_FAILURE(status) ? text : out;
}

bool isLetter(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0; }

bool isSpaceOrBreak(UChar32 c) {
    return DictationText::isWhiteSpace(static_cast<char32_t>(c)) || DictationText::isLineBreak(static_cast<char32_t>(c));
}

// Splits on spaces and drops a word equal, ignoring case, to the last one kept, if isRepeatable
// lists it. "Je je je pense" gives "Je pense"; "le, le" stays, since the comma makes the pieces
// differ. Runs of spaces shrink to one on the way.
icu::UnicodeString removeStutters(const icu::UnicodeString& text) {
    icu::UnicodeString out;
    icu::UnicodeString lastKept;
    bool haveLast = false;
    int32_t start = 0;
    const int32_t length = text.length();
    while (start <= length) {
        int32_t end = text.indexOf(u' ', start);
        if (end < 0) end = length;
        if (end > start) {
            const icu::UnicodeString piece = text.tempSubString(start, end - start);
            icu::UnicodeString lower(piece);
            lower.toLower(icu::Locale::getRoot());
            std::string lowerUtf8;
            lower.toUTF8String(lowerUtf8);
            const bool stutter = haveLast && lower == lastKept && isRepeatable(lowerUtf8);
            if (!stutter) {
                if (!out.isEmpty()) out.append(u' ');
                out.append(piece);
                lastKept = lower;
                haveLast = true;
            }
        }
        start = end + 1;
    }
    return out;
}

icu::UnicodeString trimmedOf(const icu::UnicodeString& text, const char16_t* characters) {
    const icu::UnicodeString set(characters);
    int32_t begin = 0;
    int32_t end = text.length();
    while (begin < end && set.indexOf(text.charAt(begin)) >= 0) ++begin;
    while (end > begin && set.indexOf(text.charAt(end - 1)) >= 0) --end;
    return icu::UnicodeString(text, begin, end - begin);
}

icu::UnicodeString capitalizeSentences(const icu::UnicodeString& text) {
    icu::UnicodeString out;
    bool capitalizeNext = true;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        const int32_t next = i + U16_LENGTH(c);
        if (capitalizeNext && isLetter(c)) {
            icu::UnicodeString upper(c);
            upper.toUpper(icu::Locale::getRoot());
            out.append(upper);
            capitalizeNext = false;
        } else {
            out.append(c);
            if (c == u'?' || c == u'!' || c == u'\n') {
                capitalizeNext = true;
            } else if (c == u'.') {
                // A period ends a sentence only before a space, a line break or the end of the
                // text, so the one in 3.5 or inside a web address starts nothing.
                capitalizeNext = next >= text.length() || isSpaceOrBreak(text.char32At(next));
            } else if (isSpaceOrBreak(c) || c == 0x00AB || c == u'"' || c == u'\'' || c == u'(') {
                // an opening mark or a space keeps the sentence start pending
            } else {
                // Other characters, digits and commas included, use up the sentence start: "3
                // pommes" stays as it is.
                capitalizeNext = false;
            }
        }
        i = next;
    }
    return out;
}

// Four words or more without closing punctuation get a period.
icu::UnicodeString closedWithPeriod(const icu::UnicodeString& text) {
    int words = 0;
    bool inWord = false;
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t unit = text.charAt(i);
        const bool separator = unit == u' ' || unit == u'\n';
        if (!separator && !inWord) ++words;
        inWord = !separator;
    }
    // "merci beaucoup" (2 words) stays as it is, "on se voit demain" (4 words) gets its period.
    if (words < 4 || text.isEmpty()) return text;
    const UChar32 last = text.char32At(text.length() - 1);
    static constexpr std::u16string_view closing = u".?!…:;";
    // No mark in the list lies above U+FFFF; the range test keeps the cast from cutting an emoji
    // down to some other character.
    if (last <= 0xFFFF && closing.find(static_cast<char16_t>(last)) != std::u16string_view::npos) return text;
    icu::UnicodeString out(text);
    out.append(u'.');
    return out;
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

// Compares exactly, so the caller lowers the case first. Words off the list keep their repetition,
// as in "nous nous voyons".
bool isRepeatable(std::string_view lowerCaseWord) {
    static constexpr std::array<std::string_view, 27> words = {
        "je", "tu", "il", "on", "le", "la", "les", "de", "des", "du", "un",  "une", "et", "que",
        "qui", "à", "a", "the", "i", "we", "you", "it", "to", "of", "and", "in", "is",
    };
    return std::find(words.begin(), words.end(), lowerCaseWord) != words.end();
}

std::string clean(std::string_view text, const std::vector<GlossaryPair>& glossary) {
    const std::string_view trimmed = platform::text::trimmedWhitespace(text);
    if (trimmed.empty()) return {};

    icu::UnicodeString current =
        icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
    // "euh je je pense virgule on verra demain" becomes "euh je je pense, on verra demain" here,
    // then loses euh, then the second je, and ends as "Je pense, on verra demain."
    for (const auto& command : spokenCommands) current = replaceAll(current, command.pattern, command.replacement);
    current = replaceAll(current, fillerPattern, u"");
    // Runs once the fillers are gone, so that "je euh je pense" is seen as "je je pense".
    current = removeStutters(current);

    const std::string withGlossary = Glossary::apply(toUtf8(current), glossary);
    current = icu::UnicodeString::fromUTF8(
        icu::StringPiece(withGlossary.data(), static_cast<int32_t>(withGlossary.size())));
    for (const auto& repair : spacingRepairs) current = replaceAll(current, repair.pattern, repair.replacement);
    // Must come before the capitals: a comma left at the front would use up the sentence start.
    current = trimmedOf(current, u" ,;");
    current = capitalizeSentences(current);
    current = closedWithPeriod(current);
    return toUtf8(current);
}

}  // namespace orvanta::DictationCleaner
