#pragma once

#include <string>
#include <string_view>

namespace nimbrel {

// Reads a run of ASCII digits as a Japanese number in hiragana.
struct JapaneseNumberReader {
    // The reading without spaces, positionally up to nine digits, digit by
    // digit beyond (a run that long, left as written, is a code); commas are
    // ignored.
    static std::string hiragana(std::string_view digits);
    // A value's reading, grouped by 万, 億 and 兆 up to sixteen digits (a
    // number the normaliser wrote in kanji); digit by digit past that.
    static std::string quantity(std::string_view digits);
};

}  // namespace nimbrel
