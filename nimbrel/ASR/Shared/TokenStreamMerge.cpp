/*
 * Joins two overlapping token streams by finding their longest common run near the seam and
 * appending only what follows that run in the second stream.
 */
#include "nimbrel/ASR/Shared/TokenStreamMerge.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace nimbrel {

std::vector<int> mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix, int windowTokens, int minMatch) {
    if (prefix.empty()) return suffix;
    if (suffix.empty()) return prefix;
    // A negative window counts as 0, which finds no run and leaves plain concatenation.
    const std::size_t window = static_cast<std::size_t>(std::max(windowTokens, 0));
    const std::size_t tailLength = std::min(window, prefix.size());
    const std::size_t headLength = std::min(window, suffix.size());
    const int* tail = prefix.data() + (prefix.size() - tailLength);
    const int* head = suffix.data();

    // Longest common run by dynamic programming over (tail, head) positions.
    std::vector<std::size_t> previous(headLength + 1, 0), current(headLength + 1, 0);
    std::size_t bestLength = 0;
    std::size_t bestEnd = 0;
    for (std::size_t i = 0; i < tailLength; ++i) {
        for (std::size_t j = 0; j < headLength; ++j) {
            // previous[j] is the run ending one token earlier in both streams. Slot 0 is never
            // written and stays 0, so a run can start at the first head token.
            current[j + 1] = tail[i] == head[j] ? previous[j] + 1 : 0;
            if (current[j + 1] > bestLength) {
                bestLength = current[j + 1];
                bestEnd = j + 1;
            }
        }
        std::swap(previous, current);
    }
    std::vector<int> merged(prefix);
    // The skip counts from the suffix's start, so tokens before the run go too. Prefix 1 2 3 4 and
    // suffix 9 3 4 5 with minMatch 2 give bestEnd 3 and the result 1 2 3 4 5.
    const std::size_t skip = bestLength > 0 && bestLength >= static_cast<std::size_t>(std::max(minMatch, 0)) ? bestEnd : 0;
    merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(skip), suffix.end());
    return merged;
}

}  // namespace nimbrel
