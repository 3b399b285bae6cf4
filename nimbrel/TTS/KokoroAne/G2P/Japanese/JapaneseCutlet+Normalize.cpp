#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseNumberReader.hpp"
#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "nimbrel/TTS/Shared/TextRegex.hpp"

#include <functional>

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

// Numerals as digits or as the words the text normaliser writes for them.
#define NUMERAL "[0-9〇一二三四五六七八九十百千万億兆零]"

// Every match of `pattern` in `text` replaced by what `replace` makes of it.
std::string replacingAll(std::string_view text, const TextRegex& pattern,
                         const std::function<std::string(const TextRegex::Match&)>& replace) {
    const auto matches = pattern.findAll(text);
    if (matches.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16 * matches.size());
    std::size_t copied = 0;
    for (const auto& m : matches) {
        out.append(text.substr(copied, m.begin - copied));
        out += replace(m);
        copied = m.end;
    }
    out.append(text.substr(copied));
    return out;
}

// The marks written with numbers, in words: 12.5% (or 十二点五%) is
// パーセント, 10:30 a clock time (時, 分; none on the hour), 3/4 a fraction
// (四分の三), a minus sign before a number that follows no word or number
// マイナス. Left as symbols they would be copied into the phonemes unsaid.
// Each pattern starts at the beginning of a numeral run, so long runs cost
// one attempt each.
std::string readingNumberMarks(std::string_view text) {
    static const TextRegex percent("(?<!" NUMERAL ")(" NUMERAL "++(?:[.点]" NUMERAL "++)?)%");
    static const TextRegex clock("(?<!" NUMERAL "|:)(" NUMERAL "{1,3}+):(?:(00|零零)|[0零](" NUMERAL ")|(" NUMERAL "{2,4}+))(?!" NUMERAL "|:)");
    static const TextRegex fraction("(?<!" NUMERAL "|/)(" NUMERAL "++)/(" NUMERAL "++)(?!" NUMERAL "|/)");
    static const TextRegex minus("(?<![A-Za-z0-9" "〇一二三四五六七八九十百千万億兆零" "])-(?=" NUMERAL ")");
    std::string out = replacingAll(text, percent, [](const auto& m) { return std::string(m.groups[1]) + "パーセント"; });
    out = replacingAll(out, clock, [](const auto& m) {
        const std::string_view minutes = !m.groups[3].empty() ? m.groups[3] : m.groups[4];
        return std::string(m.groups[1]) + "時" + (minutes.empty() ? std::string() : std::string(minutes) + "分");
    });
    out = replacingAll(out, fraction, [](const auto& m) { return std::string(m.groups[2]) + "分の" + std::string(m.groups[1]); });
    return replacingAll(out, minus, [](const auto&) { return std::string("マイナス"); });
}

#undef NUMERAL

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
    // Control and format characters (zero-width space and joiner, direction
    // marks, BOM) say nothing, and copied through they would reach the phonemes.
    const std::string kept = withoutCategories(input, U_GC_CC_MASK | U_GC_CF_MASK);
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

    const std::string folded = readingNumberMarks(nfkc(marked));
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
