#include "core/HallucinationFilter.hpp"

#include <array>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/TextUtil.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta::HallucinationFilter {
namespace {

// Stored forms; normalised before use.
constexpr std::array kAnyLength{
    "merci d'avoir regarde cette video",
    "merci d avoir regarde",
    "sous titres realises par",
    "sous titrage",
};
// Only for texts of at most three words: longer texts may say these for real.
constexpr std::array kShortOnly{
    "amara org",  // the community subtitling service's credit line
    "thanks for watching",
    "please subscribe",
    "subtitles by",
    "like and subscribe",
    "a bientot",
    "transcribed by",
    "www ",
    "musique",
    "applaudissements",
};
constexpr std::size_t kShortTextWords = 3;

struct PhraseTable {
    std::vector<std::string> anyLength;
    std::vector<std::string> shortOnly;
};

const PhraseTable& phrases() {
    static const PhraseTable table = [] {
        PhraseTable t;
        for (const char* p : kAnyLength) t.anyLength.push_back(TextUtil::normalize(p));
        for (const char* p : kShortOnly) t.shortOnly.push_back(TextUtil::normalize(p));
        return t;
    }();
    return table;
}

bool containsAny(const std::string& text, const std::vector<std::string>& list) {
    for (const auto& phrase : list)
        if (text.find(phrase) != std::string::npos) return true;
    return false;
}

}  // namespace

bool isHallucination(std::string_view text) {
    const std::string_view trimmed = platform::text::trimmedWhitespace(text);
    if (trimmed.empty()) return true;

    if (trimmed.find("\u266A") != std::string_view::npos) return true;
    if ((trimmed.front() == '[' && trimmed.back() == ']') || (trimmed.front() == '(' && trimmed.back() == ')'))
        return true;

    const std::vector<std::string> words = TextUtil::tokens(trimmed);
    if (words.empty()) return true;

    // tokens() is normalize() split on its single spaces, so joining them back
    // gives the normalised text without folding it twice.
    std::string normalized;
    for (const auto& w : words) {
        if (!normalized.empty()) normalized.push_back(' ');
        normalized += w;
    }
    const auto& table = phrases();
    if (containsAny(normalized, table.anyLength)) return true;
    if (words.size() <= kShortTextWords && containsAny(normalized, table.shortOnly)) return true;

    const std::unordered_set<std::string> distinct(words.begin(), words.end());
    return words.size() >= 6 && distinct.size() <= 2;
}

}  // namespace orvanta::HallucinationFilter
