/*
 * Decodes, repairs, converts, segments and classifies UTF-8 text, with positions counted in bytes.
 * Decoding rests on one sequence check, which the validator, the repairer and the scalar reader
 * share, so they agree on where an ill-formed piece ends and each such piece becomes one U+FFFD.
 * Scalar loops pass a byte index that the reader advances. ICU supplies normalisation, character
 * properties and cluster breaks; when a normaliser or break iterator cannot be had, the text is
 * returned unchanged or split by scalar instead of an error being raised. The break iterator is
 * state kept per thread and must be detached from each text after use.
 */
#include "pellomar/Utilities/Unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/Foundation/Utf8.hpp"

namespace pellomar::unicode {

namespace {

// Length of the valid prefix of a UTF-8 sequence starting at `i`: the full
// sequence length when it is well-formed, else the length of its maximal
// subpart (at least 1).
struct SequenceCheck {
    std::size_t length;
    bool valid;
};

// Needs i < s.size(). The lead byte sets how many continuation bytes follow and narrows the range
// of the first one; later ones accept 80 to BF. For example, E2 82 at the end of the text gives
// length 2 and invalid.
SequenceCheck checkSequence(std::string_view s, std::size_t i) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        return {1, true};
    }
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 == 0xE0) {
        need = 2;
        // Below A0 the three bytes would be an overlong form of a scalar under U+0800.
        lo = 0xA0;
    } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
        need = 2;
    } else if (b0 == 0xED) {
        need = 2;
        // Above 9F the sequence would encode a surrogate, U+D800 to U+DFFF.
        hi = 0x9F;
    } else if (b0 == 0xF0) {
        need = 3;
        // Below 90 the four bytes would be an overlong form of a scalar under U+10000.
        lo = 0x90;
    } else if (b0 >= 0xF1 && b0 <= 0xF3) {
        need = 3;
    } else if (b0 == 0xF4) {
        need = 3;
        // Above 8F the value would pass U+10FFFF, the last scalar.
        hi = 0x8F;
    } else {
        // Stray continuation bytes, C0, C1 and F5 upward can never start a sequence.
        return {1, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            return {k, false};
        }
        const unsigned char b = byte(i + k);
        const unsigned char low = (k == 1) ? lo : 0x80;
        const unsigned char high = (k == 1) ? hi : 0xBF;
        if (b < low || b > high) {
            // The offending byte is not counted, so the caller reads it again as a possible start:
            // E2 41 gives one bad byte, then the letter A.
            return {k, false};
        }
    }
    return {need + 1, true};
}

// The instances belong to ICU and must not be deleted. Callers have to handle null.
const icu::Normalizer2* normalizer(NormalizationForm form) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = nullptr;
    switch (form) {
        case NormalizationForm::nfc: n = icu::Normalizer2::getNFCInstance(status); break;
        case NormalizationForm::nfd: n = icu::Normalizer2::getNFDInstance(status); break;
        case NormalizationForm::nfkc: n = icu::Normalizer2::getNFKCInstance(status); break;
        case NormalizationForm::nfkd: n = icu::Normalizer2::getNFKDInstance(status); break;
    }
    return U_SUCCESS(status) ? n : nullptr;
}

std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// One character break iterator per thread: creating one is costly and an
// instance must not be shared between threads.
icu::BreakIterator* characterIterator() {
    // A failed creation is stored as null and not tried again on this thread.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            it.reset();
        }
        return it;
    }();
    return iterator.get();
}

}  // namespace

bool isValidUtf8(std::string_view bytes) noexcept {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            // Runs of ASCII, most text, eight bytes at a time.
            std::uint64_t word = 0;
            // The mask tests the top bit of all eight bytes at once, and memcpy allows the load at
            // any alignment. The size test comes first so that the load stays inside the text; the
            // outer loop handles the tail and any word holding a non-ASCII byte.
            while (i + sizeof word <= bytes.size() &&
                   (std::memcpy(&word, bytes.data() + i, sizeof word), (word & 0x8080808080808080ULL) == 0)) {
                i += sizeof word;
            }
            continue;
        }
        const auto check = checkSequence(bytes, i);
        if (!check.valid) {
            return false;
        }
        i += check.length;
    }
    return true;
}

std::string repairUtf8(std::string_view bytes) {
    if (isValidUtf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    // A one-byte error grows to the three bytes of U+FFFD, so the result can outgrow the input;
    // the extra eight are only a first allowance.
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto check = checkSequence(bytes, i);
        if (check.valid) {
            out.append(bytes.substr(i, check.length));
        } else {
            appendUtf8(out, replacementCharacter);
        }
        i += check.length;
    }
    return out;
}

void appendUtf8(std::string& out, char32_t c) { orvanta::platform::appendUtf8(out, c); }

std::string utf8(char32_t scalar) {
    std::string out;
    appendUtf8(out, scalar);
    return out;
}

// Needs i < s.size(). It moves i forward by at least one byte even on bad input, which is what
// lets the callers' loops end.
char32_t nextScalar(std::string_view s, std::size_t& i) noexcept {
    const auto b = [&](std::size_t k) -> char32_t { return static_cast<unsigned char>(s[k]); };
    const char32_t b0 = b(i);
    if (b0 < 0x80) {
        i += 1;
        return b0;
    }
    const auto check = checkSequence(s, i);
    if (!check.valid) {
        // Lenient: an ill-formed subpart reads as U+FFFD and never runs past the end.
        i += check.length;
        // A correctly encoded U+FFFD returns the same value, so the result alone does not show
        // that the bytes were bad.
        return replacementCharacter;
    }
    char32_t c = 0;
    switch (check.length) {
        case 2: c = ((b0 & 0x1F) << 6) | (b(i + 1) & 0x3F); break;
        // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
        case 3: c = ((b0 & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F); break;
        default:
            c = ((b0 & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
            break;
    }
    i += check.length;
    return c;
}

std::u32string scalars(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        out.push_back(nextScalar(text, i));
    }
    return out;
}

std::u16string toUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = nextScalar(text, i);
        if (c >= 0x10000) {
            // 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 offset in the same step:
            // U+1F600 gives 0xD7C0 + 0x7D = 0xD83D, then 0xDC00 | 0x200 = 0xDE00.
            out.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string fromUtf16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        // A high surrogate counts as half of a pair only when a low one follows; the length test
        // must come before the look at the next unit.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                               (static_cast<char32_t>(units[i + 1]) - 0xDC00);
            appendUtf8(out, c);
            ++i;
        } else {
            appendUtf8(out, u);  // a lone surrogate turns into U+FFFD there
        }
    }
    return out;
}

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    std::vector<std::size_t> bounds;
    graphemeBoundaries(text, bounds);
    return bounds;
}

// The list starts with 0 and, for non-empty text, ends with the text's size, so n clusters give n
// + 1 entries; empty text gives just 0. Clearing the caller's vector lets its storage be reused
// from call to call.
void graphemeBoundaries(std::string_view text, std::vector<std::size_t>& bounds) {
    bounds.clear();
    bounds.reserve(text.size() + 1);
    bounds.push_back(0);
    if (text.empty()) {
        return;
    }
    // A scalar whose cluster-break class is Other or Control is its own
    // cluster (only CR LF join), so the common case needs no break iterator.
    bool simple = true;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = nextScalar(text, i);
        // Below U+0300 nothing but CR LF joins its neighbour, so the property lookup is skipped.
        if (c >= 0x300) {
            const auto kind = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
            // (U+FFFD may stand for ill-formed bytes: the iterator decides those.)
            if ((kind != U_GCB_OTHER && kind != U_GCB_CONTROL) || c == replacementCharacter) {
                simple = false;
                break;
            }
        }
        if (c == U'\n' && start > 0 && text[start - 1] == '\r') {
            // The boundary set after CR moves past LF: "\r\n" turns 0, 1 into 0, 2.
            bounds.back() = i;
        } else {
            bounds.push_back(i);
        }
    }
    if (simple) {
        return;
    }
    // Boundaries found before the scan stopped may split a cluster, so the iterator starts over
    // from the beginning.
    bounds.assign(1, 0);
    icu::BreakIterator* it = characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (it == nullptr || U_FAILURE(status)) {
        utext_close(ut);
        // No iterator: fall back to one cluster per scalar.
        for (std::size_t i = 0; i < text.size();) {
            nextScalar(text, i);
            bounds.push_back(i);
        }
        return;
    }
    it->setText(ut, status);
    it->first();
    // Over a UTF-8 UText the iterator reports native indexes, which are byte offsets already and
    // need no mapping.
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) {
        bounds.push_back(static_cast<std::size_t>(b));
    }
    // Detach the iterator from the text before the text goes away.
    UText* empty = utext_openUTF8(nullptr, "", 0, &status);
    it->setText(empty, status);
    utext_close(empty);
    utext_close(ut);
    // Callers rely on the last entry being the end of the text, so it is added if the iterator
    // stopped short.
    if (bounds.back() != text.size()) {
        bounds.push_back(text.size());
    }
}

// The views point into the caller's text and hold only as long as its storage does.
std::vector<std::string_view> graphemes(std::string_view text) {
    const auto bounds = graphemeBoundaries(text);
    std::vector<std::string_view> out;
    out.reserve(bounds.size());
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        out.push_back(text.substr(bounds[k], bounds[k + 1] - bounds[k]));
    }
    return out;
}

std::size_t graphemeCount(std::string_view text) {
    // The list holds at least the leading 0, so the subtraction cannot wrap; empty text counts 0.
    return graphemeBoundaries(text).size() - 1;
}

std::string normalized(std::string_view text, NormalizationForm form) {
    const icu::Normalizer2* n = normalizer(form);
    if (n == nullptr) {
        return std::string(text);
    }
    bool ascii = true;
    for (char ch : text) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        return std::string(text);  // ASCII is in every normalisation form
    }
    UErrorCode status = U_ZERO_ERROR;
    // The direct route takes an int32_t length and well-formed input. Ill-formed text goes through
    // UTF-16 below, where decoding puts U+FFFD in place of bad bytes.
    if (isValidUtf8(text) && text.size() < INT32_MAX) {
        // UTF-8 to UTF-8 directly: no UTF-16 copies of a long text.
        std::string out;
        out.reserve(text.size());
        icu::StringByteSink<std::string> sink(&out);
        n->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
        if (U_SUCCESS(status)) {
            return out;
        }
        // ICU calls do nothing when handed a failed status, so it must be reset before the second
        // attempt.
        status = U_ZERO_ERROR;
    }
    const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::UnicodeString result = n->normalize(source, status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    return toUtf8(result);
}

// False also covers ill-formed text, text too long for ICU's length type and a failed lookup, so
// it does not prove that normalising would change anything.
bool isNormalized(std::string_view text, NormalizationForm form) {
    const icu::Normalizer2* n = normalizer(form);
    if (n == nullptr || !isValidUtf8(text) || text.size() >= INT32_MAX) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    const bool yes = n->isNormalizedUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
    return U_SUCCESS(status) && yes;
}

std::string lowercased(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = nextScalar(text, i);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
            continue;
        }
        // Full mapping of the scalar on its own, so no context rule applies.
        UChar src[2];
        // The macro writes one or two units and advances srcLength to match.
        int32_t srcLength = 0;
        U16_APPEND_UNSAFE(src, srcLength, static_cast<UChar32>(c));
        UChar dest[8];
        UErrorCode status = U_ZERO_ERROR;
        // Because each scalar is mapped alone, a capital sigma at the end of a word becomes
        // U+03C3, not the final form U+03C2. The buffer has room for a scalar that maps to several
        // units.
        const int32_t n = u_strToLower(dest, 8, src, srcLength, "", &status);
        if (U_FAILURE(status) || n > 8) {
            appendUtf8(out, c);
            continue;
        }
        out += fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(dest), static_cast<std::size_t>(n)));
    }
    return out;
}

// Decomposing first splits an accented letter into base and mark: U+00E9 becomes e and U+0301, and
// the mark is dropped. Letters without a decomposition, such as U+00F8, stay as they are. The last
// step recomposes what was split but not stripped, such as Hangul syllables.
std::string foldingDiacritics(std::string_view text) {
    const std::string decomposed = normalized(text, NormalizationForm::nfd);
    std::string kept;
    kept.reserve(decomposed.size());
    std::size_t i = 0;
    while (i < decomposed.size()) {
        const char32_t c = nextScalar(decomposed, i);
        if (u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK) {
            continue;
        }
        appendUtf8(kept, c);
    }
    return normalized(kept, NormalizationForm::nfc);
}

bool isWhiteSpace(char32_t c) noexcept {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

// Unlike isWhiteSpace, this leaves out line breaks, which are control characters; the no-break
// space U+00A0 and the ideographic space U+3000 count in both.
bool isBlank(char32_t c) noexcept {
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

// Goes by general category, so symbols such as + and $ are not punctuation here.
bool isPunctuation(char32_t c) noexcept {
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONNECTOR_PUNCTUATION:
        case U_DASH_PUNCTUATION:
        case U_START_PUNCTUATION:
        case U_END_PUNCTUATION:
        case U_INITIAL_PUNCTUATION:
        case U_FINAL_PUNCTUATION:
        case U_OTHER_PUNCTUATION:
            return true;
        default:
            return false;
    }
}

// Titlecase digraphs such as U+01C5 count as uppercase too.
bool isUppercaseLetter(char32_t c) noexcept {
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_UPPERCASE_LETTER || type == U_TITLECASE_LETTER;
}

// Tab and newline fall under control characters, and the zero-width joiner U+200D under format
// characters. What is unassigned depends on the Unicode data of the ICU in use.
bool isControlLike(char32_t c) noexcept {
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
            return true;
        default:
            return false;
    }
}

// Kana and Hangul lie outside these ranges, as do the hexagram symbols at U+4DC0 to U+4DFF between
// the first two blocks.
bool isCjkIdeograph(char32_t c) noexcept {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0x2A700 && c <= 0x2CEAF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

char32_t firstScalar(std::string_view text) noexcept {
    // The reader needs at least one byte, so empty text is answered here.
    if (text.empty()) {
        return replacementCharacter;
    }
    std::size_t i = 0;
    return nextScalar(text, i);
}

std::string replacingOccurrences(std::string_view text, std::string_view pattern, std::string_view replacement) {
    // An empty pattern is found at every start without moving it on, so the loop below would never
    // end.
    if (pattern.empty()) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (true) {
        const std::size_t found = text.find(pattern, start);
        if (found == std::string_view::npos) {
            out.append(text.substr(start));
            return out;
        }
        out.append(text.substr(start, found - start));
        out.append(replacement);
        // The search goes on after the match in the source, so inserted text is not searched again
        // and matches do not overlap: "aaa" with "aa" replaced by "b" gives "ba".
        start = found + pattern.size();
    }
}

}  // namespace pellomar::unicode
