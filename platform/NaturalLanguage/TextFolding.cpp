/*
 * Turns UTF-8 text into forms fit for comparison, and classifies and trims white space. The
 * string-returning functions go through ICU's UTF-16 strings and back, each stronger form building
 * on the weaker one, while trimming works on the bytes and returns a view into its argument.
 * Nothing is kept between calls.
 */
#include "platform/NaturalLanguage/TextFolding.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <stdexcept>
#include <string>

namespace orvanta::platform::text {
namespace {

icu::Locale localeFor(std::string_view id) {
    // The root locale has language-neutral rules, so the result does not depend on the machine's
    // settings.
    if (id.empty()) return icu::Locale::getRoot();
    return icu::Locale(std::string(id).c_str());
}

icu::UnicodeString toUnicode(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// ICU owns these shared instances; callers must not delete them.
const icu::Normalizer2& normalizer(bool compose) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = compose ? icu::Normalizer2::getNFCInstance(status)
                                        : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || n == nullptr) throw std::runtime_error("ICU normalisation data is missing");
    return *n;
}

// Lower-casing comes first because default folding ignores the locale: under Turkish, "I" must
// become "ı" before folding would make it "i". Folding then expands what lower case leaves, such
// as "ß".
void foldCaseInPlace(icu::UnicodeString& s, std::string_view locale) {
    s.toLower(localeFor(locale));
    s.foldCase(U_FOLD_CASE_DEFAULT);
}

}  // namespace

std::string lowercased(std::string_view utf8, std::string_view locale) {
    auto s = toUnicode(utf8);
    s.toLower(localeFor(locale));
    return toUtf8(s);
}

std::string foldCase(std::string_view utf8, std::string_view locale) {
    auto s = toUnicode(utf8);
    foldCaseInPlace(s, locale);
    return toUtf8(s);
}

std::string foldCaseAndDiacritics(std::string_view utf8, std::string_view locale) {
    auto s = toUnicode(utf8);
    foldCaseInPlace(s, locale);

    UErrorCode status = U_ZERO_ERROR;
    // Decomposition splits "é" into "e" and U+0301, so the loop can drop the accent alone.
    icu::UnicodeString decomposed = normalizer(false).normalize(s, status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU decomposition failed");

    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
        // Steps by one or two units, so a surrogate pair is read whole.
        i += U16_LENGTH(c);
    }

    // Rejoins what was split without losing a mark, such as Hangul syllables.
    icu::UnicodeString composed = normalizer(true).normalize(stripped, status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU composition failed");
    return toUtf8(composed);
}

// Marks are included so that a decomposed "é" counts as alphanumeric throughout.
bool isAlphanumeric(char32_t scalar) noexcept {
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isWhitespace(char32_t scalar) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(scalar)) != 0; }

std::string_view trimmedWhitespace(std::string_view utf8) noexcept {
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());

    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // Ill-formed bytes are not white space and stop the trimming.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    // The backward scan stops at begin, so text made only of white space gives an empty view. For
    // " é " begin is 1 and end is 3, which keeps the two bytes of "é".
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace orvanta::platform::text
