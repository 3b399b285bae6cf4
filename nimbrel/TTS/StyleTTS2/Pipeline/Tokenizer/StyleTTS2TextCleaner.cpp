/*
 * Maps text to the token ids of the models. Three fixed strings are cut into characters and laid
 * end to end after the pad to form symbols, and dictionary inverts that list into a lookup from
 * character to index. encode walks its input through the dictionary. The order of the strings
 * defines the ids, so inserting or moving a character shifts the ids after it.
 */
#include "nimbrel/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"

#include "nimbrel/TTS/Shared/TextCharacters.hpp"

namespace nimbrel {

// These take ids 1 to 16. The space comes last, at 16, so the gaps between words survive encoding.
const std::string& StyleTTS2TextCleaner::punctuation() {
    static const std::string text = ";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ";
    return text;
}

// Ids 17 to 68: "A" is 17 and "a" is 43.
const std::string& StyleTTS2TextCleaner::letters() {
    static const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    return text;
}

// Ids 69 to 176.
const std::string& StyleTTS2TextCleaner::ipaLetters() {
    // Near the end: "'" + U+0329 (one character), then a plain "'", then U+1D7B.
    static const std::string text =
        "\u0251\u0250\u0252\u00E6\u0253\u0299\u03B2\u0254\u0255\u00E7\u0257\u0256\u00F0\u02A4\u0259\u0258\u025A\u025B"
        "\u025C\u025D\u025E\u025F\u0284\u0261\u0260\u0262\u029B\u0266\u0267\u0127\u0265\u029C\u0268\u026A\u029D\u026D"
        "\u026C\u026B\u026E\u029F\u0271\u026F\u0270\u014B\u0273\u0272\u0274\u00F8\u0275\u0278\u03B8\u0153\u0276\u0298"
        "\u0279\u027A\u027E\u027B\u0280\u0281\u027D\u0282\u0283\u0288\u02A7\u0289\u028A\u028B\u2C71\u028C\u0263\u0264"
        "\u028D\u03C7\u028E\u028F\u0291\u0290\u0292\u0294\u02A1\u0295\u02A2\u01C0\u01C1\u01C2\u01C3\u02C8\u02CC\u02D0"
        "\u02D1\u02BC\u02B4\u02B0\u02B1\u02B2\u02B7\u02E0\u02E4\u02DE\u2193\u2191\u2192\u2197\u2198'\u0329'\u1D7B";
    return text;
}

const std::vector<std::string>& StyleTTS2TextCleaner::symbols() {
    static const std::vector<std::string> table = [] {
        std::vector<std::string> out{std::string(padSymbol)};
        for (const std::string* part : {&punctuation(), &letters(), &ipaLetters()})
            for (std::string& character : characterStrings(*part)) out.push_back(std::move(character));
        return out;
    }();
    return table;
}

const std::unordered_map<std::string, std::int32_t>& StyleTTS2TextCleaner::dictionary() {
    static const std::unordered_map<std::string, std::int32_t> map = [] {
        std::unordered_map<std::string, std::int32_t> out;
        const auto& table = symbols();
        // Keys are stored composed, the form encode falls back to. Should two symbols compose to
        // the same text, the later index would win.
        for (std::size_t i = 0; i < table.size(); ++i) out[composedText(table[i])] = static_cast<std::int32_t>(i);
        return out;
    }();
    return map;
}

int StyleTTS2TextCleaner::vocabularySize() { return static_cast<int>(symbols().size()); }

std::vector<std::int32_t> StyleTTS2TextCleaner::encode(std::string_view text, bool prependPad) {
    const auto& map = dictionary();
    std::vector<std::int32_t> ids;
    // A character takes at least one byte, so the byte count is enough room for the ids.
    ids.reserve(text.size() + (prependPad ? 1 : 0));
    if (prependPad) ids.push_back(0);
    std::string key;
    for (std::string_view character : characterViews(text)) {
        key.assign(character);
        // The raw spelling is tried first, so composing is needed only on a miss. With the pad,
        // "Hi" gives 0, 24, 51; a "c" followed by U+0327 misses here, then matches U+00E7 at 78.
        auto it = map.find(key);
        // Symbols match up to canonical equivalence: a decomposed spelling
        // finds its composed symbol.
        if (it == map.end()) it = map.find(composedText(character));
        if (it != map.end()) ids.push_back(it->second);
    }
    return ids;
}

}  // namespace nimbrel
