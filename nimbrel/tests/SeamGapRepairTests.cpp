#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "nimbrel/Shared/AudioSampleSource.hpp"
#include "nimbrel/tests/support/ParakeetTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace seamGapRepairTests {

using nimbrel::ChunkProcessor;
using nimbrel::ChunkToken;
using nimbrel::testing::FrameCode;

ChunkProcessor gapProcessor(std::vector<float> samples) {
    const auto count = static_cast<std::int64_t>(samples.size());
    return ChunkProcessor(std::make_shared<nimbrel::ArrayAudioSampleSource>(std::move(samples)), count);
}

// 100 frames; the first frame of the merged transcript is token 20 at 10
// (duration 2), the next is 21 at 60: the hole runs from 12 to 60.
struct GapCase {
    const char* name;
    std::vector<std::pair<std::size_t, std::int64_t>> inside;  // tokens spoken in the hole
    int speechFrames;                                          // frames of the hole with audio (-1: all)
    std::vector<std::int64_t> expected;                        // ids of the repaired transcript
};

TEST(SeamGapRepair, TokensInsideTheHoleAreSplicedIn) {
    const auto bundle = nimbrel::testing::parakeetBundle({"pieces=25:\u2581T20"});
    nimbrel::AsrManager manager(nimbrel::ASRConfig::defaultConfig(), nimbrel::AsrModels::loadLocal(bundle, nimbrel::AsrModelVersion::v3));
    const auto vocabulary = manager.asrModels()->vocabulary;
    const auto safe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    const std::vector<ChunkToken> merged{{20, 10, 0.9f, 2}, {21, 60, 0.9f, 1}};

    for (const GapCase& c : {
             GapCase{"two words in the hole", {{30, 22}, {40, 23}}, -1, {20, 22, 23, 21}},
             GapCase{"the frame before the right neighbour is left out", {{58, 22}, {59, 23}}, -1, {20, 22, 21}},
             GapCase{"a repeat of the left word within 6 frames", {{14, 25}, {40, 23}}, -1, {20, 23, 21}},
             GapCase{"a repeat of the left word 7 frames on", {{17, 25}, {40, 23}}, -1, {20, 25, 23, 21}},
             GapCase{"6 frames of speech are too few", {{30, 22}}, 6, {20, 21}},
             GapCase{"7 frames of speech are enough", {{30, 22}}, 7, {20, 22, 21}},
         }) {
        // Blank codes are audible; silent frames hold zeros.
        std::vector<FrameCode> codes(100, FrameCode{0, 1, 0.5f});
        codes[10] = {20, 2, 0.9f};
        codes[60] = {21, 1, 0.9f};
        if (c.speechFrames >= 0)
            for (std::size_t f = 12; f < 60; ++f) codes[f] = {0, 1, 0.0f};
        for (const auto& [frame, token] : c.inside) codes[frame] = {token, 1, 0.8f};
        auto samples = nimbrel::testing::codedAudio(codes);
        if (c.speechFrames >= 0) {
            for (std::size_t f = 12; f < 60; ++f) samples[f * 1280] = 0.0f;
            // The spoken token plus blanks after it make up the audible frames.
            for (int k = 0; k < c.speechFrames; ++k) {
                const std::size_t frame = c.inside.front().first + static_cast<std::size_t>(k);
                samples[frame * 1280] = nimbrel::testing::frameCode(k == 0 ? FrameCode{c.inside.front().second, 1, 0.8f} : FrameCode{0, 1, 0.5f});
            }
        }
        const auto processor = gapProcessor(samples);
        const auto repaired = processor.repairSeamGaps(merged, manager, 2, 240000, 1.5, 0.008f, safe, vocabulary, std::nullopt);
        std::vector<std::int64_t> ids;
        for (const auto& token : repaired) ids.push_back(token.token);
        EXPECT_EQ(ids, c.expected) << c.name;
        for (std::size_t i = 1; i < repaired.size(); ++i) EXPECT_LE(repaired[i - 1].timestamp, repaired[i].timestamp) << c.name;
    }
}

TEST(SeamGapRepair, HolesTooShortAreLeftAlone) {
    const auto bundle = nimbrel::testing::parakeetBundle();
    nimbrel::AsrManager manager(nimbrel::ASRConfig::defaultConfig(), nimbrel::AsrModels::loadLocal(bundle, nimbrel::AsrModelVersion::v3));
    std::vector<FrameCode> codes(140, FrameCode{0, 1, 0.5f});
    codes[110] = {22, 1, 0.8f};
    const auto processor = gapProcessor(nimbrel::testing::codedAudio(codes));
    // 100 + 2 .. 119 is 17 frames, one short of the 18 that 1.5 s make.
    const std::vector<ChunkToken> merged{{20, 100, 0.9f, 2}, {21, 119, 0.9f, 1}};
    EXPECT_EQ(processor.repairSeamGaps(merged, manager, 2, 240000, 1.5, 0.008f, std::nullopt, {}, std::nullopt), merged);
    // With the neighbour at 120 the 18-frame hole is examined and the token found.
    const std::vector<ChunkToken> wider{{20, 100, 0.9f, 2}, {21, 120, 0.9f, 1}};
    const auto repaired = processor.repairSeamGaps(wider, manager, 2, 240000, 1.5, 0.008f, std::nullopt, {}, std::nullopt);
    ASSERT_EQ(repaired.size(), 3u);
    EXPECT_EQ(repaired[1].token, 22);
    EXPECT_EQ(repaired[1].timestamp, 110);
}

TEST(SeamGapRepair, LoudnessMeasures) {
    // Silence gives the ceiling; frames of RMS 0.01 give 30 % of it.
    EXPECT_FLOAT_EQ(gapProcessor(std::vector<float>(12800, 0.0f)).adaptiveSpeechRmsThreshold(), 0.008f);
    std::vector<float> quiet(12800, 0.0f);
    for (std::size_t f = 0; f < 10; ++f) quiet[f * 1280] = 0.01f * std::sqrt(1280.0f);
    const auto processor = gapProcessor(quiet);
    EXPECT_NEAR(processor.adaptiveSpeechRmsThreshold(), 0.003f, 1e-6f);
    // Whole frames only: 9.5 frames of range hold 9.
    EXPECT_NEAR(processor.speechLikeSeconds(0, 12800 - 640, 0.005f), 0.72, 1e-9);
    EXPECT_EQ(processor.speechLikeSeconds(0, 1000, 0.0f), 0.0);
}

TEST(SeamGapRepair, LoudnessThresholdMatchesFrameByFrameSums) {
    // 29 frames and a partial one (not a multiple of any lane width), every
    // frame summed in sample order in single precision as one frame at a time:
    // the threshold must come out bit for bit the same.
    std::vector<float> samples(29 * 1280 + 700);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float scale = (i / 1280) % 3 == 0 ? 0.0f : 0.001f * static_cast<float>(1 + (i / 1280) % 7);
        samples[i] = scale * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
    }
    std::vector<float> loudness;
    for (std::size_t a = 0; a + 1280 <= samples.size(); a += 1280) {
        float sum = 0;
        for (std::size_t i = a; i < a + 1280; ++i) sum += samples[i] * samples[i];
        if (sum > 0) loudness.push_back(std::sqrt(sum / 1280.0f));
    }
    std::sort(loudness.begin(), loudness.end());
    const auto index = std::min(loudness.size() - 1, static_cast<std::size_t>(static_cast<double>(loudness.size()) * 0.75));
    const float expected = std::clamp(loudness[index] * 0.3f, 0.0005f, 0.008f);
    EXPECT_EQ(gapProcessor(samples).adaptiveSpeechRmsThreshold(), expected);

    // A source that can only copy windows out gives the same threshold.
    struct CopyOnlySource final : nimbrel::AudioSampleSource {
        nimbrel::ArrayAudioSampleSource inner;
        explicit CopyOnlySource(std::vector<float> values) : inner(std::move(values)) {}
        std::int64_t sampleCount() const override { return inner.sampleCount(); }
        void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override { inner.copySamples(destination, offset, count); }
    };
    const auto count = static_cast<std::int64_t>(samples.size());
    EXPECT_EQ(ChunkProcessor(std::make_shared<CopyOnlySource>(samples), count).adaptiveSpeechRmsThreshold(), expected);
}

}  // namespace seamGapRepairTests
