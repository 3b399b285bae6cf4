#include "nimbrel/TTS/Morvique/MorviqueManager.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace nimbrel {

namespace {

struct SentenceCharacter {
    std::string text;
    UChar32 first = 0;
};

// The text's user-perceived characters with their first scalar.
std::vector<SentenceCharacter> sentenceCharacters(std::string_view text) {
    std::vector<SentenceCharacter> out;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        // No break rules: one character per scalar.
        for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
            SentenceCharacter c{{}, u.char32At(i)};
            u.tempSubStringBetween(i, u.moveIndex32(i, 1)).toUTF8String(c.text);
            out.push_back(std::move(c));
        }
        return out;
    }
    it->setText(u);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        SentenceCharacter c{{}, u.char32At(start)};
        u.tempSubStringBetween(start, end).toUTF8String(c.text);
        out.push_back(std::move(c));
    }
    return out;
}

bool isLineBreak(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }
bool isWhiteSpace(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; }
bool isClosingMark(const std::string& c) { return c == "." || c == "!" || c == "?" || c == "\u2026"; }
// Spaces (any space separator) and tabs, not line breaks.
bool isSpaceOrTab(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }

std::string trimSpacesAndTabs(const std::string& sentence) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(sentence);
    int32_t begin = 0, end = u.length();
    while (begin < end && isSpaceOrTab(u.char32At(begin))) begin = u.moveIndex32(begin, 1);
    while (end > begin && isSpaceOrTab(u.char32At(u.moveIndex32(end, -1)))) end = u.moveIndex32(end, -1);
    std::string out;
    u.tempSubStringBetween(begin, end).toUTF8String(out);
    return out;
}

}  // namespace

std::vector<std::string> MorviqueManager::sentences(std::string_view text) {
    std::vector<std::string> raw;
    std::string current;
    const std::string* previous = nullptr;  // the current sentence's last character
    bool skippingWhiteSpace = false;
    const auto characters = sentenceCharacters(text);
    for (const auto& c : characters) {
        if (skippingWhiteSpace) {
            if (isWhiteSpace(c.first)) continue;
            skippingWhiteSpace = false;
        }
        const bool ends = isLineBreak(c.first) || (isWhiteSpace(c.first) && previous && isClosingMark(*previous));
        if (ends) {
            raw.push_back(std::move(current));
            current.clear();
            previous = nullptr;
            skippingWhiteSpace = true;
            continue;
        }
        current += c.text;
        previous = &c.text;
    }
    raw.push_back(std::move(current));

    std::vector<std::string> out;
    for (const auto& sentence : raw)
        if (auto trimmed = trimSpacesAndTabs(sentence); !trimmed.empty()) out.push_back(std::move(trimmed));
    return out;
}

}  // namespace nimbrel
