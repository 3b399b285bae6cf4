/*
 * Splits text into sentences in one pass over its user-perceived characters. Each character is
 * paired with its first scalar, which decides whether it is a break or white space, while closing
 * marks are compared as whole characters. The raw pieces are trimmed at the end, and those left
 * empty are dropped.
 */
#include "nimbrel/TTS/Morvique/MorviqueManager.hpp"

#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "platform/Foundation/Utf8.hpp"

#include <unicode/unistr.h>

namespace nimbrel {

namespace {

struct SentenceCharacter {
    std::string text;
    UChar32 first = 0;
};

// The text's user-perceived characters with their first scalar.
std::vector<SentenceCharacter> sentenceCharacters(std::string_view text) {
    std::vector<SentenceCharacter> out;
    for (std::string& character : wellFormedCharacters(text)) {
        // A lead byte below 0x80 is itself the scalar, so just other characters need decoding. The
        // scalar is taken before the string is moved into the result.
        const auto lead = static_cast<unsigned char>(character.front());
        const UChar32 first =
            lead < 0x80 ? lead : static_cast<UChar32>(orvanta::platform::decodeUtf8Lossy(character).front());
        out.push_back({std::move(character), first});
    }
    return out;
}

// The range 0x0A to 0x0D covers line feed, vertical tab, form feed and carriage return; the others
// are next line, line separator and paragraph separator.
bool isLineBreak(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }
bool isWhiteSpace(UChar32 c) { return orvanta::platform::isUnicodeWhitespace(static_cast<char32_t>(c)); }
bool isClosingMark(const std::string& c) { return c == "." || c == "!" || c == "?" || c == "\u2026"; }
// Spaces (any space separator) and tabs, not line breaks.
bool isSpaceOrTab(UChar32 c) { return orvanta::platform::isUnicodeSpaceOrTab(static_cast<char32_t>(c)); }

// Indices count UTF-16 units, and moveIndex32 steps over a surrogate pair as a whole, so the cut
// cannot split a character outside the basic plane.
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
    // Points into `characters`, which is not changed during the loop, so it stays valid. Null
    // means that no character of the sentence has been taken yet.
    const std::string* previous = nullptr;  // the current sentence's last character
    bool skippingWhiteSpace = false;
    const auto characters = sentenceCharacters(text);
    for (const auto& c : characters) {
        if (skippingWhiteSpace) {
            if (isWhiteSpace(c.first)) continue;
            skippingWhiteSpace = false;
        }
        // "Hi. Go 3.5 km\nOk" gives "Hi.", "Go 3.5 km" and "Ok": the point in 3.5 is followed by a
        // digit, so it ends nothing. A quote between the mark and the space also prevents a split.
        const bool ends = isLineBreak(c.first) || (isWhiteSpace(c.first) && previous && isClosingMark(*previous));
        if (ends) {
            raw.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before reuse.
            current.clear();
            previous = nullptr;
            skippingWhiteSpace = true;
            continue;
        }
        current += c.text;
        previous = &c.text;
    }
    // The last sentence needs no terminator. Empty text adds one empty piece here, which the
    // trimming loop drops.
    raw.push_back(std::move(current));

    std::vector<std::string> out;
    for (const auto& sentence : raw)
        if (auto trimmed = trimSpacesAndTabs(sentence); !trimmed.empty()) out.push_back(std::move(trimmed));
    return out;
}

}  // namespace nimbrel
