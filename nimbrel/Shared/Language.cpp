/*
 * Answers every per-language question from one constant table of language, code and script. toRaw
 * and script index that table directly by the enum's numeric value, while languageFromRaw searches
 * it by code and allCases copies its first column. scriptAdmits stands apart from the table and
 * tests a character against fixed Unicode ranges.
 */
#include "nimbrel/Shared/Language.hpp"

namespace nimbrel {

namespace {

struct Entry {
    Language language;
    std::string_view code;
    Script script;
};

// Rows must stay in the order of the Language enumerators, since lookups use the enum value as
// index: greek is enumerator 27 and so row 27. Swapping two rows would silently return another
// language's code and script.
constexpr std::array<Entry, 28> kLanguages{{
    {Language::english, "en", Script::latin},       {Language::spanish, "es", Script::latin},
    {Language::french, "fr", Script::latin},        {Language::german, "de", Script::latin},
    {Language::italian, "it", Script::latin},       {Language::portuguese, "pt", Script::latin},
    {Language::romanian, "ro", Script::latin},      {Language::dutch, "nl", Script::latin},
    {Language::danish, "da", Script::latin},        {Language::swedish, "sv", Script::latin},
    {Language::finnish, "fi", Script::latin},       {Language::hungarian, "hu", Script::latin},
    {Language::estonian, "et", Script::latin},      {Language::latvian, "lv", Script::latin},
    {Language::lithuanian, "lt", Script::latin},    {Language::maltese, "mt", Script::latin},
    {Language::polish, "pl", Script::latin},        {Language::czech, "cs", Script::latin},
    {Language::slovak, "sk", Script::latin},        {Language::slovenian, "sl", Script::latin},
    {Language::croatian, "hr", Script::latin},      {Language::bosnian, "bs", Script::latin},
    {Language::russian, "ru", Script::cyrillic},    {Language::ukrainian, "uk", Script::cyrillic},
    {Language::belarusian, "be", Script::cyrillic}, {Language::bulgarian, "bg", Script::cyrillic},
    {Language::serbian, "sr", Script::cyrillic},    {Language::greek, "el", Script::greek},
}};

// Space to '@', '[' to '`' and '{' to U+007F, so '7' (0x37) passes and 'A' (0x41) does not.
// Control characters below 0x20 fail here, and in the Latin ranges too.
bool asciiNonLetter(char32_t c) noexcept {
    return (c >= 0x20 && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7F);
}

}  // namespace

bool scriptAdmits(Script script, char32_t c) noexcept {
    switch (script) {
        case Script::latin:
            // U+0080 to U+009F is left out on purpose by the gap between the first two ranges.
            // Combining marks U+0300 to U+036F pass for Latin and Greek alike.
            return (c >= 0x20 && c <= 0x7F) || (c >= 0xA0 && c <= 0xFF) || (c >= 0x100 && c <= 0x24F) ||
                   (c >= 0x300 && c <= 0x36F) || (c >= 0x1E00 && c <= 0x1EFF);
        case Script::cyrillic: return (c >= 0x400 && c <= 0x4FF) || asciiNonLetter(c);
        case Script::greek: return (c >= 0x300 && c <= 0x3FF) || (c >= 0x1F00 && c <= 0x1FFF) || asciiNonLetter(c);
    }
    // Reached only for a value that is none of the enumerators.
    return false;
}

const std::array<Language, 28>& allCases() noexcept {
    static const std::array<Language, 28> all = [] {
        std::array<Language, 28> out{};
        for (std::size_t i = 0; i < kLanguages.size(); ++i) out[i] = kLanguages[i].language;
        return out;
    }();
    return all;
}

std::string_view toRaw(Language language) noexcept { return kLanguages[static_cast<std::size_t>(language)].code; }

std::optional<Language> languageFromRaw(std::string_view code) noexcept {
    for (const auto& e : kLanguages)
        if (e.code == code) return e.language;
    return std::nullopt;
}

Script script(Language language) noexcept { return kLanguages[static_cast<std::size_t>(language)].script; }

}  // namespace nimbrel
