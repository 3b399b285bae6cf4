#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// The languages of the byte-level grapheme-to-phoneme model; the raw value is
// the language code the model reads in its prefix.
enum class MultilingualG2PLanguage {
    americanEnglish,
    britishEnglish,
    spanish,
    french,
    hindi,
    italian,
    japanese,
    brazilianPortuguese,
    mandarinChinese,
};

inline constexpr std::array<MultilingualG2PLanguage, 9> allMultilingualG2PLanguages{
    MultilingualG2PLanguage::americanEnglish, MultilingualG2PLanguage::britishEnglish,
    MultilingualG2PLanguage::spanish,         MultilingualG2PLanguage::french,
    MultilingualG2PLanguage::hindi,           MultilingualG2PLanguage::italian,
    MultilingualG2PLanguage::japanese,        MultilingualG2PLanguage::brazilianPortuguese,
    MultilingualG2PLanguage::mandarinChinese,
};

// "eng-us", "eng-uk", "spa", "fra", "hin", "ita", "jpn", "por-bz", "cmn".
std::string_view toRaw(MultilingualG2PLanguage language) noexcept;
// The case whose code equals `raw` exactly.
std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromRaw(std::string_view raw) noexcept;
// The same code as toRaw.
std::string_view charsiuCode(MultilingualG2PLanguage language) noexcept;
// "<" + code + ">: ", put in front of the word.
std::string prefix(MultilingualG2PLanguage language);
// The language of a voice by its first two characters ("ff_siwis" is
// French); none for shorter identifiers or unknown prefixes.
std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromKokoroVoice(std::string_view voice);

}  // namespace nimbrel
