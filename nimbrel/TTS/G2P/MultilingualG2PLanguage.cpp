/*
 * Ties each language to its model code and its two voice prefixes in one constant table, which the
 * lookups scan from the top until a row matches. The model's input prefix is built from the same
 * code, so editing a code changes both what is parsed and what the model reads.
 */
#include "nimbrel/TTS/G2P/MultilingualG2PLanguage.hpp"

#include "nimbrel/TTS/G2P/G2PDecoding.hpp"

namespace nimbrel {

namespace {

struct LanguageRow {
    MultilingualG2PLanguage language;
    std::string_view code;
    std::string_view femaleVoice, maleVoice;
};

// The size is fixed: a tenth row does not compile, but a dropped one would leave a zeroed row,
// americanEnglish with empty strings, which an empty raw value would match.
constexpr std::array<LanguageRow, 9> languageRows{{
    {MultilingualG2PLanguage::americanEnglish, "eng-us", "af", "am"},
    {MultilingualG2PLanguage::britishEnglish, "eng-uk", "bf", "bm"},
    {MultilingualG2PLanguage::spanish, "spa", "ef", "em"},
    {MultilingualG2PLanguage::french, "fra", "ff", "fm"},
    {MultilingualG2PLanguage::hindi, "hin", "hf", "hm"},
    {MultilingualG2PLanguage::italian, "ita", "if", "im"},
    {MultilingualG2PLanguage::japanese, "jpn", "jf", "jm"},
    {MultilingualG2PLanguage::brazilianPortuguese, "por-bz", "pf", "pm"},
    {MultilingualG2PLanguage::mandarinChinese, "cmn", "zf", "zm"},
}};

}  // namespace

std::string_view toRaw(MultilingualG2PLanguage language) noexcept {
    for (const auto& row : languageRows)
        if (row.language == language) return row.code;
    // Reached only by a value without a row; prefix() would then give "<>: ".
    return {};
}

std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromRaw(std::string_view raw) noexcept {
    for (const auto& row : languageRows)
        if (row.code == raw) return row.language;
    return std::nullopt;
}

std::string_view charsiuCode(MultilingualG2PLanguage language) noexcept { return toRaw(language); }

std::string prefix(MultilingualG2PLanguage language) { return "<" + std::string(toRaw(language)) + ">: "; }

std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromKokoroVoice(std::string_view voice) {
    const auto characters = g2pdecoding::characters(voice);
    // Must precede the two index reads below.
    if (characters.size() < 2) return std::nullopt;
    const std::string firstTwo = characters[0] + characters[1];
    for (const auto& row : languageRows)
        if (row.femaleVoice == firstTwo || row.maleVoice == firstTwo) return row.language;
    return std::nullopt;
}

}  // namespace nimbrel
