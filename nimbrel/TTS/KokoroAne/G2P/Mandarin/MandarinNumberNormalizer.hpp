#pragma once

// Rewrites dates, times, money, percentages, fractions, decimals and integers
// written with digits into Han characters, so the dictionary can read them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

struct MandarinNumberNormalizer {
    // Receives the match's groups (0 = whole match), UTF-8; an empty string for
    // a group that did not take part.
    using Transform = std::function<std::string(const std::vector<std::string>&)>;

    // Digits in a run beyond which a cardinal is read digit by digit.
    static constexpr std::size_t kLongestCardinal = 16;

    static std::string normalize(std::string_view text);
    // Numbers with more digits in a run than kLongestCardinal (with a point
    // and a fraction, and a percent sign after them) read digit by digit;
    // the rest of the text as it is.
    static std::string readingLongNumbers(std::string_view text);
    // E-mail and web addresses as said on the phone: their Latin words as
    // written, digits one by one, each mark named (点, 艾特, 杠, 下划线, 斜杠);
    // the rest of the text as it is.
    static std::string readingAddresses(std::string_view text);
    static std::string cardinal(std::int64_t value);
    static std::string decimal(std::string_view text);
    static std::string digitString(std::string_view text);
    // The cardinal of an integer written with decimal digits of any script;
    // digit by digit past the 64-bit range; other text as it is.
    static std::string intToHanzi(std::string_view text);
    // Throws std::out_of_range outside 0 to 9999.
    static std::string fourDigitChunk(std::int64_t n, bool isHighest);
    static std::string apply(std::string_view pattern, const Transform& transform, std::string_view to);
};

}  // namespace nimbrel
