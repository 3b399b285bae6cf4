/*
 * Turns a phoneme string into the token ids of the models. Four character groups are joined in a
 * fixed order into one table, a map inverts it, and sequence decodes the UTF-8 text scalar by
 * scalar and looks each one up; intersperse then sets pads around the ids. Because an id is a
 * position, inserting or moving a symbol shifts the ids after it and breaks the match with the
 * models.
 */
#include "nimbrel/TTS/Cantrelle/CantrelleSymbols.hpp"

#include <string_view>

namespace nimbrel {

namespace {

// Has to stay first: intersperse and the encoder's padding write the pad as a literal 0.
constexpr std::u32string_view kPad = U"_";
// Takes ids 1 to 16; the letters follow from 17 and the IPA group from 69 to 177.
constexpr std::u32string_view kPunctuation = U";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ";
constexpr std::u32string_view kLetters = U"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::u32string_view kIpa =
    U"\u0251\u0250\u0252\u00E6\u0253\u0299\u03B2\u0254\u0255\u00E7\u0257\u0256\u00F0\u02A4\u0259\u0258\u025A\u025B"
    U"\u025C\u025D\u025E\u025F\u0284\u0261\u0260\u0262\u029B\u0266\u0267\u0127\u0265\u029C\u0268\u026A\u029D\u026D"
    U"\u026C\u026B\u026E\u029F\u0271\u026F\u0270\u014B\u0273\u0272\u0274\u00F8\u0275\u0278\u03B8\u0153\u0276\u0298"
    U"\u0279\u027A\u027E\u027B\u0280\u0281\u027D\u0282\u0283\u0288\u02A7\u0289\u028A\u028B\u2C71\u028C\u0263\u0264"
    U"\u028D\u03C7\u028E\u028F\u0291\u0290\u0292\u0294\u02A1\u0295\u02A2\u01C0\u01C1\u01C2\u01C3\u02C8\u02CC\u02D0"
    U"\u02D1\u02BC\u02B4\u02B0\u02B1\u02B2\u02B7\u02E0\u02E4\u02DE\u2193\u2191\u2192\u2197\u2198'\u0329'\u1D7B";

// One scalar of UTF-8 at `i`, advancing `i`; a malformed byte stands for itself
// as U+FFFD, which no table holds.
char32_t nextScalar(const std::string& s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    // The high bits of the lead byte give the length: 0xC9 >> 5 is 6, so two bytes. A stray
    // continuation byte gives 0 and counts as malformed.
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + static_cast<std::size_t>(length) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The shifted mask strips the length bits, leaving 0x1F for two bytes. For 0xC9 0x99 that
    // gives 0x09, and the loop then makes (0x09 << 6) | 0x19 = 0x259.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const unsigned char next = byte(i + static_cast<std::size_t>(k));
        if ((next & 0xC0) != 0x80) {
            // Steps over the lead byte only, so decoding resumes at the byte that broke the
            // sequence.
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (next & 0x3F);
    }
    i += static_cast<std::size_t>(length);
    return c;
}

}  // namespace

const std::vector<char32_t>& CantrelleSymbols::symbols() {
    static const std::vector<char32_t> table = [] {
        std::vector<char32_t> out;
        for (auto group : {kPad, kPunctuation, kLetters, kIpa}) out.insert(out.end(), group.begin(), group.end());
        return out;
    }();
    return table;
}

const std::unordered_map<char32_t, std::int32_t>& CantrelleSymbols::scalarToID() {
    static const std::unordered_map<char32_t, std::int32_t> map = [] {
        std::unordered_map<char32_t, std::int32_t> out;
        const auto& table = symbols();
        for (std::size_t i = 0; i < table.size(); ++i) out[table[i]] = static_cast<std::int32_t>(i);
        return out;
    }();
    return map;
}

std::vector<std::int32_t> CantrelleSymbols::sequence(const std::string& phonemes) {
    const auto& map = scalarToID();
    std::vector<std::int32_t> ids;
    for (std::size_t i = 0; i < phonemes.size();) {
        const auto it = map.find(nextScalar(phonemes, i));
        if (it != map.end()) ids.push_back(it->second);
    }
    return ids;
}

std::vector<std::int32_t> CantrelleSymbols::intersperse(const std::vector<std::int32_t>& tokens) {
    // The zeros are the pads, and the tokens go to the odd places: {5, 9} becomes {0, 5, 0, 9, 0},
    // and no tokens give {0}.
    std::vector<std::int32_t> out(tokens.size() * 2 + 1, 0);
    for (std::size_t i = 0; i < tokens.size(); ++i) out[2 * i + 1] = tokens[i];
    return out;
}

}  // namespace nimbrel
