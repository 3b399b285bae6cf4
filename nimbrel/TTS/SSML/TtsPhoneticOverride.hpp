#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nimbrel {

// An author-given pronunciation for one word of the processed text.
struct TtsPhoneticOverride {
    // The number of words before the overridden word in the processed text.
    std::int64_t wordIndex = 0;
    // The pronunciation split at blanks (the whole of it when it has none).
    std::vector<std::string> tokens;
    // Every Unicode scalar of the pronunciation as written, blanks included.
    std::vector<std::string> scalarTokens;
    // The pronunciation exactly as written.
    std::string raw;
    // The overridden word, trimmed of blanks and tabs.
    std::string word;
    bool operator==(const TtsPhoneticOverride&) const = default;
};

}  // namespace nimbrel
