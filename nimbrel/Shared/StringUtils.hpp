#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace nimbrel {

struct StringUtils {
    // Edit distance between two UTF-8 strings, counted in user-perceived
    // characters (grapheme clusters).
    static std::size_t levenshteinDistance(std::string_view a, std::string_view b);

    // Edit distance between two sequences of comparable elements.
    template <typename T>
    static std::size_t levenshteinDistance(std::span<const T> a, std::span<const T> b) {
        if (a.empty()) return b.size();
        if (b.empty()) return a.size();
        std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
        for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
        for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i) {
            for (std::size_t j = 1; j <= b.size(); ++j) {
                const std::size_t substitution = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
                d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, substitution});
            }
        }
        return d[a.size()][b.size()];
    }
};

}  // namespace nimbrel
