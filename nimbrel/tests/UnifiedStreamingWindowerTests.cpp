/*
 * Checks how a growing audio stream is cut into overlapping encoder windows, by exact sample
 * numbers and without a model. The windower is asked repeatedly with the number of samples
 * received so far; it answers with a plan while a window is due, with nothing when it must wait,
 * and remembers how far it has got. A final call can add one closing window that ends at the last
 * sample. `drain` asks until nothing is left at one total, `fedInBlocks` repeats that as the total
 * grows, and the last test compares the two.
 */
#include <gtest/gtest.h>

#include "nimbrel/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"

namespace unifiedStreamingWindowerTests {

namespace {

using namespace nimbrel;
using Plan = UnifiedStreamingWindower::WindowPlan;

// With 1280 samples per frame, preset(13, 13) gives a chunk and a look-ahead of 13 * 1280 = 16640
// samples each, and a full window of 70 + 13 + 13 = 96 frames, or 122880 samples.
UnifiedConfig preset(std::int64_t chunk, std::int64_t right) { return {70, chunk, right, 16000, 1280, 128, 2, 640, 1024, 10}; }

// Every window the stream allows once `total` samples are in.
std::vector<Plan> drain(UnifiedStreamingWindower& windower, std::int64_t total, bool isFinal) {
    std::vector<Plan> plans;
    while (auto plan = windower.nextWindow(total, isFinal)) plans.push_back(*plan);
    return plans;
}

// The plan of a stream fed in blocks of `block` samples, then finished.
std::vector<Plan> fedInBlocks(const UnifiedConfig& config, std::int64_t total, std::int64_t block) {
    UnifiedStreamingWindower windower(config);
    std::vector<Plan> plans;
    for (std::int64_t have = 0; have < total;) {
        // The clamp shortens the last block so that `have` stops exactly at `total`; the flush is
        // a separate call after the loop.
        have = std::min(total, have + block);
        const auto more = drain(windower, have, false);
        plans.insert(plans.end(), more.begin(), more.end());
    }
    const auto last = drain(windower, total, true);
    plans.insert(plans.end(), last.begin(), last.end());
    return plans;
}

}  // namespace

TEST(UnifiedStreamingWindower, PlansTheLeftContextChunkAndLookAheadSchedule) {
    UnifiedStreamingWindower windower(preset(13, 13));
    const auto plans = drain(windower, 150000, false);
    // Windows 0 to 5 are shorter than 122880 samples and start at 0. Window 6 ends at 133120, so
    // its start moves to 133120 - 122880 = 10240, frame 8. A ninth would end at 166400, beyond the
    // 150000 samples given.
    ASSERT_EQ(plans.size(), 8u);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(plans[static_cast<std::size_t>(k)], (Plan{0, 33280 + 16640 * k, 0, 13})) << "window " << k;
    EXPECT_EQ(plans[6], (Plan{10240, 133120, 8, 13}));
    EXPECT_EQ(plans[7], (Plan{26880, 149760, 21, 13}));
    EXPECT_EQ(windower.consumedSamples, 149760);
    EXPECT_FALSE(windower.finalFlushEmitted);

    // A stream ending at 140000 after window 6: the last window starts on a frame (17920, not 17120).
    UnifiedStreamingWindower ending(preset(13, 13));
    ASSERT_EQ(drain(ending, 140000, false).size(), 7u);
    // 140000 - 122880 = 17120 lies inside frame 13, so the start moves up to 14 * 1280; moving it
    // down would make the window longer than 122880.
    EXPECT_EQ(drain(ending, 140000, true), (std::vector<Plan>{{17920, 140000, 14, 0}}));
    EXPECT_TRUE(ending.finalFlushEmitted);
    // Once flushed, the windower stays closed until reset(), even if a later call reports more
    // samples.
    EXPECT_FALSE(ending.nextWindow(200000, true));
    EXPECT_FALSE(ending.nextWindow(200000, false));
}

TEST(UnifiedStreamingWindower, EdgesOfTheStream) {
    struct Case {
        const char* label;
        std::vector<std::pair<std::int64_t, bool>> calls;  // (totalSamples, isFinal), drained in turn
        std::vector<Plan> expected;
    };
    // The first window needs 33280 samples and the second ends at 49920. A stream ending right
    // there still gets a flush over the same samples, this time with no frames marked as
    // look-ahead.
    const std::vector<Case> cases{
        {"empty stream", {{0, false}, {0, true}, {-3, true}}, {}},
        {"short, not final", {{33279, false}}, {}},
        {"short, then final", {{20000, false}, {20000, true}, {20000, true}}, {{0, 20000, 0, 0}}},
        {"exactly the first window", {{33280, false}}, {{0, 33280, 0, 13}}},
        {"exactly the first window, final", {{33280, true}}, {{0, 33280, 0, 0}}},
        {"ends on an ordinary window's end", {{49920, false}, {49920, true}}, {{0, 33280, 0, 13}, {0, 49920, 0, 13}, {0, 49920, 0, 0}}},
        {"final over several chunks", {{60000, true}}, {{0, 33280, 0, 13}, {0, 49920, 0, 13}, {0, 60000, 0, 0}}},
        {"shrinking total is ignored", {{49920, false}, {40000, true}}, {{0, 33280, 0, 13}, {0, 49920, 0, 13}}},
    };
    for (const auto& c : cases) {
        UnifiedStreamingWindower windower(preset(13, 13));
        std::vector<Plan> plans;
        for (const auto& [total, isFinal] : c.calls) {
            const auto before = windower;
            const auto more = drain(windower, total, isFinal);
            plans.insert(plans.end(), more.begin(), more.end());
            if (more.empty()) {
                // A call that plans nothing changes nothing.
                EXPECT_EQ(windower.consumedSamples, before.consumedSamples) << c.label;
                EXPECT_EQ(windower.finalFlushEmitted, before.finalFlushEmitted) << c.label;
            }
        }
        EXPECT_EQ(plans, c.expected) << c.label;
    }

    UnifiedStreamingWindower windower(preset(13, 13));
    windower.decodedFrames = 5;
    (void)drain(windower, 20000, true);
    windower.reset();
    EXPECT_EQ(windower.consumedSamples, 0);
    EXPECT_EQ(windower.decodedFrames, 0);
    EXPECT_FALSE(windower.finalFlushEmitted);
    // Without the reset, the flush above would leave this call with nothing to plan.
    EXPECT_EQ(drain(windower, 33280, false), (std::vector<Plan>{{0, 33280, 0, 13}}));
}

TEST(UnifiedStreamingWindower, BlockSizesDoNotChangeThePlan) {
    for (const auto& [chunk, right] : std::vector<std::pair<std::int64_t, std::int64_t>>{{13, 13}, {7, 7}, {7, 1}, {2, 2}}) {
        const auto config = preset(chunk, right);
        // The third total is exactly where the 20th ordinary window ends, so the flush repeats
        // that end.
        for (const std::int64_t total : {std::int64_t{200000}, std::int64_t{200123}, config.chunkSamples() * 20 + config.rightSamples()}) {
            UnifiedStreamingWindower whole(config);
            auto expected = drain(whole, total, false);
            const auto last = drain(whole, total, true);
            expected.insert(expected.end(), last.begin(), last.end());

            // Windows are frame-aligned, never longer than the encoder's
            // window, advance one chunk at a time, and the last reaches the end.
            ASSERT_FALSE(expected.empty());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                const auto& plan = expected[i];
                EXPECT_EQ(plan.startSample % 1280, 0);
                EXPECT_EQ(plan.startFrame * 1280, plan.startSample);
                EXPECT_LE(plan.endSample - plan.startSample, config.windowSamples());
                // The closing window is left out because it may advance by less than a chunk, or
                // not at all.
                if (i > 0 && i + 1 < expected.size()) {
                    EXPECT_EQ(plan.endSample - expected[i - 1].endSample, config.chunkSamples());
                }
            }
            EXPECT_EQ(expected.back().endSample, total);
            EXPECT_EQ(expected.back().rightContextFrames, 0);

            for (const std::int64_t block : {std::int64_t{1}, std::int64_t{160}, config.chunkSamples(), std::int64_t{160000}})
                EXPECT_EQ(fedInBlocks(config, total, block), expected) << config.contextSuffix() << " total " << total << " block " << block;
        }
    }
}

}  // namespace unifiedStreamingWindowerTests
