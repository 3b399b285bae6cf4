#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseNumberReader.hpp"
#include "nimbrel/TTS/Shared/TextCharacters.hpp"

namespace nimbrel {

namespace {

std::string nfkc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    const icu::UnicodeString folded = n->normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    folded.toUTF8String(out);
    return out;
}

const std::unordered_map<std::string, std::string>& katakanaPhoneticExtensions() {
    static const std::unordered_map<std::string, std::string> table{
        {"ㇰ", "ク"}, {"ㇱ", "シ"}, {"ㇲ", "ス"}, {"ㇳ", "ト"}, {"ㇴ", "ヌ"}, {"ㇵ", "ハ"}, {"ㇶ", "ヒ"}, {"ㇷ", "フ"},
        {"ㇸ", "ヘ"}, {"ㇹ", "ホ"}, {"ㇺ", "ム"}, {"ㇻ", "ラ"}, {"ㇼ", "リ"}, {"ㇽ", "ル"}, {"ㇾ", "レ"}, {"ㇿ", "ロ"},
    };
    return table;
}

bool isDecimalScalar(UChar32 c) { return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_DECIMAL; }

// The text without control and format characters (zero-width space and
// joiner, direction marks, BOM): nothing is said for them, and copied through
// they would reach the phonemes. White space stays.
std::string withoutControls(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto size = static_cast<std::int32_t>(text.size());
    std::string out;
    out.reserve(text.size());
    for (std::int32_t i = 0; i < size;) {
        const std::int32_t begin = i;
        UChar32 c = 0;
        U8_NEXT(s, i, size, c);
        if (c >= 0 && (U_GET_GC_MASK(c) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0 && !u_isUWhiteSpace(c)) continue;
        out.append(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin)));
    }
    return out;
}

}  // namespace

bool JapaneseCutlet::isDecimalDigit(std::string_view character) {
    if (character.empty()) return false;
    const auto* s = reinterpret_cast<const std::uint8_t*>(character.data());
    const auto size = static_cast<std::int32_t>(character.size());
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(s, i, size, c);
    return i == size && c >= 0 && isDecimalScalar(c);
}

std::string JapaneseCutlet::normalize(std::string_view input) {
    const std::string kept = withoutControls(input);
    const std::string_view text = kept;
    const std::vector<std::size_t> b = characterBoundaries(text);
    std::string marked;
    marked.reserve(text.size());
    for (std::size_t k = 0; k + 1 < b.size(); ++k) {
        const std::string_view c = text.substr(b[k], b[k + 1] - b[k]);
        if ((c == "〜" || c == "～") && k + 2 < b.size() && isDecimalDigit(text.substr(b[k + 1], b[k + 2] - b[k + 1]))) {
            marked += "から";
            continue;
        }
        const auto& extensions = katakanaPhoneticExtensions();
        if (const auto it = extensions.find(std::string(c)); it != extensions.end())
            marked += it->second;
        else
            marked += c;
    }

    const std::string folded = nfkc(marked);
    const std::vector<std::size_t> f = characterBoundaries(folded);
    std::string out;
    out.reserve(folded.size() + 16);
    std::string digits;
    auto flush = [&] {
        if (digits.empty()) return;
        out += ' ';
        out += JapaneseNumberReader::hiragana(digits);
        digits.clear();
    };
    for (std::size_t k = 0; k + 1 < f.size(); ++k) {
        const std::string_view c = std::string_view(folded).substr(f[k], f[k + 1] - f[k]);
        if (c.size() == 1 && c[0] >= '0' && c[0] <= '9') {
            digits += c[0];
            continue;
        }
        flush();
        out += c;
    }
    flush();
    return out;
}

std::string JapaneseCutlet::foldingHalfWidthForms(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto size = static_cast<std::int32_t>(text.size());
    std::string out;
    out.reserve(text.size());
    std::string pending;
    auto flush = [&] {
        if (pending.empty()) return;
        out += nfkc(pending);
        pending.clear();
    };
    std::int32_t i = 0;
    while (i < size) {
        const std::int32_t begin = i;
        UChar32 c = 0;
        U8_NEXT(s, i, size, c);
        const std::string_view bytes = text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin));
        if (c >= 0xFF61 && c <= 0xFF9F) {
            pending += bytes;
            continue;
        }
        flush();
        if (c == 0xFF5E && i < size) {
            std::int32_t j = i;
            UChar32 next = 0;
            U8_NEXT(s, j, size, next);
            if (next >= 0 && isDecimalScalar(next)) {
                out += "〜";
                continue;
            }
        }
        out += bytes;
    }
    flush();
    return out;
}

}  // namespace nimbrel
