/*
 * Supplies the text helpers, the regex wrapper and the pattern catalogue that find personal data.
 * The catalogue is built once: each pattern is compiled with an optional start rule, and the rules
 * are merged into bit tables. For a text, one scan over those tables lists where patterns may
 * start; a pass then checks the full rule at those positions and runs ICU there, and refine
 * functions turn a match into a key and a length. A start rule must not refuse a place where its
 * pattern could match, because a refused place is not tried. A search that fails or exceeds its
 * budget throws PseudonymizerError.
 */
#include "core/PseudonymizerPatterns.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <climits>

namespace orvanta::pseudonymizer {
namespace {

// A read-only alias: no copy is made, so the characters must outlive the returned string and must
// not change meanwhile. The first argument says that the text need not end in a zero.
icu::UnicodeString alias(std::u16string_view text) {
    return icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size()));
}

std::u16string fromUnicode(const icu::UnicodeString& s) {
    return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

// ICU owns the returned instance, so it is not freed here. Missing data ends in an exception,
// since fold could not give comparable keys without it.
const icu::Normalizer2& normalizer(UNormalization2Mode mode, const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getInstance(nullptr, name, mode, status);
    if (U_FAILURE(status) || n == nullptr) throw PseudonymizerError("ICU normalisation data is missing");
    return *n;
}

// Differs from isWhitespace both ways: a hyphen separates here, while a blank such as U+2003 does
// not.
bool isSeparator(char16_t c) {
    return c == u' ' || c == u'-' || c == u'\u00A0' || c == u'\u202F' || c == u'\t' || c == u'\n' || c == u'\r';
}

// A space is written only ahead of a piece and only when something is already there, so "
// Jean--Paul " gives "Jean Paul" and a text made of separators alone gives an empty string.
std::u16string joinPieces(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSeparator(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !isSeparator(text[i])) ++i;
        if (i > start) {
            if (!out.empty()) out.push_back(u' ');
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

}  // namespace

// ---- text --------------------------------------------------------------------

// Both convert straight into the result (no ICU string in between), with
// U+FFFD for ill-formed input as ICU's string conversions give.
std::u16string toUtf16(std::string_view utf8) {
    if (utf8.empty()) return {};
    // ICU takes lengths as int32_t; without this check the casts below could wrap to a wrong or
    // negative length.
    if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) throw PseudonymizerError("text too long");
    std::u16string out(utf8.size(), u'\0');  // never more units than bytes
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) throw PseudonymizerError("text conversion failed");
    // The buffer was sized for one unit per byte, but "é" is two bytes and one unit, so the unused
    // tail is cut off here.
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string toUtf8(std::u16string_view text) {
    std::string out;
    appendUtf8(out, text);
    return out;
}

void appendUtf8(std::string& out, std::u16string_view text) {
    if (text.empty()) return;
    // One unit needs at most three bytes, so this limit keeps the byte count within the int32_t
    // that ICU takes.
    if (text.size() > static_cast<std::size_t>(INT32_MAX / 3)) throw PseudonymizerError("text too long");
    // The exact size: a lone surrogate becomes U+FFFD (three bytes), a pair four.
    std::size_t bytes = 0;
    // For example "aé€" counts 1 + 2 + 3 = 6 bytes for three units.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (U16_IS_LEAD(c) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    const std::size_t at = out.size();
    // Equality means that no unit needed more than one byte: even a surrogate pair counts four
    // bytes for two units, so nothing can balance it out.
    if (bytes == text.size()) {
        // ASCII only: one byte per unit.
        out.resize(at + bytes);
        std::transform(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(at),
                       [](char16_t c) { return static_cast<char>(c); });
        return;
    }
    out.resize(at + bytes);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data() + at, static_cast<int32_t>(bytes), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) throw PseudonymizerError("text conversion failed");
    out.resize(at + static_cast<std::size_t>(length));
}

// ASCII answered here: its letters, digits, capitals and blanks are the only
// characters of it with these properties.
bool isLetter(char32_t c) {
    if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}
// Takes the whole N category, so "²" and "Ⅻ" count as well, which \d in a pattern does not match.
bool isNumeric(char32_t c) {
    if (c < 0x80) return c >= U'0' && c <= U'9';
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}
bool isUppercase(char32_t c) {
    if (c < 0x80) return c >= U'A' && c <= U'Z';
    return u_isUUppercase(static_cast<UChar32>(c));
}
bool isWhitespace(char32_t c) {
    if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// `index` must be below the text size. At either half of a surrogate pair the whole character is
// returned, and a lone surrogate comes back as itself. A caller that walks forward must advance by
// the character's length in units, or it would meet a pair twice.
char32_t codePointAt(std::u16string_view text, std::size_t index) {
    UChar32 c;
    U16_GET(text.data(), 0, static_cast<int32_t>(index), static_cast<int32_t>(text.size()), c);
    return static_cast<char32_t>(c);
}

char32_t firstScalar(std::u16string_view text) { return text.empty() ? 0 : codePointAt(text, 0); }

// Counts characters as a reader sees them. Below U+0300 no unit combines with its neighbour, apart
// from CR followed by LF, so the unit count is the answer without ICU. An "e" followed by U+0301
// takes the slow path and counts as one.
std::size_t characterCount(std::u16string_view text) {
    bool simple = true;
    for (std::size_t i = 0; i < text.size() && simple; ++i)
        simple = text[i] < 0x0300 && !(text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n');
    if (simple) return text.size();

    // A break iterator holds its text and position, so each thread has its own. It is made once
    // per thread; if that failed, later calls on the thread also fall back to the unit count.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    if (!iterator) return text.size();
    const icu::UnicodeString s = alias(text);
    iterator->setText(s);
    std::size_t count = 0;
    iterator->first();
    while (iterator->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

// The root locale keeps the result independent of the user's settings, such as the Turkish dotless
// i. Outside ASCII the length may change, as U+0130 becomes two units, so offsets in the result
// need not fit the input.
std::u16string lowercased(std::u16string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; })) {
        std::u16string lower(text);
        for (auto& c : lower)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        return lower;
    }
    icu::UnicodeString s(text.data(), static_cast<int32_t>(text.size()));
    s.toLower(icu::Locale::getRoot());
    return fromUnicode(s);
}

std::u16string uppercased(std::u16string_view text) {
    icu::UnicodeString s(text.data(), static_cast<int32_t>(text.size()));
    s.toUpper(icu::Locale::getRoot());
    return fromUnicode(s);
}

// Gives the form in which texts are compared. "François-Xavier" is lowered, split into base
// letters and marks, loses its cedilla, and its hyphen becomes a space: "francois xavier".
std::u16string fold(std::u16string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
    // For ASCII the width, mark and composition steps would change nothing, so lowering and
    // joining give what the long path would.
    if (ascii) {
        std::u16string lower(text);
        for (auto& c : lower)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        return joinPieces(lower);
    }

    // Width first (full-width Latin to ASCII, half-width kana to full width),
    // then case, then diacritics.
    static const icu::Normalizer2& nfkd = normalizer(UNORM2_DECOMPOSE, "nfkc");
    // ICU names the data after its composed form: "nfc" data in decompose mode yields NFD.
    static const icu::Normalizer2& nfd = normalizer(UNORM2_DECOMPOSE, "nfc");
    static const icu::Normalizer2& nfc = normalizer(UNORM2_COMPOSE, "nfc");

    icu::UnicodeString s;
    for (std::size_t i = 0; i < text.size();) {
        const UChar32 c = static_cast<UChar32>(codePointAt(text, i));
        i += U16_LENGTH(c);
        // Only full-width and half-width forms are decomposed here: "Ａ" becomes "A", while a
        // ligature such as "ﬁ" is left to the case folding below. No such form lies below U+2000,
        // which spares ordinary letters the property lookup.
        if (c >= 0x2000) {
            const auto type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
            icu::UnicodeString decomposition;
            if ((type == U_DT_WIDE || type == U_DT_NARROW) && nfkd.getDecomposition(c, decomposition)) {
                s.append(decomposition);
                continue;
            }
        }
        s.append(c);
    }
    s.toLower(icu::Locale::getRoot());
    // Full case folding goes further than lower case: "ß" becomes "ss", so "Weiß" and "Weiss" fold
    // alike.
    s.foldCase(U_FOLD_CASE_DEFAULT);

    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString decomposed = nfd.normalize(s, status);
    if (U_FAILURE(status)) throw PseudonymizerError("ICU decomposition failed");
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        // Only non-spacing marks are dropped. With the apostrophe made plain, "d’Arc" and "d'Arc"
        // compare equal.
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c == 0x2019 ? UChar32(u'\'') : c);
        i += U16_LENGTH(c);
    }
    // Decomposition also took apart characters that keep their parts, such as Korean syllables;
    // composing again gives them back their usual single form.
    icu::UnicodeString composed = nfc.normalize(stripped, status);
    if (U_FAILURE(status)) throw PseudonymizerError("ICU composition failed");
    return joinPieces(std::u16string_view(composed.getBuffer(), static_cast<std::size_t>(composed.length())));
}

// Blank runs, also those at the ends, give no empty piece, so a blank text gives an empty list.
// Unlike in fold, a hyphen does not split.
std::vector<std::u16string> words(std::u16string_view text) {
    std::vector<std::u16string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isWhitespace(codePointAt(text, i))) i += U16_LENGTH(codePointAt(text, i));
        const std::size_t start = i;
        while (i < text.size() && !isWhitespace(codePointAt(text, i))) i += U16_LENGTH(codePointAt(text, i));
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

// Returns a view into `text`, so the caller's characters must stay alive. It compares unit by
// unit, which suits a set without surrogate pairs.
std::u16string_view trimmed(std::u16string_view text, std::u16string_view set) {
    while (!text.empty() && set.find(text.front()) != std::u16string_view::npos) text.remove_prefix(1);
    while (!text.empty() && set.find(text.back()) != std::u16string_view::npos) text.remove_suffix(1);
    return text;
}

// "(Jean  Dupont)," is joined to "(Jean Dupont),"; then the opening bracket goes, and from the
// right the comma and the closing bracket, which leaves "Jean Dupont". Punctuation inside the text
// stays.
std::u16string clean(std::u16string_view text) {
    std::u16string joined;
    for (const auto& w : words(text)) {
        if (!joined.empty()) joined.push_back(u' ');
        joined.append(w);
    }
    return std::u16string(trimmed(joined, u",;:.()[]\u00AB\u00BB\""));
}

// Letters and digits must stay bare because a backslash would give them a meaning, as in \d. "M.
// A-B" becomes "M\. A\-B"; units outside ASCII pass unchanged, so surrogate pairs stay whole.
std::u16string escapedPattern(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        const bool metaCandidate = c < 0x80 && !(c >= u'0' && c <= u'9') && !(c >= u'a' && c <= u'z') &&
                                   !(c >= u'A' && c <= u'Z') && c != u' ' && c != u'_';
        if (metaCandidate) out.push_back(u'\\');
        out.push_back(c);
    }
    return out;
}

// Digits of other scripts are kept as written and not turned into ASCII, so luhn still has to test
// each unit.
std::u16string digits(std::u16string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = codePointAt(text, i);
        const std::size_t n = U16_LENGTH(c);
        if (isNumeric(c)) out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

// Spaces and punctuation disappear, so "fr76 3000-4" and "FR7630004" give one key.
std::u16string alnumUpper(std::u16string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = codePointAt(text, i);
        const std::size_t n = U16_LENGTH(c);
        if (isLetter(c) || isNumeric(c)) out.append(text.substr(i, n));
        i += n;
    }
    return uppercased(out);
}

// ---- regular expressions -------------------------------------------------------

// ---- start rules ----------------------------------------------------------------

namespace {

char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Takes ASCII strings: the mask keeps the index inside the set, but it would turn a byte above
// 0x7F into an unrelated character.
void setAscii(std::bitset<128>& set, std::string_view chars) {
    for (char c : chars) set.set(static_cast<unsigned char>(c) & 0x7F);
}

}  // namespace

// `chars` are the ASCII characters a match may begin with and `before` those it may not follow.
// Neither set covers characters outside ASCII, which mayStartAt judges separately.
StartRule StartRule::startingWith(std::string_view chars, std::string_view before) {
    StartRule rule;
    setAscii(rule.first, chars);
    setAscii(rule.notAfter, before);
    return rule;
}

// The flag lets digits of other scripts start a match as well, since \d in a pattern accepts them;
// `chars` still decides for ASCII.
StartRule StartRule::startingWithNumber(std::string_view chars, std::string_view before) {
    StartRule rule = startingWith(chars, before);
    rule.numericFirst = true;
    return rule;
}

// Each prefix is filed under its first two characters in a 128 by 128 table: 0 means no keyword, 1
// any continuation, and n from 2 up the list tails[n - 2]. "rue_" is filed under r and u with the
// tail "e_". In a prefix, '_' stands for a blank or tab and '*' for a character outside ASCII, so
// "r*f" covers "réf". A prefix of one letter is ignored.
StartRule StartRule::keywords(std::string_view prefixes, std::string_view before) {
    StartRule rule;
    rule.pairs.assign(128 * 128, 0);
    std::size_t i = 0;
    while (i < prefixes.size()) {
        while (i < prefixes.size() && prefixes[i] == ' ') ++i;
        const std::size_t begin = i;
        while (i < prefixes.size() && prefixes[i] != ' ') ++i;
        if (i - begin < 2) continue;
        const auto a = static_cast<char16_t>(asciiLower(static_cast<char16_t>(prefixes[begin])));
        const auto b = static_cast<char16_t>(asciiLower(static_cast<char16_t>(prefixes[begin + 1])));
        std::uint16_t& entry = rule.pairs[a * 128u + b];
        // A bare pair takes any continuation; tails only narrow pairs that have no bare entry.
        if (i - begin == 2) {
            // A bare pair also wins when tails came first: the entry is overwritten and the list
            // it pointed to is no longer reached.
            entry = 1;
        } else if (entry != 1) {
            if (entry == 0) {
                rule.tails.emplace_back();
                // The first list makes size 1 and entry 2, so 0 and 1 keep their own meanings.
                // `entry` refers into `pairs`, which does not grow here, so adding to `tails`
                // leaves it valid.
                entry = static_cast<std::uint16_t>(rule.tails.size() + 1);
            }
            rule.tails[entry - 2u].emplace_back(prefixes.substr(begin + 2, i - begin - 2));
        }
        // Both cases of the first letter are let through, whatever the pattern's own case setting;
        // a needless start costs an attempt but loses nothing.
        rule.first.set(a);
        if (a >= u'a' && a <= u'z') rule.first.set(a - 32u);
    }
    setAscii(rule.notAfter, before);
    return rule;
}

StartRule StartRule::then(std::string_view chars) const { return then(chars, 1); }

// Each call adds `count` further positions after the first character, so the order of calls is the
// shape: a first digit, digits twice, then " ." describes "123 " or "123.".
StartRule StartRule::then(std::string_view chars, std::size_t count) const {
    StartRule rule = *this;
    std::bitset<128> set;
    setAscii(set, chars);
    rule.following.insert(rule.following.end(), count, set);
    return rule;
}

namespace {

// The ASCII letter (lower case) that the case folding of a character outside
// ASCII starts with, or 0: what case-insensitive matching may take for a
// letter of a keyword ("ſ" for "s", the Kelvin sign for "k", "ﬁ" for "f").
char asciiFoldStart(char32_t c) {
    // Built once, on first use, for units up to U+FFFF. A fold may give several units, as "ﬁ"
    // gives "fi"; the first is what a keyword could begin with, so the others are not kept.
    static const std::vector<char> table = [] {
        std::vector<char> t(0x10000, 0);
        for (UChar32 u = 0x80; u < 0x10000; ++u) {
            if (U16_IS_SURROGATE(u)) continue;
            const UChar source[1] = {static_cast<UChar>(u)};
            UChar folded[8];
            UErrorCode status = U_ZERO_ERROR;
            const int32_t length = u_strFoldCase(folded, 8, source, 1, U_FOLD_CASE_DEFAULT, &status);
            if (U_SUCCESS(status) && length > 0 && folded[0] >= u'a' && folded[0] <= u'z')
                t[static_cast<std::size_t>(u)] = static_cast<char>(folded[0]);
        }
        return t;
    }();
    return c >= 0x80 && c < 0x10000 ? table[c] : 0;
}

// After the word that starts at `at` (ASCII letters, '-' and, with `dots`,
// '.') and any blanks, a character of `after`; or one of `inside` within the word.
bool wordFollowedBy(std::u16string_view text, std::size_t at, const std::bitset<128>& after,
                    const std::bitset<128>& inside, bool dots) {
    std::size_t i = at;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i];
        // In doubt the answer is yes: this check cannot tell what the pattern would make of a
        // character outside ASCII.
        if (c >= 0x80) return true;
        // `i > at` leaves out the word's first character; otherwise the capital of "Dossier" would
        // satisfy a set of capitals by itself.
        if (i > at && inside.test(c)) return true;
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (dots && c == u'.') || c == u'-')) break;
    }
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    if (i >= text.size()) return false;
    return text[i] >= 0x80 || after.test(text[i]);
}

}  // namespace

// Returns a changed copy, as the other builder calls do, so calls can be chained. The sets matter
// to keyword rules alone, and only when `after` is not empty.
StartRule StartRule::followedBy(std::string_view afterChars, std::string_view insideChars, bool dots) const {
    StartRule rule = *this;
    setAscii(rule.after, afterChars);
    setAscii(rule.inside, insideChars);
    rule.dotsInWord = dots;
    return rule;
}

// Names initials outside ASCII, such as the "é" of "époux", and the ASCII characters that may
// follow them. With an empty `next` the second character is not checked.
StartRule StartRule::alsoStartingWith(std::u16string_view initials, std::string_view next) const {
    StartRule rule = *this;
    rule.nonAsciiInitials.append(initials);
    setAscii(rule.afterInitial, next);
    return rule;
}

// Answers for a character outside ASCII, and says yes in doubt. StartPlan fills its table from it
// and mayStartAt calls it, so the scan and the full check agree on these characters.
bool StartRule::mayStartWith(char32_t c) const {
    if (custom) return true;
    if (numericFirst) return isNumeric(c);
    if (pairs.empty()) return true;
    // A keyword starts with an ASCII letter or one of its initials.
    if (c >= 0x10000 || (c <= 0xFFFF && nonAsciiInitials.find(static_cast<char16_t>(c)) != std::u16string::npos))
        return true;
    const char letter = asciiFoldStart(c);
    return letter != 0 && first.test(static_cast<unsigned char>(letter));
}

// Looks at two ASCII characters and may say yes where mayStartAt says no. The reverse must not
// happen, because the scan's tables are filled from it and would then drop real starts.
bool StartRule::mayStartWith(char16_t c, char16_t next) const {
    if (custom) return true;
    if (first.any() && !first.test(c)) return false;
    if (!following.empty() && !following.front().test(next)) return false;
    return pairs.empty() || pairs[asciiLower(c) * 128u + asciiLower(next)] != 0;
}

// False is a promise that no match needs to be tried at `at`; true means only that it is worth an
// attempt. `from` is where the search resumed after the last match and matters to custom rules
// alone.
bool StartRule::mayStartAt(std::u16string_view text, std::size_t at, std::size_t from) const {
    const char16_t c = text[at];
    if (c < 0x80 && first.any() && !first.test(c)) return false;
    if (custom) {
        // At `from` itself there is no look back: what stands before it belongs to the last match,
        // so a new one may begin in the middle of a run.
        if (at > from && text[at - 1] < 0x80 && notAfter.test(text[at - 1])) return false;
        return custom(text, at, from);
    }
    if (at > 0 && text[at - 1] < 0x80 && notAfter.test(text[at - 1])) return false;
    if (c >= 0x80) {
        const char32_t scalar = codePointAt(text, at);
        if (!mayStartWith(scalar)) return false;
        if (afterInitial.none() || nonAsciiInitials.find(c) == std::u16string::npos) return true;
        // An initial that may also stand for an ASCII letter of `first` is
        // not held to the keywords that start with it.
        const char letter = asciiFoldStart(scalar);
        if (letter != 0 && first.test(static_cast<unsigned char>(letter))) return true;
        if (at + 1 >= text.size()) return false;
        return text[at + 1] >= 0x80 || afterInitial.test(text[at + 1]);
    }
    if (first.any() && !first.test(c)) return false;
    // While the text is ASCII each character is one unit, so the shape's
    // positions line up with the text's.
    for (std::size_t k = 0; k < following.size(); ++k) {
        if (at + 1 + k >= text.size()) return false;
        const char16_t next = text[at + 1 + k];
        // Past a character outside ASCII the positions may no longer line up, so the rest of the
        // shape is left to the pattern.
        if (next >= 0x80) break;
        if (!following[k].test(next)) return false;
    }
    if (pairs.empty()) return true;
    if (at + 1 >= text.size()) return false;
    const char16_t d = text[at + 1];
    std::uint16_t entry = 0;
    if (d < 0x80) {
        entry = pairs[asciiLower(c) * 128u + asciiLower(d)];
    } else {
        // Half of a surrogate pair says nothing about how the character folds, so the pattern
        // decides.
        if (U16_IS_SURROGATE(d)) return true;
        const char letter = asciiFoldStart(d);
        // A character such as "ſ" may stand for "s": an entry for the ASCII pair is enough, and
        // tails are not compared.
        if (letter != 0 && pairs[asciiLower(c) * 128u + static_cast<unsigned char>(letter)] != 0) return true;
        // Otherwise only a keyword written with '*' can fit. For "résidence" the pair is r and
        // '*', filed from "r*sidence", and its tail "sidence" is compared from the third character
        // on.
        entry = pairs[asciiLower(c) * 128u + u'*'];
    }
    if (entry == 0) return false;
    if (after.any() && !wordFollowedBy(text, at, after, inside, dotsInWord)) return false;
    if (entry == 1) return true;
    const auto& tail = tails[entry - 2u];
    // One fitting tail is enough. For "ruelle " the tail "e_" fails, because an l stands where the
    // blank must be, and "elle_" fits.
    return std::any_of(tail.begin(), tail.end(), [&](const std::string& rest) {
        for (std::size_t k = 0; k < rest.size(); ++k) {
            if (at + 2 + k >= text.size()) return false;
            const char16_t e = text[at + 2 + k];
            if (e >= 0x80) return true;  // case-insensitive matching may fold it to ASCII
            if (rest[k] == '_' ? (e != u' ' && e != u'\t') : asciiLower(e) != static_cast<unsigned char>(rest[k]))
                return false;
        }
        return true;
    });
}

// ---- regular expressions -------------------------------------------------------

struct IcuRegex::Impl {
    // Copies of an IcuRegex share one Impl, and StartPlan and StartScan recognise a regex by the
    // address of its Impl.
    std::unique_ptr<icu::RegexPattern> pattern;
    StartRule start;
    // ASCII units no match starts at, and ASCII units no match starts after
    // (a custom rule: except where the search resumed): skipped without a call.
    std::array<bool, 128> startUnits{}, afterUnits{};
};

IcuRegex IcuRegex::compile(std::string_view pattern, bool caseInsensitive, StartRule start) {
    return compile(toUtf16(pattern), caseInsensitive, std::move(start));
}

// A pattern that does not compile gives an object without an Impl, on which a search finds nothing
// instead of failing. The caller has to ask compiled(), as build does to fill failedPatterns,
// which makes mask refuse to run.
IcuRegex IcuRegex::compile(std::u16string_view pattern, bool caseInsensitive, StartRule start) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const icu::UnicodeString source(pattern.data(), static_cast<int32_t>(pattern.size()));
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(source, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
    IcuRegex regex;
    if (U_FAILURE(status) || !compiled) return regex;
    auto impl = std::make_shared<Impl>();
    impl->pattern = std::move(compiled);
    impl->start = std::move(start);
    for (std::size_t c = 0; c < 128; ++c) {
        impl->startUnits[c] = !impl->start.first.any() || impl->start.first.test(c);
        impl->afterUnits[c] = impl->start.notAfter.test(c);
    }
    regex.impl_ = std::move(impl);
    return regex;
}

namespace {

// The matcher reports every step (some ten thousand operations of its
// engine); a pass over a text may take this many, plus one per
// kUnitsPerStep units of text. Ordinary text needs a small fraction of it;
// a pattern that backtracks without end on some input runs out and the pass
// fails instead of holding the caller for minutes.
constexpr int64_t kBaseSteps = 1000;
// With these values a text of 6400 units may use 1000 + 100 = 1100 reports.
constexpr int64_t kUnitsPerStep = 64;
// Tried only at the positions its start rule allows, the pattern restarts
// the engine's step count at each of them, so an attempt shorter than one
// report goes uncounted; such a pass is also held to a time limit.
constexpr double kBaseSeconds = 0.25;
// A text of 100,000 units gets 0.25 + 0.05 = 0.3 seconds.
constexpr double kSecondsPerUnit = 0.5e-6;
// Reading the clock costs time too, so it is read once per 32 attempts; a pass with fewer attempts
// is bound by its steps alone.
constexpr unsigned kAttemptsPerClockCheck = 32;

// ICU calls this during a match, and a false return makes it stop with U_REGEX_STOPPED_BY_CALLER,
// which failOn turns into an exception. The counter belongs to the whole pass and is not refilled
// between matches.
UBool U_CALLCONV spendStep(const void* context, int32_t) {
    auto* left = static_cast<int64_t*>(const_cast<void*>(context));
    return --*left > 0;
}

// The matcher keeps referring to `input` and to the counter, so both must outlive it and stay in
// place.
std::unique_ptr<icu::RegexMatcher> startMatcher(const icu::RegexPattern& pattern, const icu::UnicodeString& input,
                                                int64_t& stepsLeft) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
    if (U_FAILURE(status) || !matcher) throw PseudonymizerError("regular expression engine unavailable");
    matcher->setMatchCallback(spendStep, &stepsLeft, status);
    if (U_FAILURE(status)) throw PseudonymizerError("regular expression engine unavailable");
    return matcher;
}

// ICU gives -1 for both ends of a group that took no part in the match, so a caller has to test an
// optional group before using its range.
void readGroups(icu::RegexMatcher& matcher, RegexMatch& match, UErrorCode& status) {
    const auto groups = static_cast<int32_t>(match.groups.size());
    for (int32_t g = 0; g < groups; ++g)
        match.groups[static_cast<std::size_t>(g)] = {matcher.start(g, status), matcher.end(g, status)};
}

// The stop code is itself a failure code, so it is tested first to keep its own message.
void failOn(UErrorCode status) {
    if (status == U_REGEX_STOPPED_BY_CALLER) throw PseudonymizerError("regular expression ran out of steps");
    if (U_FAILURE(status)) throw PseudonymizerError("regular expression matching failed");
}

}  // namespace

void IcuRegex::forEachMatchEverywhere(std::u16string_view text,
                                      const std::function<void(const RegexMatch&)>& onMatch) const {
    // The plain find() loop, for a regex without an active start rule. A regex that did not
    // compile and an empty text give no match and no error.
    if (!impl_ || text.empty()) return;
    const icu::UnicodeString input = alias(text);
    int64_t stepsLeft = kBaseSteps + static_cast<int64_t>(text.size()) / kUnitsPerStep;
    auto matcher = startMatcher(*impl_->pattern, input, stepsLeft);
    UErrorCode status = U_ZERO_ERROR;
    RegexMatch match;
    match.groups.resize(static_cast<std::size_t>(matcher->groupCount()) + 1);
    while (matcher->find(status)) {
        readGroups(*matcher, match, status);
        if (U_FAILURE(status)) break;
        onMatch(match);
    }
    // find() returns false both at the end of the text and on an error; without this check a pass
    // that ran out of steps would look like a text with nothing to mask.
    failOn(status);
}

// One search over a text that tries the pattern only where its start rule
// allows: what find() does, minus the positions where no match can start.
class IcuRegex::Pass {
public:
    // Members are initialised in the order they are declared, and input_ and stepsLeft_ must come
    // before matcher_, which refers to both. `impl`, `text` and `onMatch` are not copied, so a
    // Pass must not outlive them.
    Pass(const Impl& impl, std::u16string_view text, const std::function<void(const RegexMatch&)>& onMatch)
        : rule_(impl.start), startUnits_(impl.startUnits), afterUnits_(impl.afterUnits), text_(text),
          onMatch_(onMatch), input_(alias(text)), stepsLeft_(kBaseSteps + static_cast<int64_t>(text.size()) / kUnitsPerStep),
          matcher_(startMatcher(*impl.pattern, input_, stepsLeft_)), clockStart_(std::chrono::steady_clock::now()),
          timeLimit_(kBaseSeconds + kSecondsPerUnit * static_cast<double>(text.size())) {
        matcher_->useTransparentBounds(true);  // look-arounds see the text before the attempt
        // Each attempt moves the start of the region; with anchoring bounds, ^ would match at
        // every position tried.
        matcher_->useAnchoringBounds(false);
        match_.groups.resize(static_cast<std::size_t>(matcher_->groupCount()) + 1);
    }

    bool startUnit(char16_t unit) const { return unit >= 0x80 || startUnits_[unit]; }
    bool custom() const { return rule_.custom != nullptr; }
    // Where the search resumes: the end of the last match.
    std::size_t from() const { return from_; }
    bool failed() const { return U_FAILURE(status_); }
    void finish() const { failOn(status_); }

    // Tries the pattern at `at` (not before from()); true when it matched
    // there, from() then being past the match.
    bool tryAt(std::size_t at) {
        const char16_t* units = text_.data();
        // Table lookups come first and the full rule later, since this runs for each possible
        // start; ICU is called only when all of them pass.
        if (!startUnit(units[at])) return false;
        // A custom rule is exempt at from_, because the unit before it belongs to the last match.
        if (at > 0 && units[at - 1] < 0x80 && afterUnits_[units[at - 1]] && (!rule_.custom || at > from_)) return false;
        // Never inside a surrogate pair, as find() never starts there.
        if (U16_IS_TRAIL(units[at]) && at > 0 && U16_IS_LEAD(units[at - 1])) return false;
        if (!rule_.mayStartAt(text_, at, from_)) return false;
        if (++attempts_ % kAttemptsPerClockCheck == 0 && std::chrono::steady_clock::now() - clockStart_ > timeLimit_)
            throw PseudonymizerError("regular expression ran out of time");
        // region() sets where the attempt starts and lookingAt() asks for a match exactly there,
        // without requiring it to reach the end of the text.
        matcher_->region(static_cast<int32_t>(at), static_cast<int32_t>(text_.size()), status_);
        if (!matcher_->lookingAt(status_)) return false;
        readGroups(*matcher_, match_, status_);
        if (U_FAILURE(status_)) return false;
        onMatch_(match_);
        const auto end = static_cast<std::size_t>(match_.end(0));
        // After an empty match the search moves on by one character.
        from_ = end > at ? end : at + (U16_IS_LEAD(units[at]) && at + 1 < text_.size() ? 2 : 1);
        return true;
    }

private:
    const StartRule& rule_;
    const std::array<bool, 128>& startUnits_;
    const std::array<bool, 128>& afterUnits_;
    std::u16string_view text_;
    const std::function<void(const RegexMatch&)>& onMatch_;
    const icu::UnicodeString input_;
    int64_t stepsLeft_;
    std::unique_ptr<icu::RegexMatcher> matcher_;
    std::chrono::steady_clock::time_point clockStart_;
    std::chrono::duration<double> timeLimit_;
    unsigned attempts_ = 0;
    // Kept across attempts: ICU calls do nothing once it holds a failure, so the loops stop at
    // failed() and finish() reports it.
    UErrorCode status_ = U_ZERO_ERROR;
    RegexMatch match_;
    std::size_t from_ = 0;
};

// Walks the text itself, jumping over units that no match can start with. It serves a regex for
// which no scan holds a list.
void IcuRegex::forEachMatch(std::u16string_view text, const std::function<void(const RegexMatch&)>& onMatch) const {
    if (!impl_ || text.empty()) return;
    if (!impl_->start.active()) return forEachMatchEverywhere(text, onMatch);
    Pass pass(*impl_, text, onMatch);
    const char16_t* units = text.data();
    const std::size_t count = text.size();
    for (std::size_t at = 0; at < count; ++at) {
        while (at < count && !pass.startUnit(units[at])) ++at;
        if (at == count) break;
        // The loop adds one afterwards, so the next position is from(). That is at least one past
        // the start of the match, so the subtraction cannot go below zero.
        if (pass.tryAt(at)) at = pass.from() - 1;
        if (pass.failed()) break;
    }
    pass.finish();
}

// `scan` must have been made over this same text, since it holds plain positions. They are
// candidates only: tryAt checks the whole rule again.
void IcuRegex::forEachMatch(std::u16string_view text, const StartScan& scan,
                            const std::function<void(const RegexMatch&)>& onMatch) const {
    if (!impl_ || text.empty()) return;
    const std::vector<std::uint32_t>* starts = scan.startsOf(*this);
    if (!starts) return forEachMatch(text, onMatch);
    Pass pass(*impl_, text, onMatch);
    // List positions before `bound` are behind the search.
    std::size_t bound = 0;
    for (std::size_t next = 0; next < starts->size();) {
        const std::size_t at = (*starts)[next++];
        // Positions inside the last match are passed over, as find() would not go back to them.
        if (at < bound) continue;
        const bool matched = pass.tryAt(at);
        if (pass.failed()) break;
        if (!matched) continue;
        bound = pass.from();
        // A custom rule tries the position where the search resumed even
        // after a unit it does not start after, which the scan left out.
        while (pass.custom() && bound < text.size()) {
            const bool again = pass.tryAt(bound);
            if (pass.failed()) break;
            if (!again) {
                // This position has just been tried, so the list must not offer it again.
                ++bound;
                break;
            }
            bound = pass.from();
        }
        if (pass.failed()) break;
    }
    pass.finish();
}

namespace {
// Units from 0x80 up to here have their own table entry; for higher ones the scan leaves the
// decision to the full rule.
constexpr char16_t kLastTabledUnit = 0x7FF;
}  // namespace

// Gives each active rule one bit of a 64-bit mask; a rule beyond the 64th gets none, and its regex
// searches the text on its own. The plan keeps raw pointers to the Impl objects, so the regexes
// must outlive it.
StartPlan::StartPlan(const std::vector<const IcuRegex*>& regexes) {
    for (const IcuRegex* regex : regexes)
        if (regex->impl_ && regex->impl_->start.active() && rules_.size() < 64) rules_.push_back(regex->impl_.get());
    pairMask_.assign(128 * 128, 0);
    nonAsciiMask_.assign(kLastTabledUnit + 1 - 0x80, 0);
    for (std::size_t r = 0; r < rules_.size(); ++r) {
        const IcuRegex::Impl& impl = *rules_[r];
        const std::uint64_t bit = std::uint64_t{1} << r;
        // The tables are indexed by unit and hold one bit per rule, so the scan can test all rules
        // with one lookup.
        for (char16_t c = 0; c < 128; ++c) {
            if (impl.startUnits[c]) startMask_[c] |= bit;
            if (impl.afterUnits[c]) afterMask_[c] |= bit;
            for (char16_t next = 0; next < 128; ++next)
                if (impl.start.mayStartWith(c, next)) pairMask_[c * 128u + next] |= bit;
        }
        for (char16_t unit = 0x80; unit <= kLastTabledUnit; ++unit)
            if (impl.start.mayStartWith(char32_t{unit})) nonAsciiMask_[unit - 0x80u] |= bit;
    }
}

// Runs the tables over the text once. A rule takes part only if its regex is among `regexes`; the
// plan may know more, such as that of a detector left out for lack of its needles.
StartScan::StartScan(std::u16string_view text, const StartPlan& plan, const std::vector<const IcuRegex*>& regexes)
    : scanned_(plan.rules_), starts_(plan.rules_.size()) {
    std::uint64_t wanted = 0;
    for (const IcuRegex* regex : regexes)
        for (std::size_t r = 0; r < scanned_.size(); ++r)
            if (scanned_[r] == regex->impl_.get()) wanted |= std::uint64_t{1} << r;
    // Rules not asked for are not scanned.
    for (std::size_t r = 0; r < scanned_.size(); ++r)
        if (!(wanted & (std::uint64_t{1} << r))) scanned_[r] = nullptr;
    if (wanted == 0) return;

    const char16_t* units = text.data();
    const std::size_t count = text.size();
    // Ordinary text gives about one position per unit over all the rules;
    // text that would give far more (mostly outside the tables) is left to
    // each pattern's own search rather than held in memory.
    const std::size_t budget = 2 * count + 1024;
    // Counts positions summed over all rules: for 1000 units the limit is 2 * 1000 + 1024 = 3024.
    std::size_t found = 0;
    for (std::size_t at = 0; at < count; ++at) {
        const char16_t unit = units[at];
        // Begins with the wanted rules and clears the bits of those that cannot start here. A unit
        // above the tables is narrowed by the unit before it alone.
        std::uint64_t m = wanted;
        if (unit < 0x80) {
            m &= plan.startMask_[unit];
            // The pair table needs two ASCII units; at the end of the text or before another
            // character the first unit decides alone.
            if (at + 1 < count && units[at + 1] < 0x80) m &= plan.pairMask_[unit * 128u + units[at + 1]];
        } else if (unit <= kLastTabledUnit) {
            m &= plan.nonAsciiMask_[unit - 0x80u];
        }
        if (at > 0 && units[at - 1] < 0x80) m &= ~plan.afterMask_[units[at - 1]];
        // `m &= m - 1` clears the lowest set bit and countr_zero gives its rule: with m = 0b101
        // the position goes to rules 0 and 2. Positions are added in text order, so each list is
        // sorted, as forEachMatch needs.
        for (; m != 0; m &= m - 1, ++found)
            starts_[static_cast<std::size_t>(std::countr_zero(m))].push_back(static_cast<std::uint32_t>(at));
        if (found > budget) {
            // With the slots cleared, startsOf returns null for each regex, so no match is lost:
            // each one searches the text itself.
            std::fill(scanned_.begin(), scanned_.end(), nullptr);
            starts_ = {};
            return;
        }
    }
}

// Null and an empty list differ: null sends the regex to its own search, while an empty list says
// that the scan found no place to start. Without the null test, a regex that did not compile would
// equal a cleared slot.
const std::vector<std::uint32_t>* StartScan::startsOf(const IcuRegex& regex) const {
    for (std::size_t i = 0; i < scanned_.size(); ++i)
        if (scanned_[i] != nullptr && scanned_[i] == regex.impl_.get()) return &starts_[i];
    return nullptr;
}

// ---- refine rules ------------------------------------------------------------------

bool Patterns::mod97(std::u16string_view text) {
    if (text.size() <= 4) return false;
    std::u16string rearranged(text.substr(4));
    rearranged.append(text.substr(0, 4));
    // The remainder is updated character by character, so the long number is not built. A letter
    // counts as two digits, A as 10: with r = 5, B gives (500 + 11) % 97 = 26. As r stays below
    // 97, the int cannot overflow.
    int r = 0;
    for (char16_t c : rearranged) {
        if (c >= u'0' && c <= u'9')
            r = (10 * r + (c - u'0')) % 97;
        else if (c >= u'A' && c <= u'Z')
            r = (100 * r + (c - 55)) % 97;
        else
            return false;
    }
    return r == 1;
}

bool Patterns::luhn(std::u16string_view text) {
    // Goes from the right and doubles every second digit, taking 9 off a result above 9: "59"
    // gives 9 + (10 - 9) = 10, which passes. An empty text has sum 0 and passes too, so the caller
    // checks the length first.
    int sum = 0;
    bool doubled = false;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        if (*it < u'0' || *it > u'9') return false;
        int d = *it - u'0';
        if (doubled) {
            d *= 2;
            if (d > 9) d -= 9;
        }
        sum += d;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

// A match that begins with two ASCII capitals is accepted on its shape; otherwise the checksum
// must hold as well. "FR" limits the code to 27 characters and any other country to 34, and what
// the match took beyond that is left out of both key and length.
std::optional<Refined> refineIban(std::u16string_view match) {
    const std::u16string compact = alnumUpper(match);
    const std::size_t maximum = compact.starts_with(u"FR") ? 27 : 34;
    if (compact.size() < 15) return std::nullopt;
    auto upperAscii = [](char16_t c) { return c >= u'A' && c <= u'Z'; };
    const bool strict = !(match.size() >= 2 && upperAscii(match[0]) && upperAscii(match[1]));
    const std::u16string iban = compact.substr(0, maximum);
    if (iban.size() < 15) return std::nullopt;
    if (strict && !Patterns::mod97(iban)) return std::nullopt;

    auto keep = static_cast<int32_t>(match.size());
    // Finds where the limit falls in the text as written, where separators take room but do not
    // count. A French code in groups of four has 27 characters and six spaces, so keep is 33.
    std::size_t counted = 0;
    for (std::size_t i = 0; i < match.size(); ++i) {
        const char16_t unit = match[i];
        if (U16_IS_SURROGATE(unit)) continue;
        if (U_GET_GC_MASK(unit) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) ++counted;
        if (counted == maximum) {
            keep = static_cast<int32_t>(i + 1);
            break;
        }
    }
    return Refined{iban, keep};
}

// Refused only when the checksum fails and the first digit is not 3, 4, 5 or 6; either one is
// enough to accept. The length test also ensures that d[0] exists.
std::optional<Refined> refineCard(std::u16string_view match) {
    const std::u16string d = digits(match);
    if (d.size() < 13 || d.size() > 19) return std::nullopt;
    const bool network = d[0] == u'3' || d[0] == u'4' || d[0] == u'5' || d[0] == u'6';
    if (!Patterns::luhn(d) && !network) return std::nullopt;
    return Refined{d, static_cast<int32_t>(match.size())};
}

// Brings several ways of writing a number to one key: "+33 (0)6 12 34 56 78" loses "(0)" and its
// blanks, then +33 becomes 0, which gives 0612345678, the same as "06 12 34 56 78".
std::optional<Refined> refinePhone(std::u16string_view match) {
    std::u16string s(match);
    for (auto at = s.find(u"(0)"); at != std::u16string::npos; at = s.find(u"(0)", at)) s.erase(at, 3);
    std::u16string compact;
    for (std::size_t i = 0; i < s.size();) {
        const char32_t c = codePointAt(s, i);
        const std::size_t n = U16_LENGTH(c);
        if (c == U'+' || isNumeric(c)) compact.append(s.substr(i, n));
        i += n;
    }
    // Must come before the +33 step, so that "0033" reaches it as well.
    if (compact.starts_with(u"00")) compact.replace(0, 2, u"+");
    const std::size_t numeric = digits(compact).size();
    // Counted before +33 is shortened, so "+33612345678" has 11 digits here.
    if (numeric < 9 || numeric > 15) return std::nullopt;
    if (compact.starts_with(u"+33")) compact.replace(0, 3, u"0");
    return Refined{compact, static_cast<int32_t>(match.size())};
}

std::optional<Refined> refineReference(std::u16string_view group) {
    // The view shrinks from the right, so its size still counts from the start of the group:
    // "AB-123456." keeps 9 units and gives the key AB123456. Fewer than six digits is not taken as
    // a reference, which spares "code ABC".
    std::u16string_view v = group;
    while (!v.empty() && (v.back() == u'.' || v.back() == u'-' || v.back() == u'/' || v.back() == u' '))
        v.remove_suffix(1);
    if (digits(v).size() < 6) return std::nullopt;
    return Refined{alnumUpper(v), static_cast<int32_t>(v.size())};
}

// Blanks go and the word euro becomes the sign, so "1 200 euros" and "1200 €" share the key
// "1200€".
std::optional<Refined> refineAmount(std::u16string_view match) {
    const std::u16string lower = lowercased(match);
    std::u16string key;
    for (std::size_t i = 0; i < lower.size();) {
        const char32_t c = codePointAt(lower, i);
        const std::size_t n = U16_LENGTH(c);
        if (!isWhitespace(c)) key.append(lower.substr(i, n));
        i += n;
    }
    // The longer word comes first; replacing "euro" first would leave an "s" behind the sign.
    for (std::u16string_view word : {std::u16string_view(u"euros"), std::u16string_view(u"euro")})
        for (auto at = key.find(word); at != std::u16string::npos; at = key.find(word, at + 1))
            key.replace(at, word.size(), 1, u'\u20AC');
    return Refined{key, static_cast<int32_t>(match.size())};
}

// ---- the catalogue ---------------------------------------------------------------------

namespace {

using KeyFunction = std::u16string (*)(std::u16string_view);

// For patterns whose match needs no further check: the whole group is kept and only the key is
// computed.
std::function<std::optional<Refined>(std::u16string_view)> accept(KeyFunction key) {
    return [key](std::u16string_view group) -> std::optional<Refined> {
        return Refined{key(group), static_cast<int32_t>(group.size())};
    };
}

std::u16string asWritten(std::u16string_view text) { return std::u16string(text); }

// Used for dates, where spacing varies. fold has turned hyphens into spaces, so they go too:
// "12-03-1980" gives 12031980, while slashes stay.
std::u16string foldWithoutSpaces(std::u16string_view text) {
    std::u16string f = fold(text);
    std::erase(f, u' ');
    return f;
}

// Line breaks split as well as spaces, because the long word lists below contain both. A word
// listed twice is stored once.
std::unordered_set<std::string> wordSet(std::string_view text) {
    std::unordered_set<std::string> set;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\n') ++i;
        if (i > start) set.emplace(text.substr(start, i - start));
    }
    return set;
}

constexpr std::string_view kAsciiLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kAsciiDigits = "0123456789";
constexpr std::string_view kAsciiUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kAsciiAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Must accept what the local part of the email pattern accepts; a character missing here would cut
// a run short and hide an address.
bool inEmailLocalPart(char32_t c) {
    if (c < 0x80)
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'.' ||
               c == U'_' || c == U'%' || c == U'+' || c == U'-';
    return isLetter(c) || isNumeric(c) || c == U'.' || c == U'_' || c == U'%' || c == U'+' || c == U'-';
}

// The local part runs up to the '@' and no further, so every start inside
// one run of its characters meets the same '@' and the same domain: only
// the run's first position (or where the search resumed) is worth trying,
// and only when the run ends at an '@'.
bool emailMayStartAt(std::u16string_view text, std::size_t at, std::size_t from) {
    if (!inEmailLocalPart(codePointAt(text, at))) return false;
    if (at > from) {
        std::size_t before = at;
        UChar32 previous;
        U16_PREV(text.data(), 0, before, previous);
        if (inEmailLocalPart(static_cast<char32_t>(previous))) return false;
    }
    // Walks the run to its end; the later positions of the run are refused above, so a long run is
    // not walked again from each of them.
    std::size_t i = at;
    while (i < text.size()) {
        const char32_t c = codePointAt(text, i);
        if (!inEmailLocalPart(c)) break;
        i += U16_LENGTH(c);
    }
    return i < text.size() && text[i] == u'@';
}

bool asciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool maybeDigit(char16_t c) { return (c >= u'0' && c <= u'9') || c >= 0x80; }

bool asciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
char16_t lowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Up to four digits, maybe "bis" or a comma, blanks, then a street word
// (its first letters: see kStreetWordStarts; "résidence" passes on its "é").
bool streetWordAt(std::u16string_view text, std::size_t at);

// Follows the start of the pattern: digits, optional suffix, optional comma, blanks, street word.
// "12 rue" passes, while "12 km" fails because no street word starts with k.
bool streetAddressMayStartAt(std::u16string_view text, std::size_t at, std::size_t) {
    if (at > 0 && asciiDigit(text[at - 1])) return false;
    if (text[at] >= 0x80) return isNumeric(codePointAt(text, at));
    std::size_t i = at;
    while (i < text.size() && asciiDigit(text[i]) && i - at < 5) ++i;
    // Counting up to five tells four digits from more: the pattern takes at most four, and a fifth
    // would stand where a suffix, comma or blank must be.
    if (i == at || i - at > 4) return false;
    if (i < text.size() && text[i] >= 0x80) return true;  // a digit outside ASCII, a letter that folds...
    auto suffixLetter = [](char16_t c) { c = lowerAscii(c); return c == u'b' || c == u't' || c == u'q'; };
    // b, t and q open "bis", "ter" and "quater"; the first letter is enough to leave the rest to
    // the pattern.
    if (i < text.size() && suffixLetter(text[i])) return true;
    if (i < text.size() && text[i] == u',') ++i;
    if (i >= text.size() || (text[i] != u' ' && text[i] != u'\t')) return false;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    if (i < text.size() && suffixLetter(text[i])) return true;
    return streetWordAt(text, i);
}

// A number made of digits and separators, maybe a blank, then a currency
// sign or a unit word: the first two characters past the digits and
// separators must be able to start one. Past a long run the answer is yes,
// so that the check stays short.
bool amountMayStartAt(std::u16string_view text, std::size_t at, std::size_t) {
    // Covers the ASCII part of the pattern's look-behind; after a letter or digit outside ASCII
    // the pattern itself has to refuse.
    if (at > 0 && text[at - 1] < 0x80 && (asciiLetter(text[at - 1]) || asciiDigit(text[at - 1]) ||
                                          text[at - 1] == u'.' || text[at - 1] == u','))
        return false;
    const char16_t c = text[at];
    if (c == u'$') return true;
    if (c >= 0x80) {
        const char32_t start = codePointAt(text, at);
        return start == U'\u20AC' || start == U'\u00A3' || isNumeric(start);
    }
    if (!asciiDigit(c)) return false;
    // In "1 200 km" the loop skips the digits and blanks and stops at k, and the m after it fits
    // no unit, so the answer is no. If the text ends among the digits, the loop runs out and the
    // pattern is tried.
    for (std::size_t i = at; i < text.size() && i - at < 64; ++i) {
        const char16_t d = text[i];
        if (asciiDigit(d) || d == u' ' || d == u'.' || d == u',' || d == u'\u00A0' || d == u'\u202F') continue;
        if (d >= 0x80 || d == u'$') return true;
        // The unit by its first two letters: Md, M or k before a currency,
        // euro(s), EUR, million(s), milliard(s), mille, millier(s), dollar(s),
        // USD, GBP, CHF, livre(s) sterling.
        if (i + 1 >= text.size()) return false;
        const char16_t e = text[i + 1];
        if (e >= 0x80) return true;
        const char16_t next = lowerAscii(e);
        switch (lowerAscii(d)) {
            // The blank stands for "M €" or "M euros", where a space parts the multiplier from the
            // currency; the e covers "MEUR". The k line works the same way.
            case u'm': return next == u'd' || next == u'e' || next == u'i' || next == u' ';
            case u'k': return next == u'e' || next == u' ';
            case u'e': return next == u'u';
            case u'd': return next == u'o';
            case u'u': return next == u's';
            case u'g': return next == u'b';
            case u'c': return next == u'h';
            case u'l': return next == u'i';
            default: return false;
        }
    }
    return true;
}

// Five digits (the first two a French department), blanks, a capital.
bool postcodeMayStartAt(std::u16string_view text, std::size_t at, std::size_t) {
    if (at > 0 && asciiDigit(text[at - 1])) return false;
    if (!asciiDigit(text[at])) return false;
    // Checks the four digits after the first. "75001 Paris" passes, while "75001 euros" fails at
    // the small letter; the range of departments is left to the pattern.
    std::size_t i = at + 1;
    while (i < text.size() && i - at < 5) {
        if (text[i] >= 0x80) return true;
        if (!asciiDigit(text[i])) return false;
        ++i;
    }
    if (i >= text.size() || text[i] != u' ') return false;
    while (i < text.size() && text[i] == u' ') ++i;
    return i < text.size() && (text[i] >= 0x80 || (text[i] >= u'A' && text[i] <= u'Z'));
}

// Two ASCII letters, then two digits, not after a letter or digit.
bool ibanMayStartAt(std::u16string_view text, std::size_t at, std::size_t) {
    if (at > 0 && text[at - 1] < 0x80 && (asciiLetter(text[at - 1]) || (text[at - 1] >= u'0' && text[at - 1] <= u'9')))
        return false;
    return at + 3 < text.size() && asciiLetter(text[at]) && asciiLetter(text[at + 1]) && maybeDigit(text[at + 2]) &&
           maybeDigit(text[at + 3]);
}

// A capitalised word, then up to two more, each with an optional particle before it, so "Jean de
// Villiers Martin" fits whole. A word needs at least two characters, so a lone initial does not
// count.
constexpr std::string_view kNamePart =
    R"re(\p{Lu}[\p{L}'’\-]+(?:[ \t]+(?:(?:de|du|van|von|der|den|le|la|di|da|el|al|ben)[ \t]+)?\p{Lu}[\p{L}'’\-]+){0,2})re";

// Every street word with the blank that must follow it.
constexpr std::string_view kStreetWordStarts =
    "rue_ ruelle_ avenue_ av_ av._ boulevard_ bd_ bvd_ bld_ chemin_ impasse_ all*e allee_ place_ quai_ cours_ "
    "route_ passage_ square_ cit* cite_ villa_ r*sidence residence_ lotissement_ faubourg_ esplanade_ promenade_ "
    "sentier_ traverse_ hameau_ lieu-dit_";

// Every number word with the blank or hyphen that must follow it.
constexpr std::string_view kNumberWordStarts =
    "un_ un- une_ une- deux_ deux- trois_ trois- quatre_ quatre- cinq_ cinq- six_ six- sept_ sept- huit_ huit- "
    "neuf_ neuf- dix_ dix- onze_ onze- douze_ douze- treize_ treize- quatorze_ quatorze- quinze_ quinze- seize_ "
    "seize- vingt_ vingt- vingts_ vingts- trente_ trente- quarante_ quarante- cinquante_ cinquante- soixante_ "
    "soixante- septante_ septante- octante_ octante- nonante_ nonante- cent_ cent- cents_ cents- mille_ mille- "
    "million_ million- millions_ millions- milliard_ milliard- milliards_ milliards- et_ et- demi_ demi- demie_ "
    "demie-";

bool streetWordAt(std::u16string_view text, std::size_t at) {
    // Built once, on the first call. Nothing is listed as forbidden before the word, since the
    // caller has already read the number ahead of it.
    static const StartRule rule = StartRule::keywords(kStreetWordStarts, "");
    return at < text.size() && rule.mayStartAt(text, at, at);
}

// Compiles the catalogue and derives the plan from it. The order of the add calls is the last
// tie-break in resolve, after rank, length and place. The plan must come after the last add,
// because it covers the regexes present at that moment.
Patterns build() {
    Patterns p;
    auto compile = [&](std::string name, std::string_view pattern, bool caseInsensitive, StartRule start = {}) {
        IcuRegex regex = IcuRegex::compile(pattern, caseInsensitive, std::move(start));
        // One failed pattern does not stop the build, but its name in this list makes mask throw
        // for any text that is not empty.
        if (!regex.compiled()) p.failedPatterns.push_back(std::move(name));
        return regex;
    };
    // `group` is the part of the match that gets masked: 0 takes all of it, while 1 leaves a label
    // such as "BIC" in the text. At least one of the `needles`, if there are any, must occur for
    // the detector to run.
    auto add = [&](std::string name, Pseudonymizer::Kind kind, int rank, std::size_t group, bool caseInsensitive,
                   std::vector<std::u16string> needles, std::string_view pattern,
                   std::function<std::optional<Refined>(std::u16string_view)> refine, StartRule start = {}) {
        p.detectors.push_back(Detector{compile(std::move(name), pattern, caseInsensitive, std::move(start)), group, rank, kind,
                                       std::move(refine), std::move(needles)});
    };
    using K = Pseudonymizer::Kind;
    const std::string alnum(kAsciiAlnum), digits(kAsciiDigits);
    // The two sets still feed the scan's tables, which cannot call the function. They must
    // therefore let through each start the function would allow, apart from the place where a
    // search resumes.
    auto custom = [](bool (*rule)(std::u16string_view, std::size_t, std::size_t), std::string_view firstChars,
                     std::string_view before = "") {
        StartRule start = StartRule::startingWith(firstChars, before);
        start.custom = rule;
        return start;
    };

    // Rank 0 puts emails ahead of the other kinds, so digits inside an address are not taken for a
    // number.
    add("email", K::email, 0, 0, false, {u"@"},
        R"re([\p{L}\p{N}._%+\-]+@[\p{L}\p{N}\-]+(?:\.[\p{L}\p{N}\-]+)+)re", accept(lowercased),
        custom(emailMayStartAt, alnum + "._%+-", alnum + "._%+-"));
    // Finds forms such as "jean point dupont arobase exemple point fr". It has no start rule and
    // is tried everywhere, but only in a text that holds its needle.
    add("spoken email", K::email, 0, 0, true, {u"arobase"},
        R"re((?<![\p{L}\p{N}])[\p{L}\p{N}]+(?:[ \t]+(?:point|tiret|underscore)[ \t]+[\p{L}\p{N}]+)*[ \t]+arobase[ \t]+[\p{L}\p{N}]+(?:[ \t]+point[ \t]+\p{L}+)+)re",
        accept(fold));
    add("iban", K::iban, 1, 0, false, {},
        R"re((?<![\p{L}\p{N}])[A-Za-z]{2}\d{2}(?:[ \-]?[A-Za-z0-9]{4}){2,7}(?:[ \-]?[A-Za-z0-9]{1,3})?(?![\p{L}\p{N}]))re",
        refineIban,
        custom(ibanMayStartAt, kAsciiLetters, alnum));
    // The second position may be a digit or a separator and the third must be a digit, which fits
    // both "180" and "1 80".
    add("social security", K::numero, 2, 0, true, {},
        R"re((?<![\p{N}])[12][ .\-]?\d{2}[ .\-]?(?:0[1-9]|1[0-2]|[2-9]\d)[ .\-]?(?:\d{2}|2[AB])[ .\-]?\d{3}[ .\-]?\d{3}(?:[ .\-]?\d{2})?(?![\p{N}]))re",
        accept(alnumUpper),
        StartRule::startingWithNumber("12", digits).then(digits + " .-").then(digits));
    // By position: F, R, then a digit or the optional space, then a digit, which fits both "FR12"
    // and "FR 12".
    add("vat", K::numero, 3, 0, true, {},
        R"re((?<![\p{L}\p{N}])FR[ ]?\d{2}[ ]?\d{3}[ ]?\d{3}[ ]?\d{3}(?![\p{N}]))re", accept(alnumUpper),
        StartRule::keywords("fr", alnum).then("Rr").then(digits + " ").then(digits));
    // The last look-ahead leaves "123 456 789 €" to the amount pattern. The start rule spells out
    // three groups of three digits with a space or dot between them, so other numbers are refused
    // without a call to ICU.
    add("siren", K::numero, 3, 0, true, {},
        R"re((?<![\p{N}][ .])(?<![\p{N}])\d{3}[ .]\d{3}[ .]\d{3}(?:[ .]\d{5})?(?![\p{N}])(?![ ]?(?:€|euros?|EUR|k€|M€)))re",
        accept(alnumUpper),
        StartRule::startingWithNumber(digits, digits).then(digits, 2).then(" .").then(digits, 3).then(" .").then(digits, 3));
    // The back-reference asks for the same separator throughout, so a mix of spaces and hyphens
    // does not match.
    add("card 4x4", K::numero, 4, 0, false, {},
        R"re((?<![\p{N}][ \-])(?<![\p{N}])\d{4}([ \-])\d{4}\1\d{4}\1\d{4}(?:\1\d{1,3})?(?![\p{N}]))re", refineCard,
        StartRule::startingWithNumber(digits, digits).then(digits, 3).then(" -").then(digits, 4));
    add("card 4-6-5", K::numero, 4, 0, false, {},
        R"re((?<![\p{N}][ \-])(?<![\p{N}])\d{4}([ \-])\d{6}\1\d{5}(?![\p{N}]))re", refineCard,
        StartRule::startingWithNumber(digits, digits).then(digits, 3).then(" -").then(digits, 6));
    // Shares rank 5 with the international pattern; when both match the same stretch, this one
    // wins because it is added first.
    add("french phone", K::tel, 5, 0, false, {},
        R"re((?<![\p{L}\p{N}+])(?:(?:\+|00)[ ]?33[ .\-]?(?:\(0\)[ .\-]?)?|0)[1-9](?:[ .\-]?\d{2}){4}(?![\p{N}]))re",
        refinePhone,
        StartRule::startingWithNumber("+0", alnum + "+").then(digits + " "));
    add("international phone", K::tel, 5, 0, false, {},
        R"re((?<![\p{L}\p{N}+])(?:\+|00)[ ]?\d{1,3}[ .\-]?\(?\d{1,4}\)?(?:[ .\-]?\d{2,4}){2,4}(?![\p{N}]))re",
        refinePhone,
        StartRule::startingWithNumber("+0", alnum + "+").then(digits + " "));
    // Only group 1, the date, is masked; the words before it are needed for the match but stay in
    // the text, so "née le 12/03/1980" loses the date alone. In the start rule, "n*" covers "né"
    // and "née".
    add("birth date", K::dateNaissance, 6, 1, true, {},
        R"re((?<![\p{L}])(?:n[ée]e?s?[ ]+(?:le|en)[ ]+|n[ée]e?s?[ ]+[àa][ ]+[\p{L}'’\- ]{2,30}?[ ]+le[ ]+|date[ ]+de[ ]+naissance(?:[ ]+(?:de|d['’]|du)[ ]*[\p{L}'’\-]+(?:[ ]+[\p{L}'’\-]+)?)?[ ]*(?:est[ ]*|était[ ]*)?[:=]?[ ]*(?:le[ ]+)?|naissance[ ]*(?:le|du|:)[ ]*|d\.?o\.?b\.?[ ]*[:=]?[ ]*|born[ ]+(?:on[ ]+|in[ ]+)?|date[ ]+of[ ]+birth[ ]*(?:is[ ]*|:[ ]*)?|birth[ ]*date[ ]*[:=]?[ ]*)(\d{1,2}[/.\-]\d{1,2}[/.\-](?:\d{4}|\d{2})|\d{4}-\d{2}-\d{2}|\d{1,2}(?:er)?[ ]+(?:janvier|f[ée]vrier|mars|avril|mai|juin|juillet|ao[uû]t|septembre|octobre|novembre|d[ée]cembre)\.?[ ]+\d{4}|(?:january|february|march|april|may|june|july|august|september|october|november|december|jan|feb|mar|apr|jun|jul|aug|sept|sep|oct|nov|dec)\.?[ ]+\d{1,2}(?:st|nd|rd|th)?,?[ ]+\d{4}|\d{1,2}(?:st|nd|rd|th)?[ ]+(?:january|february|march|april|may|june|july|august|september|october|november|december|jan|feb|mar|apr|jun|jul|aug|sept|sep|oct|nov|dec)\.?,?[ ]+\d{4}|(?:19|20)\d{2})(?![\p{N}]))re",
        accept(foldWithoutSpaces),
        StartRule::keywords("nee nes ne_ n* naissance date_ d.o dob do. born_ birth", kAsciiLetters));
    // The label may be in any case, but the code must be in capitals, so ordinary words in small
    // letters after "swift" do not match.
    add("bic", K::numero, 7, 1, false, {},
        R"re((?<![\p{L}])(?i:bic|swift)[ ]*[:=]?[ ]*((?-i:[A-Z]{4}[A-Z]{2}[A-Z0-9]{2}(?:[A-Z0-9]{3})?))(?![\p{L}\p{N}]))re",
        accept(alnumUpper),
        StartRule::keywords("bic swift", kAsciiLetters));
    // followedBy lists what may come after the label: a capital or digit of the reference, a colon
    // or equals sign, or the n or s of a second word such as "numéro" or "sociale". Capitals also
    // count inside the word, as the pattern asks for no blank between label and reference.
    add("labelled reference", K::numero, 7, 1, false, {},
        R"re((?<![\p{L}])(?i:(?:n°|nº|no\.?|numéro|numero|num\.?|réf\.?|ref\.?|référence|reference|dossier|contrat|police|compte|siren|siret|rcs|tva|passeport|passport|cni|nir|sécu|secu|sécurité[ ]+sociale|securite[ ]+sociale|immatriculation|identifiant|matricule|code|cotisant|allocataire)[ ]*(?:n°|nº|no\.?|numéro|numero)?[ ]*[:=]?[ ]*)((?-i:[A-Z0-9][A-Z0-9\-/.]*(?:[ ]\d{2,}){0,5}))(?![ ]?(?i:€|euros?|k€|M€)))re",
        refineReference,
        StartRule::keywords("no n* num ref r*f dossier contrat police compte siren siret rcs tva passeport passport "
                            "cni nir secu s*cu immatriculation identifiant matricule code cotisant allocataire",
                            kAsciiLetters)
            .followedBy(std::string(kAsciiUpper) + digits + ":=nNsS", kAsciiUpper));
    // Applies to the detector added last, so it must stay directly after that add.
    p.detectors.back().rejectCutNumbers = true;

    // The three address patterns share rank 8, so the longest match wins: in "12 rue Hugo 75001
    // Paris" this one covers the whole text, and the shorter matches of the next two overlap it
    // and are dropped.
    add("street address", K::adresse, 8, 0, false, {},
        R"re((?<![\p{N}])\d{1,4}(?:[ ]?(?i:bis|ter|quater))?[,]?[ \t]+(?i:rue|avenue|av\.?|boulevard|bd|bvd|bld|chemin|impasse|allée|allee|place|quai|cours|route|passage|square|cité|cite|villa|résidence|residence|lotissement|faubourg|esplanade|promenade|sentier|traverse|ruelle|hameau|lieu-dit)[ \t]+(?:(?:(?:de|du|des|la|le|les|aux|au|sur|sous|en|et)[ \t]+)|(?:[dl]['’]))*[\p{Lu}\d][\p{L}\d'’\-]*(?:[ \t]+(?:(?:(?:de|du|des|la|le|les|aux|au|sur|sous|en|et)[ \t]+)|(?:[dl]['’]))*[\p{Lu}\d][\p{L}\d'’\-]*){0,4}(?:[ \t]*[,\-–]?[ \t]*(?<![\p{N}])(?:0[1-9]|[1-8]\d|9[0-8])\d{3}[ ]+(?!(?i:euros?|dollars?|eur)\b)\p{Lu}[\p{L}'’\-]*(?:[ \-](?!(?i:cedex)\b)(?:(?:sur|sous|en|le|la|les|de|du|d['’]|l['’])[ \-]?)*\p{Lu}[\p{L}'’\-]*){0,3}(?:[ ]+(?i:cedex)(?:[ ]+\d{1,2})?)?)?)re",
        accept(fold),
        custom(streetAddressMayStartAt, digits));
    // Without a street number the postcode and town are no longer optional.
    add("street and city", K::adresse, 8, 0, false, {},
        R"re((?<![\p{L}])(?i:rue|avenue|av\.?|boulevard|bd|bvd|bld|chemin|impasse|allée|allee|place|quai|cours|route|passage|square|cité|cite|villa|résidence|residence|lotissement|faubourg|esplanade|promenade|sentier|traverse|ruelle|hameau|lieu-dit)[ \t]+(?:(?:(?:de|du|des|la|le|les|aux|au|sur|sous|en|et)[ \t]+)|(?:[dl]['’]))*[\p{Lu}\d][\p{L}\d'’\-]*(?:[ \t]+(?:(?:(?:de|du|des|la|le|les|aux|au|sur|sous|en|et)[ \t]+)|(?:[dl]['’]))*[\p{Lu}\d][\p{L}\d'’\-]*){0,4}[ \t]*[,\-–]?[ \t]*(?<![\p{N}])(?:0[1-9]|[1-8]\d|9[0-8])\d{3}[ ]+(?!(?i:euros?|dollars?|eur)\b)\p{Lu}[\p{L}'’\-]*(?:[ \-](?!(?i:cedex)\b)(?:(?:sur|sous|en|le|la|les|de|du|d['’]|l['’])[ \-]?)*\p{Lu}[\p{L}'’\-]*){0,3}(?:[ ]+(?i:cedex)(?:[ ]+\d{1,2})?)?)re",
        accept(fold),
        StartRule::keywords(kStreetWordStarts, kAsciiLetters));
    // The look-ahead after the postcode keeps "75001 Euros" from being read as a town.
    add("postcode and city", K::adresse, 8, 0, false, {},
        R"re((?<![\p{N}])(?:0[1-9]|[1-8]\d|9[0-8])\d{3}[ ]+(?!(?i:euros?|dollars?|eur)\b)\p{Lu}[\p{L}'’\-]*(?:[ \-](?!(?i:cedex)\b)(?:(?:sur|sous|en|le|la|les|de|du|d['’]|l['’])[ \-]?)*\p{Lu}[\p{L}'’\-]*){0,3}(?:[ ]+(?i:cedex)(?:[ ]+\d{1,2})?)?)re",
        accept(fold),
        custom(postcodeMayStartAt, digits));
    // Only the dollar sign is listed with the digits: € and £ lie outside ASCII, where the scan
    // lets them through and amountMayStartAt decides.
    add("amount", K::montant, 9, 0, true, {},
        R"re((?<![\p{L}\p{N}.,])(?:[€$£][ ]?(?:\d{1,3}(?:[ \u00A0\u202F.]\d{3})+(?:,\d{1,2})?|\d+(?:[.,]\d+)?)(?:[ ]?(?:k|M|Md)(?![\p{L}]))?|(?:\d{1,3}(?:[ \u00A0\u202F.]\d{3})+(?:,\d{1,2})?|\d+(?:[.,]\d+)?)[ \u00A0\u202F]?(?:(?:Md|M|k)[ ]?(?:€|euros?|EUR)(?![\p{L}])|€|(?:euros?|EUR)(?![\p{L}])|(?:millions?|milliards?|mille|milliers?)[ ]+(?:d['’][ ]?)?(?:euros?(?![\p{L}])|€)|(?:millions?|milliards?)(?![\p{L}])|(?:dollars?|USD|GBP|CHF|livres?[ ]+sterling)(?![\p{L}])|[$£])))re",
        refineAmount,
        custom(amountMayStartAt, digits + "$"));
    // At least one number word must come before "euro": "deux cent mille euros" matches and gets
    // the key "deuxcentmille€".
    add("amount in words", K::montant, 9, 0, true, {},
        R"re((?<![\p{L}])(?:(?:un|une|deux|trois|quatre|cinq|six|sept|huit|neuf|dix|onze|douze|treize|quatorze|quinze|seize|vingt|vingts|trente|quarante|cinquante|soixante|septante|octante|nonante|cent|cents|mille|million|millions|milliard|milliards|et|demi|demie)[ \-]+)+(?:d['’][ ]?)?euros?(?![\p{L}]))re",
        refineAmount,
        // Another number word, "d'" or "euro" after the first; a hyphen may
        // join them into one word.
        StartRule::keywords(kNumberWordStarts, kAsciiLetters).followedBy("udtqcshnovmeUDTQCSHNOVME", "-"));
    // Has the highest rank number, so it takes only digit runs that no other detector has claimed.
    add("long number", K::numero, 12, 0, false, {}, R"re((?<![\p{N}.,])\d{9,}(?![\p{N}]))re", accept(asWritten),
        StartRule::startingWithNumber(digits, digits + ".,").then(digits, 8));

    // Also takes full-width brackets, a backslash before a bracket and blanks inside, so
    // "\[Personne 1\]" is found. unmask reads the label from group 1 and the number from group 2.
    p.bracketed = compile("bracketed token",
                          R"re(\\?[\[［]\s*(\p{L}+(?:[\s_\\\-]+\p{L}+)*?)[\s_\\\-]*(\d+)\s*\\?[\]］])re", false);
    // Without brackets the underscore before the number is required, so "page 3" is left alone.
    // Groups 1 and 4 are the optional brackets, 2 the label and 3 the number; unmask relies on
    // this numbering.
    p.bare = compile("bare token", R"re((?<![\p{L}\p{N}_])(\[)?(\p{L}+(?:_\p{L}+)*?)\\?_(\d+)(?![\p{N}])(\])?)re", false);
    // The text before kNamePart ends in an open parenthesis that the added ")" closes, so the name
    // is group 1 and the title stays outside it.
    p.civility = compile(
        "civility",
        std::string(
            R"re((?<![\p{L}])(?:M\.|Mme\.?|Mlle|Mr\.?|Mrs\.?|Ms\.?|Miss|Dr\.?|Pr\.?|Me|(?i:monsieur|madame|mademoiselle|maître|maitre|docteur|professeur|mister))[ \t]+()re") +
            std::string(kNamePart) + ")",
        false, StartRule::keywords("m._ mme_ mme. mlle_ mr_ mr. mrs_ mrs. ms_ ms. miss_ me_ dr_ dr. pr_ pr. monsieur_ "
                                   "madame_ mademoiselle_ ma*tre maitre_ docteur_ professeur_ mister_",
                                   kAsciiLetters)
                   .followedBy(kAsciiUpper));
    // Put together as civility is, with the name in group 1. In the start rule d and D stand for
    // the "de" or "d'" that may follow, and the two initials with p cover "époux" and "épouse".
    p.relation = compile(
        "relation",
        std::string(
            R"re((?<![\p{L}])(?i:épouse|epouse|époux|epoux|mari|femme|fils|fille|frère|frere|sœur|soeur|conjoint|conjointe|cousin|cousine|beau-frère|belle-sœur|neveu|nièce|niece|client|cliente|prospect|associé|associée|gérant|gérante|notaire|avocat|avocate|comptable|banquier|courtier)(?:[ \t]+(?i:de|d['’]))?[ \t]*(?:(?:M\.|Mme|Monsieur|Madame)[ \t]+)?()re") +
            std::string(kNamePart) + ")",
        false, StartRule::keywords("epou mari femme fils fille fr*re frere s*ur soeur conjoint cousin beau-fr belle-s "
                                   "neveu ni*ce niece client prospect associ g*rant notaire avocat comptable banquier "
                                   "courtier",
                                   kAsciiLetters)
                   .followedBy(std::string(kAsciiUpper) + "dD", kAsciiUpper, false)
                   .alsoStartingWith(u"\u00E9\u00C9", "pP"));
    // Not part of the plan below, so each search with it goes through the text on its own.
    p.capitalisedRun = compile("capitalised run", R"re((?<![\p{L}\p{N}]))re" + std::string(kNamePart), false,
                               StartRule::startingWith(kAsciiLetters.substr(0, 26), alnum));

    // The order here sets only the bit numbers. The plan's raw pointers stay valid when `p` is
    // returned, because shared pointers hold the Impl objects.
    std::vector<const IcuRegex*> planned{&p.civility, &p.relation};
    for (const Detector& detector : p.detectors) planned.push_back(&detector.regex);
    p.startPlan = StartPlan(planned);

    // This list and the next ones are in lower case without accents, the form fold gives, so a
    // word has to be folded before it is looked up.
    p.titles = wordSet("m mr mrs ms miss mme mlle dr pr me monsieur madame mademoiselle maitre docteur professeur sir mister");
    p.particles = wordSet("de du des d la le les l van von der den di da del della el al ben bin et and y ter ten");
    p.legalWords = wordSet(
        "sas sarl sa sasu eurl sci snc selarl selas scp scm sca se ltd llc inc gmbh ag plc cabinet groupe group "
        "societe ets etablissements holding & et and");
    p.commonWordNames = wordSet(
        "pierre rose blanc blanche noir brun petit petite grand grande roux fort gros vert rouge bon clement constant "
        "noel france fleur lune marin meunier maison lefort salle jolie paris");
    // Entries are single words, since the text is split at blanks: "assurance vie" becomes two
    // entries, and each counts by itself.
    p.stopWords = wordSet(
        "monsieur madame mademoiselle mme mlle mr mrs ms miss sir dr pr me maitre docteur professeur mister m\n"
        "bonjour bonsoir salut merci cordialement bien oui non ok okay voila alors donc ensuite enfin parfait\n"
        "exactement super effectivement evidemment hello hi thanks thank please yes no well sure right\n"
        "janvier fevrier mars avril mai juin juillet aout septembre octobre novembre decembre\n"
        "lundi mardi mercredi jeudi vendredi samedi dimanche\n"
        "january february march april june july august october december monday tuesday wednesday thursday friday "
        "saturday sunday\n"
        "livret pea per perp perco scpi opci sicav etf sofica lmnp lmp ifi isf irpp cto assurance vie epargne\n"
        "pinel malraux madelin girardin dutreil scellier robien borloo denormandie censi bouvard duflot\n"
        "loi code article tva csg crds cac euribor\n"
        "axa amundi boursorama fortuneo natixis carmignac lazard generali allianz bnp paribas societe generale\n"
        "apple google amazon microsoft tesla airbus total orange renault peugeot meta openai\n"
        "iban bic swift sepa rib siren siret rcs nir cni\n"
        "bitcoin ethereum excel word zoom teams slack whatsapp linkedin outlook gmail\n"
        "le la les un une des du de au aux ce cet cette ces mon ma mes son sa ses notre nos votre vos leur leurs\n"
        "je tu il elle on nous vous ils elles\n"
        "premium particulier professionnel final client cliente prospect conseiller directeur president presidente\n"
        "maire notaire avocat avocate courtier gerant gerante associe associee expert comptable banquier\n"
        "france paris lyon marseille europe francais francaise\n"
        "the a an and or but");
    using L = platform::LexicalClass;
    p.rejectedLexical = {L::interjection, L::verb,        L::determiner, L::pronoun,   L::conjunction,
                         L::preposition,  L::particle,    L::adverb,     L::classifier};
    // Keys have the form to which unmask reduces a label: capitals without accents, spaces or
    // underscores, hence DATENAISSANCE for DATE_NAISSANCE. A key with an underscore would not be
    // found.
    p.labelAliases = {
        {"PERSONNE", K::personne},
        {"PERSON", K::personne},
        {"PERSONNES", K::personne},
        {"EMAIL", K::email},
        {"MAIL", K::email},
        {"COURRIEL", K::email},
        {"EMAILS", K::email},
        {"TEL", K::tel},
        {"TELEPHONE", K::tel},
        {"PHONE", K::tel},
        {"IBAN", K::iban},
        {"MONTANT", K::montant},
        {"AMOUNT", K::montant},
        {"SOMME", K::montant},
        {"SOCIETE", K::societe},
        {"ENTREPRISE", K::societe},
        {"COMPANY", K::societe},
        {"ADRESSE", K::adresse},
        {"ADDRESS", K::adresse},
        {"DATENAISSANCE", K::dateNaissance},
        {"DATEDENAISSANCE", K::dateNaissance},
        {"NAISSANCE", K::dateNaissance},
        {"NUMERO", K::numero},
        {"NUMBER", K::numero},
        {"NUM", K::numero},
    };
    return p;
}

}  // namespace

// Built on first use; the language makes concurrent first calls wait for that one build. If build
// throws, nothing is kept and the next call tries again.
const Patterns& Patterns::shared() {
    static const Patterns patterns = build();
    return patterns;
}

}  // namespace orvanta::pseudonymizer
