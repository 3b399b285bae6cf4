/*
 * Finds phoneme, sub and say-as elements in text and returns them with their byte ranges, the last
 * element first. Each kind is searched in its own pass over the whole text; a callback reads the
 * attributes it needs and may reject the element. The passes add to one list, which is sorted at
 * the end. Rejected markup is simply not listed, and nothing is reported as an error.
 */
#include "nimbrel/TTS/SSML/SSMLTagParser.hpp"

#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "nimbrel/TTS/Shared/TextRegex.hpp"

#include <algorithm>

namespace nimbrel {

namespace {

constexpr auto caseless = TextRegex::caseInsensitive;

// Element content may not contain "<", so an element wrapped around another one does not match,
// while the inner one still can.
struct Patterns {
    TextRegex phoneme{R"(<phoneme\s+([^>]+)>([^<]*)</phoneme>)", caseless};
    TextRegex sub{R"(<sub\s+([^>]+)>([^<]*)</sub>)", caseless};
    TextRegex sayAs{R"(<say-as\s+([^>]+)>([^<]*)</say-as>)", caseless};
    // A value between quotation marks of either kind (they need not agree).
    TextRegex ph{R"(\bph\s*=\s*['"]([^'"]*)['"])", caseless};
    TextRegex alphabet{R"(\balphabet\s*=\s*['"]([^'"]*)['"])", caseless};
    TextRegex alias{R"(\balias\s*=\s*['"]([^'"]*)['"])", caseless};
    TextRegex interpretAs{R"(\binterpret-as\s*=\s*['"]([^'"]*)['"])", caseless};
    TextRegex format{R"(\bformat\s*=\s*['"]([^'"]*)['"])", caseless};
};

const Patterns& patterns() {
    // Built on the first call and shared afterwards; the language makes this initialisation happen
    // once even with several threads.
    static const Patterns instance;
    return instance;
}

// Absent and empty differ: alias="" gives an empty string, and no alias at all gives nothing.
std::optional<std::string> attribute(const TextRegex& pattern, std::string_view attributes) {
    TextRegex::Match match;
    if (!pattern.findFirst(attributes, match)) return std::nullopt;
    return std::string(match.groups[1]);
}

template <class Build>
void collect(const TextRegex& pattern, std::string_view text, std::vector<SSMLParsedTag>& tags,
             std::vector<std::size_t>& bounds, Build&& build) {
    for (const auto& match : pattern.findAll(text)) {
        // Worked out at the first match of any pass and reused by the later ones, so text without
        // elements skips the cost. The binary searches need the offsets in ascending order.
        if (bounds.empty()) bounds = characterBoundaries(text);
        // An element that starts or ends inside a character is not one.
        if (!std::binary_search(bounds.begin(), bounds.end(), match.begin) ||
            !std::binary_search(bounds.begin(), bounds.end(), match.end)) {
            continue;
        }
        const std::string_view attributes = match.groups[1];
        if (attributes.empty()) continue;
        // An element whose required attribute is missing yields nothing and is dropped here.
        if (auto type = build(attributes, match.groups[2])) {
            tags.push_back({std::move(*type), {match.begin, match.end}});
        }
    }
}

}  // namespace

std::vector<SSMLParsedTag> SSMLTagParser::parse(std::string_view text) {
    const Patterns& p = patterns();
    std::vector<SSMLParsedTag> tags;
    std::vector<std::size_t> bounds;
    using Type = std::optional<SSMLParsedTag::Type>;
    collect(p.phoneme, text, tags, bounds, [&](std::string_view attributes, std::string_view content) -> Type {
        auto ph = attribute(p.ph, attributes);
        if (!ph) return std::nullopt;
        // ph is required, but a missing alphabet is read as "ipa".
        return SSMLParsedTag::Phoneme{attribute(p.alphabet, attributes).value_or("ipa"), std::move(*ph),
                                      std::string(content)};
    });
    collect(p.sub, text, tags, bounds, [&](std::string_view attributes, std::string_view content) -> Type {
        auto alias = attribute(p.alias, attributes);
        if (!alias) return std::nullopt;
        return SSMLParsedTag::Sub{std::move(*alias), std::string(content)};
    });
    collect(p.sayAs, text, tags, bounds, [&](std::string_view attributes, std::string_view content) -> Type {
        auto interpretAs = attribute(p.interpretAs, attributes);
        if (!interpretAs) return std::nullopt;
        // format stays optional, so the consumer can tell a missing one from an empty one.
        return SSMLParsedTag::SayAs{std::move(*interpretAs), attribute(p.format, attributes), std::string(content)};
    });
    // The list is grouped by kind until now. SSMLProcessor walks it backwards to go through the
    // text front to back, so it depends on this descending order.
    std::stable_sort(tags.begin(), tags.end(),
                     [](const SSMLParsedTag& a, const SSMLParsedTag& b) { return a.range.begin > b.range.begin; });
    return tags;
}

}  // namespace nimbrel
