/*
 * Cuts, normalizes and classifies UTF-8 text, and runs a phonemizer over long input piece by
 * piece. The tests for letters, white space and numerals look at the first scalar of a character
 * alone, answering ASCII by plain ranges and asking ICU about the rest. phonemizeInPieces gets its
 * pieces from boundedPieces, whose views point into the caller's text and are valid only as long
 * as that text is.
 */
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"

#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "platform/Foundation/Utf8.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <unordered_set>

namespace nimbrel::kokoroText {

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ICU puts U+FFFD in place of malformed bytes, so a case mapping that passes through here also
// rewrites those.
icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::vector<std::string_view> characters(std::string_view text) { return characterViews(text); }

std::string wellFormed(std::string_view text) { return readableText(text); }

// The pieces joined in order give back the text, byte for byte. A cut is sought backwards from
// maxBytes down to half of it: first after a sentence end, then after a blank, then, unless
// cutRuns is set, at the edge of a run. With cutRuns false a piece may exceed maxBytes, because a
// long word is kept whole; with it true, the limit (at least 64) holds and words may be split.
std::vector<std::string_view> boundedPieces(std::string_view text, std::size_t maxBytes, bool cutRuns) {
    std::vector<std::string_view> pieces;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isContinuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    // Where a piece may end when words are not cut: anywhere but inside a run of
    // ASCII letters and apostrophes or a run of digits (the only tokens longer
    // than a character) and between a character and its first combining mark.
    const auto endsRun = [&](std::string_view t, std::size_t k) {
        // Needs 0 < k < t.size(), since the bytes on both sides of the cut are read.
        if (isContinuation(t[k]) || t[k] == ' ' || t[k] == '\n' || t[k] == '\t') return false;  // blanks end the piece
        const auto inWord = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\''; };
        if ((inWord(t[k - 1]) && inWord(t[k])) || (isDigit(t[k - 1]) && isDigit(t[k]))) return false;
        // A malformed sequence decodes to a negative value and counts as no mark, so it does not
        // prevent a cut.
        const auto combining = [&](std::size_t from) {
            UChar32 c = 0;
            auto at = static_cast<int32_t>(from);
            U8_NEXT(reinterpret_cast<const uint8_t*>(t.data()), at, static_cast<int32_t>(t.size()), c);
            return c >= 0 && (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
        };
        if (!combining(k)) return true;
        // A stack of combining marks may be cut after its first one, which stays with its letter.
        std::size_t previous = k - 1;
        while (previous > 0 && isContinuation(t[previous])) --previous;
        return combining(previous);
    };
    constexpr std::size_t digitRunKept = 16;
    // With at least 64 bytes, half is at least 32, so the step back of 16 digits below still
    // leaves a cut of 16 or more and the loop moves forward.
    maxBytes = std::max<std::size_t>(maxBytes, 4 * digitRunKept);
    while (text.size() > maxBytes) {
        const std::size_t half = maxBytes / 2;
        std::size_t cut = 0;
        // The mark must be followed by a space or newline, so "3.14" is not cut at its point. In
        // "One. Two" the cut falls right after the point and the space opens the next piece.
        for (std::size_t k = maxBytes; k > half && cut == 0; --k) {
            const char c = text[k - 1];
            if ((c == '.' || c == '!' || c == '?' || c == ';' || c == '\n') && (k == text.size() || text[k] == ' ' || text[k] == '\n')) {
                cut = k;
            }
        }
        for (std::size_t k = maxBytes; k > half && cut == 0; --k) {
            if (text[k - 1] == ' ' || text[k - 1] == '\n' || text[k - 1] == '\t') cut = k;
        }
        for (std::size_t k = maxBytes; k > half && cut == 0 && !cutRuns; --k) {
            // No blank: a run of marks, controls, symbols or letters of other scripts
            // is still cut, where neither a word nor a character is split.
            if (endsRun(text, k)) cut = k;
        }
        if (cut == 0 && !cutRuns) {
            // A word longer than the piece is kept whole: the cut goes after it.
            for (std::size_t k = maxBytes + 1; k < text.size() && cut == 0; ++k) {
                if (endsRun(text, k)) cut = k;
            }
            // No place to cut up to the end: the whole rest becomes the last piece after the loop.
            if (cut == 0) break;
        }
        if (cut == 0) {
            cut = maxBytes;
            while (cut > half && isContinuation(text[cut])) --cut;
            // For text of digits only and a limit of 64, 70 digits would leave 6 for the next
            // piece, so the cut moves back to 48 and leaves 22. With 80 digits, 16 remain and the
            // cut stays at 64.
            if (isDigit(text[cut - 1]) && isDigit(text[cut])) {
                std::size_t after = 0;
                while (after < digitRunKept && cut + after < text.size() && isDigit(text[cut + after])) ++after;
                if (after < digitRunKept) cut -= digitRunKept;
            }
        }
        pieces.push_back(text.substr(0, cut));
        text.remove_prefix(cut);
    }
    // Empty input yields one empty piece, so the result has at least one element.
    if (!text.empty() || pieces.empty()) pieces.push_back(text);
    return pieces;
}

std::string composed(std::string_view text) { return composedText(text); }

std::string decomposed(std::string_view text) { return decomposedText(text); }

// The root locale keeps the result independent of the system's language, such as Turkish with its
// dotless i.
std::string lowercased(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    icu::UnicodeString u = unicode(text);
    u.toLower(icu::Locale::getRoot());
    return toUtf8(u);
}

// The result can differ in length from the input: "ß" becomes "SS".
std::string uppercased(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    }
    icu::UnicodeString u = unicode(text);
    u.toUpper(icu::Locale::getRoot());
    return toUtf8(u);
}

// Empty input gives 0 and a malformed start gives U+FFFD; neither passes as a letter, white space
// or a numeral in the tests below.
char32_t firstScalar(std::string_view character) {
    if (character.empty()) return 0;
    const auto lead = static_cast<unsigned char>(character[0]);
    if (lead < 0x80) return lead;
    int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), at, static_cast<int32_t>(character.size()), c);
    return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

// Alphabetic in the Unicode sense, which takes in kana and kanji as well as cased letters.
bool isLetter(std::string_view character) {
    const char32_t c = firstScalar(character);
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// A capital is a letter that lowercasing changes: "É" passes, while "東" has no case and does not.
bool startsWithCapital(std::string_view word) {
    const std::vector<std::string_view> chars = characters(word);
    return !chars.empty() && isLetter(chars.front()) && lowercased(chars.front()) != chars.front();
}

bool isShortDigitRun(std::string_view text) {
    return !text.empty() && text.size() <= 6 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> fractionSign(std::string_view character) {
    static constexpr std::pair<std::string_view, std::pair<std::uint64_t, std::uint64_t>> signs[]{
        {"½", {1, 2}}, {"⅓", {1, 3}}, {"⅔", {2, 3}}, {"¼", {1, 4}}, {"¾", {3, 4}}};
    for (const auto& [sign, fraction] : signs)
        if (character == sign) return fraction;
    return std::nullopt;
}

bool isWhitespace(std::string_view character) {
    const char32_t c = firstScalar(character);
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// Wider than the decimal digits: "²" and "½" have a numeric type too.
bool isNumeric(std::string_view character) {
    const char32_t c = firstScalar(character);
    if (c < 0x80) return c >= '0' && c <= '9';
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// True when each scalar is a mathematical symbol or a per mille sign, as for "±" or "×". One ASCII
// scalar or arrow makes the whole text fail.
bool isUnsaidSign(std::string_view text) {
    // Most marks are ASCII: told by their first byte, with nothing decoded.
    if (text.empty() || static_cast<unsigned char>(text[0]) < 0x80) return false;
    for (const char32_t c : scalars(text)) {
        const bool arrow = (c >= 0x2190 && c <= 0x21FF) || (c >= 0x27F0 && c <= 0x27FF) || (c >= 0x2900 && c <= 0x297F);
        const bool perMille = c == U'‰' || c == U'‱';
        // Arrows are ruled out by range because some, such as "→", are in the math category
        // themselves. The per mille signs are punctuation there and need their exemption.
        if (c < 0x80 || arrow || (!perMille && u_charType(static_cast<UChar32>(c)) != U_MATH_SYMBOL)) return false;
    }
    return true;
}

bool isDiacritic(char32_t scalar) { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_DIACRITIC); }

// Comparing bytes is enough: CB is a lead byte and cannot occur inside another character of
// well-formed UTF-8.
std::string withoutStressMarks(std::string_view phonemes) {
    std::string out;
    out.reserve(phonemes.size());
    for (std::size_t i = 0; i < phonemes.size(); ++i) {
        // "ˈ" is CB 88 and "ˌ" CB 8C in UTF-8.
        if (i + 1 < phonemes.size() && static_cast<unsigned char>(phonemes[i]) == 0xCB &&
            (static_cast<unsigned char>(phonemes[i + 1]) == 0x88 || static_cast<unsigned char>(phonemes[i + 1]) == 0x8C)) {
            ++i;
            continue;
        }
        out += phonemes[i];
    }
    return out;
}

std::u32string scalars(std::string_view text) { return orvanta::platform::decodeUtf8Lossy(text); }

void appendUtf8(std::string& out, char32_t c) { orvanta::platform::appendUtf8(out, c); }

std::string utf8(std::u32string_view text) { return orvanta::platform::encodeUtf8(text); }

std::string phonemizeInPieces(std::string_view text, std::size_t maxBytes,
                              const std::function<std::string(std::string_view, std::vector<std::string>*)>& phonemizePiece,
                              std::vector<std::string>* unreadWords, bool cutRuns) {
    const std::vector<std::string_view> pieces = boundedPieces(text, maxBytes, cutRuns);
    // A single piece goes straight through with the caller's own list, so repeated words are not
    // filtered here as they are for several pieces.
    if (pieces.size() == 1) return phonemizePiece(text, unreadWords);
    std::string out;
    std::vector<std::string> unread;
    std::unordered_set<std::string> noted;
    for (const std::string_view piece : pieces) {
        std::vector<std::string> pieceUnread;
        const std::string phonemes = phonemizePiece(piece, &pieceUnread);
        // Pieces without phonemes add no space: "a", "" and "b" give "a b".
        if (!phonemes.empty() && !out.empty()) out += ' ';
        out += phonemes;
        for (std::string& word : pieceUnread)
            if (noted.insert(word).second) unread.push_back(std::move(word));
    }
    // The list is replaced, not extended, and holds each unread word once, in order of first
    // appearance.
    if (unreadWords) *unreadWords = std::move(unread);
    return out;
}

}  // namespace nimbrel::kokoroText
