#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"
#include "nimbrel/TTS/Shared/TextCharacters.hpp"

#include "textnorm.h"

#include <array>
#include <utility>

namespace nimbrel::NemoTextNormalizer {

namespace {

constexpr std::array<std::pair<Language, std::string_view>, 7> codes{{
    {Language::english, "en"},
    {Language::mandarin, "zh"},
    {Language::japanese, "ja"},
    {Language::french, "fr"},
    {Language::spanish, "es"},
    {Language::german, "de"},
    {Language::hindi, "hi"},
}};

struct EngineString {
    char* text;
    ~EngineString() { textnorm_free_string(text); }
};

}  // namespace

std::string_view toRaw(Language language) {
    for (const auto& [value, code] : codes) {
        if (value == language) return code;
    }
    return "en";
}

std::optional<Language> languageFromRaw(std::string_view raw) {
    for (const auto& [value, code] : codes) {
        if (code == raw) return value;
    }
    return std::nullopt;
}

std::string normalize(std::string_view text, Language language) {
    // The engine refuses text that is not UTF-8 as a whole: such text is read
    // with U+FFFD for its bad bytes, so that neither the bytes nor the text
    // left unread pass on.
    // The engine reads up to the first NUL byte only: control characters are
    // read as spaces, so that it reads the whole text.
    const std::string input = readableText(text);
    const std::string code(toRaw(language));
    const EngineString result{textnorm_tn_fst(input.c_str(), code.c_str())};
    if (result.text == nullptr) return input;
    return std::string(result.text);
}

}  // namespace nimbrel::NemoTextNormalizer
