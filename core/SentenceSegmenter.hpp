#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::SentenceSegmenter {

// The sentences of `text` in order, each trimmed of white space and line
// breaks, empty ones dropped. A text with no sentence break is one sentence
// (trimmed); a blank text gives none.
std::vector<std::string> sentences(std::string_view text);

}  // namespace orvanta::SentenceSegmenter
