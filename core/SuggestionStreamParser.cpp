/*
 * Turns a model reply that arrives in fragments into a verdict: undecided, nothing to suggest, or
 * text of some kind. Each append adds to one buffer and the verdict is worked out again from its
 * start, so no parsing position is kept and the text grows with the buffer.
 */
#include "core/SuggestionStreamParser.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <utility>

#include "core/SecurityKit/Utf8.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta {
namespace {

constexpr std::array<std::pair<std::string_view, SuggestionKind>, 3> kTags = {{
    {"ANSWER", SuggestionKind::answer},
    {"INSIGHT", SuggestionKind::insight},
    {"RECALL", SuggestionKind::recall},
}};

// Skips leading white space, line breaks and backticks (a model may open a code fence).
std::string_view skipLeadingNoise(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        const char32_t c = Utf8::next(text, next);
        // pos moves only after a skipped character, so the one that stops the loop stays in the
        // result.
        if (c != U'`' && !platform::text::isWhitespace(c)) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string uppercased(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps "insight" matching INSIGHT; Turkish rules would give a dotted capital
    // I.
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Moves past `count` Unicode scalars of `text`.
std::string_view dropScalars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < count && pos < text.size(); ++i) Utf8::next(text, pos);
    return text.substr(pos);
}

// The text after the tag's colon loses these five characters at both ends only.
std::string_view trimTagText(std::string_view text) {
    constexpr std::string_view kTrimmed = " `\n\t\"";
    const std::size_t begin = text.find_first_not_of(kTrimmed);
    if (begin == std::string_view::npos) return {};
    const std::size_t end = text.find_last_not_of(kTrimmed);
    return text.substr(begin, end - begin + 1);
}

}  // namespace

SuggestionStreamParser::State SuggestionStreamParser::append(std::string_view fragment) {
    buffer.append(fragment);
    return state();
}

SuggestionStreamParser::State SuggestionStreamParser::state() const {
    const std::string_view rest = skipLeadingNoise(buffer);
    if (rest.empty()) return Undecided{};

    const std::string upper = uppercased(rest);
    const std::string_view u = upper;
    constexpr std::string_view kNone = "NONE";
    // "N", "NO" or "NON" may still become NONE; "No, wait" falls through to a plain answer.
    if (u.size() <= 3 && kNone.starts_with(u)) return Undecided{};
    if (u.starts_with(kNone)) return None{};

    for (const auto& [tag, kind] : kTags) {
        if (u.starts_with(tag)) {
            // Counts scalars in the original text because uppercasing can change byte lengths.
            const std::string_view afterTag = dropScalars(rest, tag.size());
            const std::size_t colon = afterTag.find(':');
            if (colon == std::string_view::npos) return Undecided{};
            // Trailing spaces and quotes are held back until more text follows: `ANSWER: "Yes `
            // gives `Yes`.
            return Text{kind, std::string(trimTagText(afterTag.substr(colon + 1)))};
        }
        // "ANS" could still grow into a tag, so nothing is shown yet.
        if (tag.starts_with(u)) return Undecided{};
    }
    return Text{SuggestionKind::answer, std::string(platform::text::trimmedWhitespace(rest))};
}

}  // namespace orvanta
