#include "nimbrel/TTS/SSML/SSMLProcessor.hpp"

#include "nimbrel/TTS/SSML/SSMLTagParser.hpp"
#include "nimbrel/TTS/SSML/SayAsInterpreter.hpp"
#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "platform/Foundation/Ascii.hpp"
#include "platform/Foundation/Overloaded.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

namespace nimbrel {

namespace {

// Marks that belong to a word when counting words: ' U+02BC U+201B U+2035 U+2032.
constexpr std::array<std::string_view, 5> phoneticApostropheCharacters{"'", "\u02BC", "\u201B", "\u2035", "\u2032"};

// The first scalar of a character, or of an ill-formed byte as U+FFFD.
UChar32 firstScalar(std::string_view character) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(character.data());
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(bytes, i, static_cast<int32_t>(character.size()), c);
    return c < 0 ? 0xFFFD : c;
}

bool isEmoji(std::string_view character) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(character.data());
    const auto length = static_cast<int32_t>(character.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && (u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION) || u_hasBinaryProperty(c, UCHAR_EMOJI))) {
            return true;
        }
    }
    return false;
}

bool isWordCharacter(std::string_view character) {
    const UChar32 c = firstScalar(character);
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) {
        return true;
    }
    if (std::find(phoneticApostropheCharacters.begin(), phoneticApostropheCharacters.end(), character) !=
        phoneticApostropheCharacters.end()) {
        return true;
    }
    return isEmoji(character);
}

// The number of complete words before each of `positions` (ascending byte
// offsets on character boundaries): a word still open at a position is not counted.
std::vector<std::int64_t> countWordsBefore(std::string_view text, const std::vector<std::size_t>& positions) {
    std::vector<std::int64_t> counts;
    counts.reserve(positions.size());
    const auto bounds = characterBoundaries(text);
    std::int64_t count = 0;
    bool inWord = false;
    std::size_t k = 0;
    for (const std::size_t position : positions) {
        for (; k + 1 < bounds.size() && bounds[k] < position; ++k) {
            const std::string_view character = text.substr(bounds[k], bounds[k + 1] - bounds[k]);
            if (isWordCharacter(character)) {
                inWord = true;
            } else if (inWord) {
                ++count;
                inWord = false;
            }
        }
        counts.push_back(count);
    }
    return counts;
}

std::vector<std::string> tokenizePhonemes(std::string_view ph) {
    const std::string_view trimmed = orvanta::platform::trimmedBlanks(ph);
    std::vector<std::string> tokens;
    if (trimmed.find(' ') == std::string_view::npos) {
        tokens.emplace_back(trimmed);
        return tokens;
    }
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        const std::size_t end = std::min(trimmed.find(' ', start), trimmed.size());
        if (end > start) tokens.emplace_back(trimmed.substr(start, end - start));
        start = end + 1;
    }
    return tokens;
}

// Each scalar as a text of its own; an ill-formed byte stays a piece of its own.
std::vector<std::string> scalarsOf(std::string_view text) {
    std::vector<std::string> scalars;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        scalars.emplace_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return scalars;
}

}  // namespace

SSMLProcessingResult SSMLProcessor::process(std::string_view text) {
    SSMLProcessingResult result;
    if (text.find('<') == std::string_view::npos) {
        result.text = std::string(text);
        return result;
    }
    const auto tags = SSMLTagParser::parse(text);  // last element first
    if (tags.empty()) {
        result.text = std::string(text);
        return result;
    }

    // Built front to back, so each phoneme element's place in the returned
    // text is known: its word index counts the words of that text, with the
    // elements before it already expanded, not their markup.
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::vector<std::pair<std::size_t, const SSMLParsedTag::Phoneme*>> phonemes;
    for (auto tag = tags.rbegin(); tag != tags.rend(); ++tag) {
        if (tag->range.begin < copied) continue;
        out.append(text.substr(copied, tag->range.begin - copied));
        std::visit(orvanta::platform::Overloaded{
                       [&](const SSMLParsedTag::Phoneme& phoneme) {
                           phonemes.emplace_back(out.size(), &phoneme);
                           out += phoneme.content;
                       },
                       [&](const SSMLParsedTag::Sub& sub) { out += sub.alias; },
                       [&](const SSMLParsedTag::SayAs& sayAs) {
                           const auto format = sayAs.format ? std::optional<std::string_view>(*sayAs.format)
                                                            : std::nullopt;
                           out += SayAsInterpreter::interpret(sayAs.content, sayAs.interpretAs, format);
                       },
                   },
                   tag->type);
        copied = tag->range.end;
    }
    out.append(text.substr(copied));

    std::vector<std::size_t> positions;
    positions.reserve(phonemes.size());
    for (const auto& [position, phoneme] : phonemes) positions.push_back(position);
    const auto counts = countWordsBefore(out, positions);
    // Recorded last element first, then sorted stably, as elements are handled.
    for (std::size_t i = phonemes.size(); i-- > 0;) {
        const auto& phoneme = *phonemes[i].second;
        result.phoneticOverrides.push_back({counts[i], tokenizePhonemes(phoneme.ph), scalarsOf(phoneme.ph), phoneme.ph,
                                            std::string(orvanta::platform::trimmedBlanks(phoneme.content))});
    }
    std::stable_sort(result.phoneticOverrides.begin(), result.phoneticOverrides.end(),
                     [](const TtsPhoneticOverride& a, const TtsPhoneticOverride& b) { return a.wordIndex < b.wordIndex; });
    result.text = std::move(out);
    return result;
}

}  // namespace nimbrel
