#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"

#include "platform/Foundation/Utf8.hpp"
#include "textnorm.h"

#include <array>
#include <utility>
#include <vector>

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

// Spanish groups the thousands of long numbers with spaces ("10 000",
// "2 000 000"), which the Spanish grammar reads as separate numbers ("diez
// 000"); with no-break spaces it reads them whole. Nine digits in three
// groups of three are left alone: a telephone number ("915 234 567").
std::string joiningDigitGroups(const std::string& text) {
    const auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size();) {
        const bool starts = digit(k) && (k == 0 || (!digit(k - 1) && text[k - 1] != '.' && text[k - 1] != ','));
        if (!starts) {
            out += text[k++];
            continue;
        }
        std::size_t end = k;
        while (digit(end)) ++end;
        const std::size_t lead = end - k;
        std::vector<std::size_t> spaces;
        while (end + 4 <= text.size() && text[end] == ' ' && digit(end + 1) && digit(end + 2) && digit(end + 3) &&
               !digit(end + 4)) {
            spaces.push_back(end);
            end += 4;
        }
        const bool telephone = lead == 3 && spaces.size() == 2;
        std::string run = text.substr(k, end - k);
        if (lead <= 3 && !spaces.empty() && !telephone) {
            for (auto at = spaces.rbegin(); at != spaces.rend(); ++at) run.replace(*at - k, 1, "\u00A0");
        }
        out += run;
        k = end;
    }
    return out;
}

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
    std::string input = orvanta::platform::wellFormedUtf8(text);
    if (language == Language::spanish) input = joiningDigitGroups(input);
    // The engine reads up to the first NUL byte only: a text holding one
    // would come back cut short, so it is given back as it is.
    if (input.find('\0') != std::string::npos) return input;
    const std::string code(toRaw(language));
    const EngineString result{textnorm_tn_fst(input.c_str(), code.c_str())};
    if (result.text == nullptr) return input;
    return std::string(result.text);
}

}  // namespace nimbrel::NemoTextNormalizer
