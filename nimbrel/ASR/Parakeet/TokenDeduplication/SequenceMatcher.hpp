/*
 * Aligns two sequences under an equality test that the caller supplies, for example to find what
 * two overlapping token lists share. One search allows gaps and returns separate pairs, the other
 * two want one unbroken run and return its start in both sequences and its length. The run
 * searches try long lengths before short ones and stop at the first hit, and a run of one element
 * does not count as a match.
 */
#pragma once

#include "nimbrel/ASR/Parakeet/TokenDeduplication/SequenceMatch.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace nimbrel {

// Holds no state. The matcher gets the element of the first sequence first, so an asymmetric test
// keeps its direction.
struct SequenceMatcher {
    // A longest common subsequence under `matcher`, as pairs of length 1 in
    // increasing order of both positions.
    template <typename T, typename Matcher>
    static std::vector<SequenceMatch> findLongestCommonSubsequence(const std::vector<T>& left, const std::vector<T>& right, Matcher matcher) {
        const std::size_t a = left.size();
        const std::size_t n = right.size();
        if (a == 0 || n == 0) return {};
        // d[i][j] is the best length for the first i elements of left and the first j of right;
        // row and column 0 stay 0 for the empty prefix.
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
            // Walks back from the full lengths and asks the matcher again, so it must answer as it
            // did while the table was filled.
            if (matcher(left[i - 1], right[j - 1])) {
                matches.push_back({static_cast<std::int64_t>(i - 1), static_cast<std::int64_t>(j - 1), 1});
                --i;
                --j;
            } else if (d[i][j - 1] < d[i - 1][j]) {
                --i;
            } else {
                // A tie drops the right element: left [1,2] and right [2,1] give the pair (1,0),
                // not (0,1).
                --j;
            }
        }
        // The walk collected the pairs last to first.
        return {matches.rbegin(), matches.rend()};
    }

    // The longest run (2 to maxOverlap) that ends `previous` and begins `current`.
    template <typename T, typename Matcher>
    static std::optional<SequenceMatch> findSuffixPrefixMatch(const std::vector<T>& previous, const std::vector<T>& current,
                                                              std::size_t maxOverlap, Matcher matcher) {
        const std::size_t m = std::min({previous.size(), current.size(), maxOverlap});
        // For [5,6,7] and [6,7,8], length 3 fails on 5 against 6 and length 2 fits, giving
        // {1,0,2}. With m below 2 the loop does not run.
        for (std::size_t length = m; length >= 2; --length) {
            bool all = true;
            for (std::size_t i = 0; i < length && all; ++i) all = matcher(previous[previous.size() - length + i], current[i]);
            if (all) return SequenceMatch{static_cast<std::int64_t>(previous.size() - length), 0, static_cast<std::int64_t>(length)};
        }
        return std::nullopt;
    }

    // The longest run of `previous`'s last maxSearchLength elements that occurs
    // in `current` starting before position boundarySearchFrames.
    template <typename T, typename Matcher>
    static std::optional<SequenceMatch> findBoundedSubstringMatch(const std::vector<T>& previous, const std::vector<T>& current,
                                                                  std::size_t maxSearchLength, std::size_t boundarySearchFrames, Matcher matcher) {
        if (previous.size() < 2 || current.size() < 2) return std::nullopt;
        // Capping at current.size() keeps the unsigned current.size() - length + 1 below from
        // wrapping.
        const std::size_t longest = std::min(current.size(), maxSearchLength);
        const std::size_t firstStart = previous.size() > maxSearchLength ? previous.size() - maxSearchLength : 0;
        for (std::size_t length = longest; length >= 2; --length) {
            // Among runs of equal length the earliest in previous wins, then the earliest in
            // current. A length above previous.size() gives no start at all.
            for (std::size_t i = firstStart; i + length <= previous.size(); ++i) {
                for (std::size_t k = 0; k < current.size() - length + 1 && k < boundarySearchFrames; ++k) {
                    bool all = true;
                    for (std::size_t n = 0; n < length && all; ++n) all = matcher(previous[i + n], current[k + n]);
                    if (all) return SequenceMatch{static_cast<std::int64_t>(i), static_cast<std::int64_t>(k), static_cast<std::int64_t>(length)};
                }
            }
        }
        return std::nullopt;
    }
};

}  // namespace nimbrel
