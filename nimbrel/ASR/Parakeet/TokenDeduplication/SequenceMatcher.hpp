#pragma once

#include "nimbrel/ASR/Parakeet/TokenDeduplication/SequenceMatch.hpp"

#include <cstddef>
#include <vector>

namespace nimbrel {

struct SequenceMatcher {
    // A longest common subsequence under `matcher`, as pairs of length 1 in
    // increasing order of both positions.
    template <typename T, typename Matcher>
    static std::vector<SequenceMatch> findLongestCommonSubsequence(const std::vector<T>& left, const std::vector<T>& right, Matcher matcher) {
        const std::size_t a = left.size();
        const std::size_t n = right.size();
        if (a == 0 || n == 0) return {};
        std::vector<std::vector<int>> d(a + 1, std::vector<int>(n + 1, 0));
        for (std::size_t i = 1; i <= a; ++i) {
            for (std::size_t j = 1; j <= n; ++j) {
                d[i][j] = matcher(left[i - 1], right[j - 1]) ? d[i - 1][j - 1] + 1 : std::max(d[i - 1][j], d[i][j - 1]);
            }
        }
        std::vector<SequenceMatch> matches;
        std::size_t i = a;
        std::size_t j = n;
        while (i > 0 && j > 0) {
            if (matcher(left[i - 1], right[j - 1])) {
                matches.push_back({static_cast<std::int64_t>(i - 1), static_cast<std::int64_t>(j - 1), 1});
                --i;
                --j;
            } else if (d[i][j - 1] < d[i - 1][j]) {
                --i;
            } else {
                --j;
            }
        }
        return {matches.rbegin(), matches.rend()};
    }
};

}  // namespace nimbrel
