/*
 * Turns UTF-8 bytes into code points and back, and sorts out white space. Both decoders walk the
 * text with next(), which yields one scalar or tells how many bytes to skip; the strict one gives
 * up at the first failure, while the lossy one writes U+FFFD and goes on. isValidUtf8 applies the
 * same rule without building a string, so a change to either must be made in both. wellFormedUtf8
 * decodes and encodes again only when that check fails.
 */
#include "platform/Foundation/Utf8.hpp"

#include <cstdint>
#include <cstring>

namespace orvanta::platform {

namespace {

// Decodes one scalar at `at`; on an ill-formed sequence returns false and
// sets `length` to the bytes of its maximal ill-formed subsequence (at least 1).
bool next(std::string_view text, std::size_t at, char32_t& scalar, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    length = 1;
    if (lead < 0x80) {
        scalar = lead;
        return true;
    }
    std::size_t need = 0;
    char32_t value = 0;
    // Bounds for the second byte only. E0 and F0 raise the lower one to shut out overlong forms,
    // ED lowers the upper one to shut out surrogates, and F4 stops at U+10FFFF. ED A0 80 would be
    // U+D800, and fails because A0 is above 9F.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return false;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (at + k >= text.size()) return false;
        const unsigned char c = byte(at + k);
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (c < lo || c > hi) return false;
        value = (value << 6) | (c & 0x3F);
        // Grows only once a byte is accepted, so a failure leaves the length of the good start: E2
        // 82 41 fails with length 2, and the lossy decoder goes on at 41.
        length = k + 1;
    }
    scalar = value;
    return true;
}

}  // namespace

std::optional<std::u32string> decodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t scalar = 0;
        std::size_t length = 0;
        if (!next(text, at, scalar, length)) return std::nullopt;
        out.push_back(scalar);
        at += length;
    }
    return out;
}

std::u32string decodeUtf8Lossy(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t scalar = 0;
        std::size_t length = 0;
        out.push_back(next(text, at, scalar, length) ? scalar : U'\uFFFD');
        at += length;
    }
    return out;
}

std::string wellFormedUtf8(std::string_view text) {
    if (isValidUtf8(text)) return std::string(text);
    return encodeUtf8(decodeUtf8Lossy(text));
}

bool isValidUtf8(std::string_view text) noexcept {
    // Same rule as next(), in a tighter loop: this runs over whole dictionaries.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Skips ASCII eight bytes at a time by testing the top bit of every byte at once, which
        // works in either byte order. memcpy allows a read from an unaligned address.
        while (i + 8 <= n) {
            std::uint64_t word = 0;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        if (i == n) break;
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // n - i counts the lead byte too, so a three-byte form needs at least 3 left. This test
        // comes first to keep p[i + 1] inside the text.
        if (n - i <= need || p[i + 1] < low || p[i + 1] > high) return false;
        for (std::size_t k = 2; k <= need; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += need + 1;
    }
    return true;
}

std::string encodeUtf8(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars) appendUtf8(out, c);
    return out;
}

bool isUnicodeSpaceOrTab(char32_t c) noexcept {
    return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool isUnicodeWhitespace(char32_t c) noexcept {
    return isUnicodeSpaceOrTab(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace orvanta::platform
