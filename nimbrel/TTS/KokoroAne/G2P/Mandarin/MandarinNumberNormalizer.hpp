#pragma once

// Rewrites dates, times, money, percentages, fractions, decimals and integers
// written with digits into Han characters, so the dictionary can read them.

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

    static std::string normalize(std::string_view text);
    static std::string cardinal(std::int64_t value);
    static std::string decimal(std::string_view text);
    static std::string digitString(std::string_view text);
    static std::string intToHanzi(std::string_view text);
    // Throws std::out_of_range outside 0 to 9999.
    static std::string fourDigitChunk(std::int64_t n, bool isHighest);
    static std::string apply(std::string_view pattern, const Transform& transform, std::string_view to);
};

}  // namespace nimbrel
