/*
 * Wraps ICU so the vocabulary code can lower, normalise, split and classify UTF-8 texts. Most text
 * functions first try a shortcut for plain ASCII, and only other texts pay for conversion to
 * UTF-16 or for break rules. Diacritic folding chains the others: decompose, walk the scalars,
 * drop the marks, recompose. The classifiers take one decoded scalar and look up its Unicode
 * properties. The one state kept between calls is a break iterator per thread.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace nimbrel::vocabularytext {
namespace {

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Takes the ICU getter rather than a normalizer, so one body serves NFC, NFD and NFKC. If ICU
// cannot supply the form or fails while applying it, the text comes back unchanged, so callers get
// no sign of the failure.
std::string normalize(std::string_view text, const icu::Normalizer2* (*instance)(UErrorCode&)) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = instance(status);
    if (U_FAILURE(status)) return std::string(text);
    const auto result = normalizer->normalize(toUnicode(text), status);
    return U_FAILURE(status) ? std::string(text) : toUtf8(result);
}

// Carriage return is left out because CR LF is a single grapheme; in other ASCII text each byte is
// one. The functions that don't split text merely take their slower path for it.
bool isAsciiWithoutCarriageReturn(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') return false;
    return true;
}

}  // namespace

std::string lowercased(std::string_view text) {
    if (isAsciiWithoutCarriageReturn(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return orvanta::platform::text::lowercased(text);
}

std::string nfkc(std::string_view text) { return normalize(text, &icu::Normalizer2::getNFKCInstance); }

std::string nfc(std::string_view text) { return normalize(text, &icu::Normalizer2::getNFCInstance); }

std::string foldingDiacritics(std::string_view text) {
    if (isAsciiWithoutCarriageReturn(text)) return std::string(text);
    // NFD splits "é" (U+00E9) into "e" and U+0301, so the accent becomes a scalar that can be
    // dropped. A letter without a decomposition, such as "ø", passes through whole.
    const auto decomposed = scalars(normalize(text, &icu::Normalizer2::getNFDInstance));
    std::string kept;
    for (const char32_t scalar : decomposed) {
        if (u_charType(static_cast<UChar32>(scalar)) == U_NON_SPACING_MARK) continue;
        appendScalar(kept, scalar);
    }
    // Recomposing restores what NFD split without any mark being involved, such as Hangul
    // syllables.
    return nfc(kept);
}

// The views point into the caller's buffer, which has to outlive them. Joined in order, they give
// back the whole text.
std::vector<std::string_view> graphemes(std::string_view text) {
    std::vector<std::string_view> result;
    if (text.empty()) return result;
    // Plain ASCII without CR: every byte is a character.
    if (isAsciiWithoutCarriageReturn(text)) {
        result.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) result.push_back(text.substr(i, 1));
        return result;
    }
    UErrorCode status = U_ZERO_ERROR;
    // Kept per thread because an iterator holds its position and text, so threads cannot share
    // one, and building it anew for each call is costly.
    thread_local std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText utext = UTEXT_INITIALIZER;
    // Cleared because ICU calls do nothing when handed a failed status; a failed creation is
    // caught by the null test below instead.
    status = U_ZERO_ERROR;
    utext_openUTF8(&utext, text.data(), static_cast<std::int64_t>(text.size()), &status);
    if (!iterator || U_FAILURE(status)) {
        // Without break rules, fall back to code points.
        std::size_t index = 0;
        while (index < text.size()) {
            const std::size_t start = index;
            UChar32 scalar = 0;
            // Moves past at least one byte even when the sequence is ill-formed, so the loop ends
            // and the slices leave no gap.
            U8_NEXT(text.data(), index, text.size(), scalar);
            result.push_back(text.substr(start, index - start));
        }
        return result;
    }
    iterator->setText(&utext, status);
    // UTF-8 UText indices are byte offsets.
    for (std::int32_t start = iterator->first(), end = iterator->next(); end != icu::BreakIterator::DONE;
         start = end, end = iterator->next())
        result.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    utext_close(&utext);
    return result;
}

std::size_t graphemeCount(std::string_view text) {
    if (isAsciiWithoutCarriageReturn(text)) return text.size();
    return graphemes(text).size();
}

char32_t firstScalar(std::string_view text) {
    if (text.empty()) return 0;
    std::size_t index = 0;
    UChar32 scalar = 0;
    U8_NEXT(text.data(), index, text.size(), scalar);
    return scalar < 0 ? U'\uFFFD' : static_cast<char32_t>(scalar);
}

std::u32string scalars(std::string_view text) {
    std::u32string out;
    // The byte count is an upper bound, since each scalar takes at least one byte.
    out.reserve(text.size());
    std::size_t index = 0;
    while (index < text.size()) {
        UChar32 scalar = 0;
        U8_NEXT(text.data(), index, text.size(), scalar);
        out.push_back(scalar < 0 ? U'\uFFFD' : static_cast<char32_t>(scalar));
    }
    return out;
}

void appendScalar(std::string& out, char32_t scalar) {
    char buffer[4];
    std::size_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, static_cast<UChar32>(scalar), error);
    // Set for surrogates and values above U+10FFFF, which UTF-8 cannot hold; the bytes of U+FFFD
    // go in instead.
    if (error) {
        out += "\xEF\xBF\xBD";
        return;
    }
    out.append(buffer, length);
}

bool isControlOrFormat(char32_t scalar) {
    const auto type = u_charType(static_cast<UChar32>(scalar));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool isWhiteSpace(char32_t scalar) { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE); }

bool isLineBreak(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

// Narrower than isWhiteSpace: a tab is white space but not in this category, while U+00A0 is both.
bool isSpaceSeparator(char32_t scalar) { return u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR; }

bool isLetterOrMark(char32_t scalar) {
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(scalar));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

bool isDecimalDigit(char32_t scalar) { return u_charType(static_cast<UChar32>(scalar)) == U_DECIMAL_DIGIT_NUMBER; }

bool isAlphabetic(char32_t scalar) { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC); }

// Wider than isDecimalDigit: "²" and "½" count here but not there.
bool hasNumericType(char32_t scalar) {
    return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isUppercase(char32_t scalar) { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_UPPERCASE); }

}  // namespace nimbrel::vocabularytext
