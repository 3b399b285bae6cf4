/*
 * Tests how a chunk processor picks between three ways of laying chunks over a recording, and what
 * it emits once a layout is chosen. The first tests feed the scoring functions hand-made totals
 * and token lists. The later ones build audio whose frames carry known token ids and run it
 * through a manager loaded from a test model bundle, so the expected ids and global frames can be
 * stated outright. One frame is 1280 samples throughout.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "nimbrel/Shared/AudioSampleSource.hpp"
#include "nimbrel/tests/support/ParakeetTestSupport.hpp"

#include <gtest/gtest.h>

namespace dualDecodeTests {

using nimbrel::ChunkProcessor;
using nimbrel::ChunkToken;
using Layout = nimbrel::ChunkProcessor::ArbitratedLayout;
using Totals = nimbrel::ChunkProcessor::ProbeTotals;

// The count is read before the vector is moved into the source, because a moved-from vector no
// longer has a dependable size.
ChunkProcessor dualProcessor(std::vector<float> samples) {
    const auto count = static_cast<std::int64_t>(samples.size());
    return ChunkProcessor(std::make_shared<nimbrel::ArrayAudioSampleSource>(std::move(samples)), count);
}

// Audio of `samples` samples with tokens (duration class 1) at global frames.
std::vector<float> codedFile(std::size_t samples, const std::vector<std::pair<std::size_t, std::int64_t>>& tokens) {
    // The frame count rounds up, so a part-filled last frame still gets a code: 200000 samples
    // make 156.25 frames and thus 157 codes. A token's frame must lie below this count, since the
    // write into codes is not bounds checked.
    std::vector<nimbrel::testing::FrameCode> codes((samples + 1279) / 1280, nimbrel::testing::FrameCode{0, 1, 0.5f});
    for (const auto& [frame, token] : tokens) codes[frame] = {token, 1, 0.75f};
    return nimbrel::testing::codedAudio(codes, samples);
}

// Keeps just the id and frame of a token, so that the comparisons do not depend on its other
// fields.
std::vector<std::pair<std::int64_t, std::int64_t>> idsAndFrames(const std::vector<ChunkToken>& tokens) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& token : tokens) out.emplace_back(token.token, token.timestamp);
    return out;
}

TEST(DualDecode, ArbitrationRules) {
    struct Case {
        const char* name;
        // A pair is a token count and a sum of confidences, and candidates are compared by the
        // mean: {6, 3.6} has mean 0.6 and beats {10, 5} with 0.5, though its sum is smaller.
        Totals a, b, c;
        float agreement;
        Layout expected;
    };
    // C wins at 23/20 = 1.15 times A's tokens with equal mean confidence and agreement 0.75; 22/20
    // = 1.1 or agreement 0.74 loses. In those rows B equals A, so it cannot win instead. In the B
    // rows C equals A for the same reason. B needs a higher mean and a count from 0.6 to 0.9 of
    // A's; 19/20 = 0.95 is too close to A.
    for (const Case& c : {
             Case{"no A tokens", {0, 0}, {5, 4.5f}, {9, 8}, 0.0f, Layout::silenceAligned},
             Case{"C at every inclusive bound", {20, 10}, {20, 10}, {23, 11.5f}, 0.75f, Layout::regularGrid},
             Case{"C agreeing too little", {20, 10}, {20, 10}, {23, 11.5f}, 0.74f, Layout::silenceAligned},
             Case{"C with too few tokens", {20, 10}, {20, 10}, {22, 11}, 1.0f, Layout::silenceAligned},
             Case{"B at 0.6", {10, 5}, {6, 3.6f}, {10, 5}, 1.0f, Layout::warmupPrefixed},
             Case{"B at 0.9", {10, 5}, {9, 5.4f}, {10, 5}, 1.0f, Layout::warmupPrefixed},
             Case{"B at 0.95", {20, 10}, {19, 11.4f}, {20, 10}, 1.0f, Layout::silenceAligned},
             Case{"B not more confident", {10, 5}, {8, 4}, {10, 5}, 1.0f, Layout::silenceAligned},
         })
        EXPECT_EQ(ChunkProcessor::arbitrate(c.a, c.b, c.c, c.agreement), c.expected) << c.name;

    // The optional string receives a line describing the decision. Without tokens the confidences
    // read -inf, the ratios read 1 instead of dividing by zero, and the agreement also reads 1
    // although 0 was passed.
    std::string line;
    ChunkProcessor::arbitrate({}, {}, {}, 0.0f, &line);
    EXPECT_EQ(line, "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1 C/A=1 C-agree=1 -> A");
}

TEST(DualDecode, AgreementWindow) {
    const std::vector<std::vector<ChunkToken>> a{{{5, 100, 1, 1}, {6, 200, 1, 1}}};
    // 12 frames away matches with 2 s of overlap (half window 12); 13 does not; the id must agree.
    EXPECT_FLOAT_EQ(ChunkProcessor::layoutAgreement(a, {{{5, 112, 1, 1}, {6, 213, 1, 1}}}, 12), 0.5f);
    // The window reaches both ways: 88 and 188 each lie 12 frames before their partners.
    EXPECT_FLOAT_EQ(ChunkProcessor::layoutAgreement(a, {{{5, 88, 1, 1}, {6, 188, 1, 1}}}, 12), 1.0f);
    // Token 6 shares a frame with token 5 but not its id, and it is 100 frames away from the other
    // 6.
    EXPECT_FLOAT_EQ(ChunkProcessor::layoutAgreement(a, {{{6, 100, 1, 1}}}, 12), 0.0f);
}

TEST(DualDecode, OneChunkWindows) {
    const auto bundle = nimbrel::testing::parakeetBundle();
    nimbrel::AsrManager manager(nimbrel::ASRConfig::defaultConfig(), nimbrel::AsrModels::loadLocal(bundle, nimbrel::AsrModelVersion::v3));

    // The last chunk of 445000 samples starting at 414720 reaches back to 206080
    // (frame 161) and emits from its own start (frame 324) on.
    const auto file = dualProcessor(codedFile(445000, {{300, 20}, {330, 21}, {340, 22}}));
    // The window is 239360 samples, or 187 frames, and ends at frame 348, which is 445000 samples
    // rounded up; 348 - 187 gives frame 161. Token 20 at frame 300 falls inside the window but
    // before frame 324, so it is left out.
    const auto last = file.decodeOneChunk(414720, 3, 239360, 0, 444720, manager, 2, 240000, std::nullopt);
    EXPECT_EQ(idsAndFrames(last), (std::vector<std::pair<std::int64_t, std::int64_t>>{{21, 330}, {22, 340}}));
    // Beyond the end, or starting after the speech end: nothing.
    EXPECT_TRUE(file.decodeOneChunk(445000, 4, 239360, 0, 444720, manager, 2, 240000, std::nullopt).empty());
    EXPECT_TRUE(file.decodeOneChunk(414720, 3, 239360, 0, 400000, manager, 2, 240000, std::nullopt).empty());

    // A 0.56 s warm-up before frame 162 primes the decoder: the token at 160 is not emitted.
    const auto longFile = dualProcessor(codedFile(800000, {{160, 23}, {170, 24}, {200, 25}}));
    // The 8960 warm-up samples are 7 frames, so the window opens at frame 155 while emission
    // starts at 162 (207360 / 1280).
    const auto warm = longFile.decodeOneChunk(207360, 1, 239360, 8960, 800000, manager, 2, 240000, std::nullopt);
    EXPECT_EQ(idsAndFrames(warm), (std::vector<std::pair<std::int64_t, std::int64_t>>{{24, 170}, {25, 200}}));
}

TEST(DualDecode, WholeFilesThroughTheArbitratedRoad) {
    const auto bundle = nimbrel::testing::parakeetBundle();
    const nimbrel::ASRConfig config(16000, nimbrel::TdtConfig{}, 1024, 1, false, 0, std::nullopt, true);
    nimbrel::AsrManager manager(config, nimbrel::AsrModels::loadLocal(bundle, nimbrel::AsrModelVersion::v3));

    // One chunk start: no probe, chunk 0 alone.
    const auto shortFile = dualProcessor(codedFile(200000, {{20, 20}, {100, 21}}));
    std::vector<double> progress;
    auto result = shortFile.processWithDualDecodeArbitration(manager, {}, 2, 240000, nimbrel::AsrModelVersion::v3, std::chrono::steady_clock::now(),
                                                             [&](double p) { progress.push_back(p); }, std::nullopt);
    EXPECT_EQ(result.text, "t20 t21");
    EXPECT_EQ(progress, (std::vector<double>{1.0}));

    // Several chunks through the chunked driver, merged without doubles at the seams.
    const auto longFile = codedFile(1000000, {{20, 20}, {150, 21}, {250, 22}, {350, 23}, {450, 24}, {600, 25}, {750, 26}});
    // The vector is shared by both runs; the 1.0 left by the first would break the sorted check
    // below.
    progress.clear();
    const auto processor = dualProcessor(longFile);
    result = processor.process(manager, std::chrono::steady_clock::now(), [&](double p) { progress.push_back(p); }, std::nullopt);
    // A token heard in two overlapping chunks would show up twice in this text, and one lost at a
    // seam would be absent.
    EXPECT_EQ(result.text, "t20 t21 t22 t23 t24 t25 t26");
    // Stops the test here when nothing was reported, since back() on an empty vector is undefined.
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

}  // namespace dualDecodeTests
