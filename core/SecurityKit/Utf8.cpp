/*
 * Decodes UTF-8 strictly, one scalar at a time. Validation and counting both loop over the
 * decoder, which moves forward on each call, so they end on broken input too; encoding is handed
 * to the platform layer.
 */
#include "core/SecurityKit/Utf8.hpp"

#include "platform/Foundation/Utf8.hpp"

namespace orvanta {

namespace {
constexpr char32_t replacement = 0xFFFD;
}

// `pos` must be below the size of the text, as the first byte is read unchecked.
char32_t Utf8::next(std::string_view s, std::size_t& pos) noexcept {
    const auto c = static_cast<unsigned char>(s[pos]);
    std::size_t extra;
    char32_t cp;
    if (c < 0x80) {
        ++pos;
        return c;
    } else if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        cp = c & 0x07;
    } else {
        // Stray continuation bytes, C0, C1 and F5 upwards can't start a sequence.
        ++pos;
        return replacement;
    }
    if (pos + extra >= s.size()) {
        ++pos;
        return replacement;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto cc = static_cast<unsigned char>(s[pos + k]);
        if ((cc & 0xC0) != 0x80) {
            ++pos;
            return replacement;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF: E0 80 80 passes the byte checks
    // but decodes to 0, below 0x800.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
        ++pos;
        return replacement;
    }
    pos += extra + 1;
    return cp;
}

bool Utf8::isValid(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t cp = next(text, pos);
        // A decoded U+FFFD is valid only when it was spelled out in full.
        if (cp == replacement && pos - start != 3) return false;
    }
    return true;
}

void Utf8::append(std::string& out, char32_t cp) { platform::appendUtf8(out, cp); }

std::size_t Utf8::scalarCount(std::string_view text) noexcept {
    std::size_t count = 0;
    // Each broken byte counts as one.
    for (std::size_t pos = 0; pos < text.size(); ++count) next(text, pos);
    return count;
}

}  // namespace orvanta
