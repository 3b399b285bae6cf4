/*
 * Finds which recording slot each window slot belongs to by trying every pairing of the two.
 * Activities are first multiplied and summed over the shared frames into a score table, which a
 * recursive search then reads for each permutation. The search grows with the factorial of the
 * slot count: 24 permutations for 4 slots, 40320 for 8.
 */
#include "nimbrel/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.hpp"

#include <limits>
#include <numeric>
#include <utility>

namespace nimbrel {

std::vector<std::int64_t> SortformerSpeakerStitcher::alignment(std::span<const float> global,
                                                               std::span<const float> window, std::int64_t frames,
                                                               std::int64_t numSpeakers) {
    if (numSpeakers <= 0) return {};
    const auto n = static_cast<std::size_t>(numSpeakers);
    std::vector<std::int64_t> identity(n);
    std::iota(identity.begin(), identity.end(), std::int64_t{0});
    if (frames <= 0) return identity;
    const auto f = static_cast<std::size_t>(frames);
    // Division keeps the size test free of overflow for absurd frame counts.
    if (global.size() / n < f || window.size() / n < f) return identity;

    // scores[g * n + w]: how much recording slot g and window slot w speak together.
    std::vector<float> scores(n * n, 0.0f);
    for (std::size_t frame = 0; frame < f; ++frame) {
        const float* g = global.data() + frame * n;
        const float* w = window.data() + frame * n;
        for (std::size_t gs = 0; gs < n; ++gs) {
            const float a = g[gs];
            // A silent recording slot would add only zeros to its row.
            if (a == 0.0f) continue;
            for (std::size_t ws = 0; ws < n; ++ws) scores[gs * n + ws] += a * w[ws];
        }
    }

    // best[g] = the window slot given to recording slot g.
    std::vector<std::int64_t> best = identity;
    // Starts at the lowest float so that the first permutation, the identity, is accepted even
    // with a score of zero or below.
    float bestScore = std::numeric_limits<float>::lowest();
    std::vector<std::int64_t> working = identity;
    permute(working, 0, scores, best, bestScore);

    // Inverts the mapping: best = {1, 2, 0} gives window slot 1 to recording slot 0, so the result
    // is {2, 0, 1}.
    std::vector<std::int64_t> result(n, 0);
    for (std::size_t g = 0; g < n; ++g) result[static_cast<std::size_t>(best[g])] = static_cast<std::int64_t>(g);
    return result;
}

void SortformerSpeakerStitcher::permute(std::vector<std::int64_t>& working, std::size_t depth,
                                        const std::vector<float>& scores, std::vector<std::int64_t>& best,
                                        float& bestScore) {
    const std::size_t n = working.size();
    if (depth == n) {
        float score = 0.0f;
        for (std::size_t g = 0; g < n; ++g) score += scores[g * n + static_cast<std::size_t>(working[g])];
        // Strictly greater, so a later permutation with an equal score does not replace the
        // earlier one.
        if (score > bestScore) {
            bestScore = score;
            best = working;
        }
        return;
    }
    // Entries before depth are fixed; each remaining one takes its turn at depth. The second swap
    // restores the order, which the next turn relies on.
    for (std::size_t i = depth; i < n; ++i) {
        if (i == depth) {
            permute(working, depth + 1, scores, best, bestScore);
        } else {
            std::swap(working[depth], working[i]);
            permute(working, depth + 1, scores, best, bestScore);
            std::swap(working[depth], working[i]);
        }
    }
}

}  // namespace nimbrel
