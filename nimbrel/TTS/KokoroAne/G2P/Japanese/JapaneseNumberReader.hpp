#pragma once

#include <string>
#include <string_view>

namespace nimbrel {

// Reads a run of ASCII digits as a Japanese number in hiragana: positionally
// up to nine digits, digit by digit beyond.
struct JapaneseNumberReader {
    // The reading without spaces; commas are ignored.
    static std::string hiragana(std::string_view digits);
};

}  // namespace nimbrel
