#include "nimbrel/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace SortformerStitchingTests {

using nimbrel::SortformerSpeakerStitcher;
using Map = std::vector<std::int64_t>;

// Recording frames where each of the four slots speaks alone at its own
// strength, then two together, so every slot has its own profile.
std::vector<float> recordingOverlap() {
    std::vector<float> global;
    const float rows[][4] = {{0.9f, 0, 0, 0},   {0, 0.8f, 0, 0},    {0, 0, 0.7f, 0},    {0, 0, 0, 0.6f},
                             {0.9f, 0.8f, 0, 0}, {0, 0, 0.7f, 0.6f}, {0.2f, 0, 0, 0.95f}, {0, 0.1f, 0.9f, 0}};
    for (const auto& row : rows) global.insert(global.end(), row, row + 4);
    return global;
}

// The window's estimate of the same audio with its slots renumbered: window
// slot w holds what recording slot map[w] holds.
std::vector<float> renumbered(const std::vector<float>& global, const Map& map) {
    std::vector<float> window(global.size());
    for (std::size_t f = 0; f < global.size() / 4; ++f)
        for (std::size_t w = 0; w < 4; ++w) window[f * 4 + w] = global[f * 4 + static_cast<std::size_t>(map[w])];
    return window;
}

TEST(SortformerStitching, WorkedExampleSwapsTwoSlots) {
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(std::vector<float>{0.9f, 0.1f}, std::vector<float>{0.2f, 0.8f}, 1, 2),
              (Map{1, 0}));
}

TEST(SortformerStitching, RecoversEveryRenumberingOfFourSlots) {
    const auto global = recordingOverlap();
    // Identity, swaps, cycles (not their own inverse, so a map read the wrong
    // way round fails) and the reversal.
    const std::vector<Map> maps = {{0, 1, 2, 3}, {1, 0, 2, 3}, {0, 1, 3, 2}, {1, 2, 3, 0}, {3, 0, 1, 2},
                                   {2, 0, 3, 1}, {0, 3, 1, 2}, {3, 2, 1, 0}, {2, 3, 0, 1}, {1, 3, 0, 2}};
    for (const auto& map : maps) {
        const auto window = renumbered(global, map);
        EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, window, 8, 4), map)
            << map[0] << map[1] << map[2] << map[3];
    }
}

TEST(SortformerStitching, NoisyEstimateStillMatches) {
    const auto global = recordingOverlap();
    const Map map{2, 0, 3, 1};
    auto window = renumbered(global, map);
    for (std::size_t i = 0; i < window.size(); ++i) window[i] = 0.7f * window[i] + 0.05f * static_cast<float>(i % 3);
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, window, 8, 4), map);
}

TEST(SortformerStitching, TiesKeepThePermutationMetFirst) {
    // Silence: every permutation scores 0 and none beats the identity.
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(std::vector<float>(12, 0.0f), std::vector<float>(12, 0.3f), 4, 3),
              (Map{0, 1, 2}));
    // Each frame makes one (recording, window) pair score 1. The two 3-cycles
    // tie at 3 and beat everything else; the enumeration meets recording->window
    // [1, 2, 0] before [2, 0, 1], so window slots go to recording [2, 0, 1].
    const std::pair<int, int> pairs[] = {{0, 1}, {1, 2}, {2, 0}, {0, 2}, {1, 0}, {2, 1}};
    std::vector<float> global, window;
    for (const auto& [g, w] : pairs)
        for (int s = 0; s < 3; ++s) {
            global.push_back(s == g ? 1.0f : 0.0f);
            window.push_back(s == w ? 1.0f : 0.0f);
        }
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, window, 6, 3), (Map{2, 0, 1}));
}

TEST(SortformerStitching, NothingToCompareGivesTheIdentity) {
    const std::vector<float> global{0.1f, 0.9f, 0.9f, 0.1f};
    const std::vector<float> swapped{0.9f, 0.1f, 0.1f, 0.9f};
    ASSERT_EQ(SortformerSpeakerStitcher::alignment(global, swapped, 2, 2), (Map{1, 0}));
    struct Case {
        std::string name;
        std::vector<float> global, window;
        std::int64_t frames;
    };
    const Case cases[] = {
        {"no frames", global, swapped, 0},
        {"negative frames", global, swapped, -3},
        {"recording too short", {0.1f, 0.9f}, swapped, 2},
        {"window too short", global, {0.9f, 0.1f, 0.1f}, 2},
        {"frames beyond both", global, swapped, 3},
        {"absurd frame count", global, swapped, std::numeric_limits<std::int64_t>::max() / 2},
    };
    for (const auto& c : cases) EXPECT_EQ(SortformerSpeakerStitcher::alignment(c.global, c.window, c.frames, 2), (Map{0, 1})) << c.name;

    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, swapped, 2, 0), Map{});
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(std::vector<float>{0.4f}, std::vector<float>{0.7f}, 1, 1), Map{0});
}

}  // namespace SortformerStitchingTests
