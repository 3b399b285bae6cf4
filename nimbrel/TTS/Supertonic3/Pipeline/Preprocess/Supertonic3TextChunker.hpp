#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// Cuts text into chunks of at most `maxLen` characters (grapheme clusters) at
// paragraph, sentence, comma and word boundaries. Pure.
struct Supertonic3TextChunker {
    // The chunks in reading order; none for blank text. A single word longer
    // than the limit becomes a chunk of its own.
    static std::vector<std::string> chunk(std::string_view text, int maxLen);

    static std::vector<std::string> splitParagraphs(std::string_view text);
    static std::vector<std::string> splitSentences(std::string_view paragraph);
};

}  // namespace nimbrel
