/*
 * Splits UTF-8 text into user-perceived characters and rewrites it: normal forms, control and
 * invisible marks, removed categories, ASCII replacements. characterBoundaries is the core of the
 * splitting: the view and string functions and the non-ASCII path of forEachCharacter cut at the
 * byte offsets it returns. Pure ASCII text skips ICU, both there and in the normalising functions.
 * The break iterator is kept per thread and reused, so it is detached from a text once the
 * boundaries are taken.
 */
#include "nimbrel/TTS/Shared/TextCharacters.hpp"

#include "platform/Foundation/Utf8.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace nimbrel {

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string normalized(std::string_view text, const icu::Normalizer2* (*instance)(UErrorCode&)) {
    // ASCII text is unchanged by all four normal forms, so ICU is not needed; empty text takes
    // this way too.
    if (isAscii(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* form = instance(status);
    if (U_FAILURE(status) || form == nullptr) return std::string(text);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (form->isNormalized(source, status) && U_SUCCESS(status)) return std::string(text);
    // ICU reads ill-formed bytes as U+FFFD; such text is left as written.
    if (!orvanta::platform::isValidUtf8(text)) return std::string(text);
    // isNormalized may have left a failure code, and ICU calls do nothing when handed one.
    status = U_ZERO_ERROR;
    const icu::UnicodeString result = form->normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    result.toUTF8String(out);
    return out;
}

// Every ASCII byte is a character of its own, except a line feed after a carriage return.
bool startsAsciiCharacter(std::string_view text, std::size_t i) {
    return i == 0 || text[i] != '\n' || text[i - 1] != '\r';
}

}  // namespace

// Returns ascending byte offsets that start at 0 and end at text.size(), so n characters give n +
// 1 entries. "a\r\nb" gives 0, 1, 3, 4, and empty text gives the single entry 0.
std::vector<std::size_t> characterBoundaries(std::string_view text) {
    std::vector<std::size_t> bounds;
    bounds.reserve(text.size() + 1);
    if (isAscii(text)) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (startsAsciiCharacter(text, i)) bounds.push_back(i);
        }
        bounds.push_back(text.size());
        return bounds;
    }
    // Creating an iterator is costly and using one changes its state, hence one per thread. If
    // creation fails the pointer stays null and this thread keeps using the scalar fallback.
    thread_local std::unique_ptr<icu::BreakIterator> breaker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    UErrorCode status = U_ZERO_ERROR;
    UText input = UTEXT_INITIALIZER;
    // The UText reads the bytes in place, so the iterator's positions are UTF-8 byte offsets and
    // need no conversion.
    utext_openUTF8(&input, text.data(), static_cast<int64_t>(text.size()), &status);
    if (breaker && U_SUCCESS(status)) {
        breaker->setText(&input, status);
    }
    if (!breaker || U_FAILURE(status)) {
        utext_close(&input);
        // No break rules: one character per scalar, never cutting one apart.
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        const auto length = static_cast<int32_t>(text.size());
        for (int32_t at = 0; at < length;) {
            bounds.push_back(static_cast<std::size_t>(at));
            U8_FWD_1(bytes, at, length);
        }
        bounds.push_back(text.size());
        return bounds;
    }
    for (int32_t at = breaker->first(); at != icu::BreakIterator::DONE; at = breaker->next()) {
        bounds.push_back(static_cast<std::size_t>(at));
    }
    // The iterator outlives this call, so it must let go of the caller's bytes before they may be
    // freed. The empty string is static because the iterator goes on referring to it.
    static const icu::UnicodeString nothing;
    breaker->setText(nothing);
    utext_close(&input);
    if (bounds.empty() || bounds.back() != text.size()) bounds.push_back(text.size());
    return bounds;
}

namespace {

template <typename Piece>
std::vector<Piece> characterPieces(std::string_view text) {
    const std::vector<std::size_t> bounds = characterBoundaries(text);
    std::vector<Piece> out;
    out.reserve(bounds.size());
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) out.emplace_back(text.substr(bounds[k], bounds[k + 1] - bounds[k]));
    return out;
}

}  // namespace

void forEachCharacter(std::string_view text, const std::function<void(std::string_view)>& visit) {
    if (isAscii(text)) {
        std::size_t begin = 0;
        // i runs one past the last byte so that the final character is visited too; "\r\nA" gives
        // "\r\n" and "A".
        for (std::size_t i = 1; i <= text.size(); ++i) {
            if (i < text.size() && !startsAsciiCharacter(text, i)) continue;
            visit(text.substr(begin, i - begin));
            begin = i;
        }
        return;
    }
    // The boundaries are all taken before the first visit: a visit may split
    // other text on this thread's break iterator.
    const std::vector<std::size_t> bounds = characterBoundaries(text);
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) visit(text.substr(bounds[k], bounds[k + 1] - bounds[k]));
}

std::vector<std::string_view> characterViews(std::string_view text) { return characterPieces<std::string_view>(text); }

std::vector<std::string> characterStrings(std::string_view text) { return characterPieces<std::string>(text); }

// Returns strings, not views, because the pieces are cut from the well-formed text and not from
// the caller's bytes.
std::vector<std::string> wellFormedCharacters(std::string_view text) {
    return characterStrings(orvanta::platform::wellFormedUtf8(text));
}

// Rewrites out in place: no branch writes more bytes than it reads, so kept never passes i. Tab,
// line feed and the others from 0x09 to 0x0D are left alone.
std::string readableText(std::string_view text) {
    std::string out = orvanta::platform::wellFormedUtf8(text);
    const auto isControl = [](unsigned char c) { return c < 0x09 || (c >= 0x0E && c < 0x20) || c == 0x7F; };
    // Invisible marks of the three-byte range: the zero-width space reads as a
    // blank; the byte order mark, the word joiner and the direction marks as nothing.
    const auto invisible = [](char32_t c) -> int {
        if (c == 0x200B) return ' ';
        if (c == 0xFEFF || c == 0x2060 || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
            (c >= 0x2066 && c <= 0x2069))
            return 0;
        return -1;
    };
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (isControl(c)) {
            out[kept++] = ' ';
        } else if (c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) < 0xA0) {
            out[kept++] = ' ';  // U+0080 to U+009F
            ++i;
        } else if (c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) == 0xAD) {
            ++i;  // a soft hyphen only marks where the word may break
        } else if ((c == 0xE2 || c == 0xEF) && i + 2 < out.size()) {
            // Only the lead bytes E2 and EF can start the marks listed above. E2 80 8B gives
            // 0x2000 | 0 | 0x0B = U+200B, which becomes a blank.
            const char32_t scalar = (static_cast<char32_t>(c & 0x0F) << 12) |
                                    (static_cast<char32_t>(static_cast<unsigned char>(out[i + 1]) & 0x3F) << 6) |
                                    static_cast<char32_t>(static_cast<unsigned char>(out[i + 2]) & 0x3F);
            const int replacement = invisible(scalar);
            if (replacement < 0) {
                // Copies the lead byte alone; the two bytes after it match no special case and are
                // copied on the next two turns.
                out[kept++] = out[i];
            } else {
                if (replacement > 0) out[kept++] = static_cast<char>(replacement);
                i += 2;
            }
        } else {
            out[kept++] = out[i];
        }
    }
    out.resize(kept);
    return out;
}

std::string withoutCategories(std::string_view text, std::uint32_t categories) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto size = static_cast<std::int32_t>(text.size());
    std::string out;
    out.reserve(text.size());
    for (std::int32_t i = 0; i < size;) {
        const std::int32_t begin = i;
        UChar32 c = 0;
        U8_NEXT(s, i, size, c);
        // Ill-formed bytes (negative c) and white space are kept whatever the mask says: a tab
        // stays even when control characters are to go.
        if (c >= 0 && (U_GET_GC_MASK(c) & categories) != 0 && !u_isUWhiteSpace(c)) continue;
        out.append(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin)));
    }
    return out;
}

std::string withAsciiFor(std::string_view text, const std::function<int(char32_t)>& ascii) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto size = static_cast<std::int32_t>(text.size());
    std::string out;
    out.reserve(text.size());
    for (std::int32_t i = 0; i < size;) {
        const std::int32_t begin = i;
        UChar32 c = 0;
        U8_NEXT(s, i, size, c);
        // ASCII scalars are never offered to the callback, and an answer outside 0 to 127 leaves
        // the scalar as written. Answering 45 for U+2014 turns three bytes into one hyphen.
        const int byte = c >= 0x80 ? ascii(static_cast<char32_t>(c)) : -1;
        if (byte >= 0 && byte < 0x80)
            out += static_cast<char>(byte);
        else
            out.append(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin)));
    }
    return out;
}

// Joins a base letter and its mark where Unicode has a single scalar for them: "e" plus U+0301
// becomes U+00E9.
std::string composedText(std::string_view text) { return normalized(text, &icu::Normalizer2::getNFCInstance); }

std::string decomposedText(std::string_view text) { return normalized(text, &icu::Normalizer2::getNFDInstance); }

// Also replaces compatibility characters, so the ligature U+FB01 becomes "fi" and cannot be turned
// back.
std::string compatibilityComposedText(std::string_view text) {
    return normalized(text, &icu::Normalizer2::getNFKCInstance);
}

// Makes the same replacements but leaves letters and marks apart.
std::string compatibilityDecomposedText(std::string_view text) {
    return normalized(text, &icu::Normalizer2::getNFKDInstance);
}

}  // namespace nimbrel
