#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nimbrel {

// One recognised SSML element: phoneme, sub or say-as.
struct SSMLParsedTag {
    struct Phoneme {
        std::string alphabet;
        std::string ph;
        std::string content;
        bool operator==(const Phoneme&) const = default;
    };
    struct Sub {
        std::string alias;
        std::string content;
        bool operator==(const Sub&) const = default;
    };
    struct SayAs {
        std::string interpretAs;
        std::optional<std::string> format;
        std::string content;
        bool operator==(const SayAs&) const = default;
    };
    using Type = std::variant<Phoneme, Sub, SayAs>;

    // Byte offsets of the whole element in the parsed text, from the "<" of
    // the start tag to just past the ">" of the end tag.
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool operator==(const Range&) const = default;
    };

    Type type;
    Range range;
    bool operator==(const SSMLParsedTag&) const = default;
};

struct SSMLTagParser {
    // The complete phoneme (needs ph; alphabet defaults to "ipa"), sub (needs
    // alias) and say-as (needs interpret-as; format optional) elements of the
    // text, element and attribute names in any case. Contents cannot hold "<",
    // so elements do not nest. Ordered from the last element in the text to
    // the first. Anything else is not a tag.
    static std::vector<SSMLParsedTag> parse(std::string_view text);
};

}  // namespace nimbrel
