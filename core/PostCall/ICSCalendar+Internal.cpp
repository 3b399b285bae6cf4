/*
 * Trims, changes case, reads integers and repairs UTF-8 for the ICS reader. The case functions
 * share an ASCII test that lets plain text skip the Unicode libraries, and the integer and UTF-8
 * readers accept malformed input without throwing for it.
 */
#include "core/PostCall/ICSCalendar+Internal.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>

#include "core/Dictation/DictationText.hpp"
#include "core/SecurityKit/Utf8.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta::ics {

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string_view trimBlanks(std::string_view text) noexcept { return DictationText::trimWhiteSpace(text); }

std::string_view trimBlanksAndBreaks(std::string_view text) noexcept {
    return platform::text::trimmedWhitespace(text);
}

std::string upper(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the machine's language: under Turkish rules
    // "i" would become a dotted capital, and property names would no longer match.
    unicode.toUpper(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::string lower(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return platform::text::lowercased(text);
}

std::optional<std::int64_t> readInteger(std::string_view text) noexcept {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tested before multiplying, so nothing overflows. Once at the maximum, the value stays
        // there for the remaining digits.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    // Negating is fine because the value is at most the maximum; the smallest 64-bit number
    // therefore reads as one more than itself.
    return negative ? -value : value;
}

std::string lossyUtf8(std::string_view bytes) {
    if (Utf8::isValid(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    // Utf8::next moves `pos` forward, which is what ends the loop.
    std::size_t pos = 0;
    while (pos < bytes.size()) Utf8::append(out, Utf8::next(bytes, pos));
    return out;
}

}  // namespace orvanta::ics
