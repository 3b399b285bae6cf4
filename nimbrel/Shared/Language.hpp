#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace nimbrel {

// The writing systems a language filter can prefer.
enum class Script { latin, cyrillic, greek };

// Whether one Unicode scalar belongs to the script (its letters, and for
// Cyrillic and Greek the ASCII characters that are not letters).
bool scriptAdmits(Script script, char32_t scalar) noexcept;

enum class Language {
    english, spanish, french, german, italian, portuguese, romanian, dutch, danish, swedish,
    finnish, hungarian, estonian, latvian, lithuanian, maltese, polish, czech, slovak, slovenian,
    croatian, bosnian, russian, ukrainian, belarusian, bulgarian, serbian, greek,
};

const std::array<Language, 28>& allCases() noexcept;
// The ISO 639-1 code, lower case.
std::string_view toRaw(Language language) noexcept;
// Exact lower-case codes only.
std::optional<Language> languageFromRaw(std::string_view code) noexcept;
Script script(Language language) noexcept;

}  // namespace nimbrel
