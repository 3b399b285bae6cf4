#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanta {

// Text measured in user-perceived characters (grapheme clusters).
struct Graphemes {
    // How many characters the text has.
    static std::size_t count(std::string_view utf8);
    // The text itself when it has at most `maxCharacters` characters;
    // otherwise its first `maxCharacters` characters followed by `suffix`.
    static std::string clamped(std::string_view utf8, std::size_t maxCharacters, std::string_view suffix);
};

}  // namespace orvanta
