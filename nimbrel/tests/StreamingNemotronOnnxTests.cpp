/*
 * Runs StreamingNemotronAsrManager on the model folder from the test support and checks its text,
 * token times and partial callbacks. The synthetic tests put noise on chosen 80 ms frames, so the
 * expected token and start time of each noisy frame follow from its frame number. Samples go in
 * through process(), which decodes whole chunks, and the finish call pads and decodes what is
 * left. One test passes the partial texts on to a PunctuationCommitLayer, and the last streams a
 * recording, where only general properties of the result can be checked.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "nimbrel/ASR/Shared/PunctuationCommitLayer.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/tests/support/StreamingFixtures.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/tests/support/AudioFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace StreamingNemotronOnnxTests {

using nimbrel::StreamingNemotronAsrManager;
using nimbrel::TokenTiming;
using nimbrel::testsupport::fixtureText;
using nimbrel::testsupport::fixtureToken;
using nimbrel::testsupport::monoPcm;
using nimbrel::testsupport::noiseOverFrames;
using nimbrel::testsupport::streamingModelFolder;

// The generated 1120 ms geometry: 80 ms encoder frames of 1280 samples,
// 14 per 17920-sample chunk.
constexpr int kFrameSamples = 1280;
constexpr std::size_t kChunkSamples = 17920;

using Segments = std::vector<std::pair<int, int>>;

// A block of 0 stands for the whole input in one call; taking the sample count as the step also
// keeps the loop advancing.
void streamIn(StreamingNemotronAsrManager& manager, const std::vector<float>& samples, std::size_t block) {
    const std::size_t step = block == 0 ? samples.size() : block;
    for (std::size_t at = 0; at < samples.size(); at += step)
        manager.process(monoPcm(std::span<const float>(samples).subspan(at, std::min(step, samples.size() - at))));
}

struct NemotronOnnx : ::testing::Test {
    StreamingNemotronAsrManager manager;
    // GoogleTest builds a new fixture object for each test, so no stream state passes from one
    // test to the next.
    void SetUp() override { manager.loadModels(streamingModelFolder("nemotron")); }
};

TEST_F(NemotronOnnx, TokensAndTimingsAreExactForEveryBlockSize) {
    // Speech across chunk borders (frames 14 and 28) and up to the last
    // frame; 75 frames: five chunks and a padded remainder of five frames.
    const Segments speech{{3, 20}, {25, 40}, {70, 75}};
    const auto samples = noiseOverFrames(75 * kFrameSamples, kFrameSamples, speech);
    std::vector<int> ids;
    std::vector<int> frames;
    // Segments are half-open: {3, 20} covers frames 3 to 19. Each speech frame gives one token, so
    // the three segments expect 17 + 15 + 5 = 37.
    for (const auto& [first, end] : speech) {
        for (int frame = first; frame < end; ++frame) {
            ids.push_back(fixtureToken(frame));
            frames.push_back(frame);
        }
    }

    for (std::size_t block : {std::size_t{0}, std::size_t{1}, std::size_t{160}, kChunkSamples, std::size_t{160000}}) {
        SCOPED_TRACE("block " + std::to_string(block));
        // The same manager serves all block sizes; without a reset, chunk counts and frame times
        // would continue from the previous pass.
        manager.reset();
        int partials = 0;
        manager.setPartialCallback([&](const std::string&) { ++partials; });
        streamIn(manager, samples, block);
        EXPECT_EQ(manager.processedChunks(), 5);
        const auto [text, timings] = manager.finishWithTokenTimings();
        EXPECT_EQ(text, fixtureText(ids));
        EXPECT_EQ(manager.processedChunks(), 6);
        EXPECT_EQ(partials, 4);  // chunks 0, 1, 2 and the remainder have speech
        ASSERT_EQ(timings.size(), ids.size());
        for (std::size_t i = 0; i < timings.size(); ++i) {
            EXPECT_EQ(timings[i].tokenId, ids[i]);
            EXPECT_EQ(timings[i].token, ids[i] % 10 == 0 ? "." : "\u2581w" + std::to_string(ids[i]));
            EXPECT_DOUBLE_EQ(timings[i].startTime, static_cast<double>(frames[i]) * 0.08);
            EXPECT_DOUBLE_EQ(timings[i].endTime, timings[i].startTime + 0.08);
        }
    }
}

TEST_F(NemotronOnnx, PartialTextsCommitAtTheVocabularysFullStops) {
    const Segments speech{{3, 20}, {25, 34}};
    const auto samples = noiseOverFrames(42 * kFrameSamples, kFrameSamples, speech);
    orvanta::platform::ManualClock clock;
    // Nothing in this test advances the clock, so the expected commits have to come from the texts
    // alone.
    orvanta::platform::ManualMainQueue queue{clock};
    nimbrel::PunctuationCommitLayer layer(1.0, {"."}, false, queue, clock);

    std::vector<std::string> partials;
    std::size_t consumed = 0;
    nimbrel::CommitLayerUpdate last;
    manager.setPartialCallback([&](const std::string& text) {
        partials.push_back(text);
        // The layer takes the text after what it committed.
        std::string fresh = text.substr(std::min(consumed, text.size()));
        // When nothing but spaces is left, find_first_not_of returns npos; the min caps it at the
        // length, so the whole string is erased.
        fresh.erase(0, std::min(fresh.size(), fresh.find_first_not_of(' ')));
        const auto before = last.committedText.size();
        last = layer.processPartialText(fresh);
        // The offset is taken from the partial text, because committedText has its own spacing and
        // ends with a space. After "w4 w5 w6 w7 w8 w9. w11 ..." the full stop is at index 17, so
        // consumed becomes 18 and the next call starts at " w11".
        if (last.committedText.size() != before) consumed = text.rfind('.') + 1;
    });
    manager.process(monoPcm(samples));
    // Chunk 0 (frames 0-13) ends with frame 13: "... w9. w11 ... w14".
    ASSERT_EQ(partials.size(), 3u);
    EXPECT_EQ(partials[0], "w4 w5 w6 w7 w8 w9. w11 w12 w13 w14");
    // 42 frames are exactly three chunks, so finish() has no remainder to decode and adds no
    // words.
    EXPECT_EQ(manager.finish(), partials.back());
    // Frames 9, 19 and 29 give "."; the text after the last one stays a ghost.
    EXPECT_EQ(last.committedText, "w4 w5 w6 w7 w8 w9. w11 w12 w13 w14 w15 w16 w17 w18 w19. w26 w27 w28 w29. ");
    EXPECT_EQ(last.ghostText, "w31 w32 w33 w34");
}

TEST(NemotronOnnxRealRecording, StreamsThroughEveryStage) {
    const auto file = orvanta::testing::pocketsphinxRecordings().back();
    const auto samples = nimbrel::AudioConverter().resampleAudioFile(file);
    const double seconds = static_cast<double>(samples.size()) / 16000.0;

    StreamingNemotronAsrManager manager;
    manager.loadModels(streamingModelFolder("nemotron"));
    int partials = 0;
    manager.setPartialCallback([&](const std::string&) { ++partials; });
    streamIn(manager, samples, 160);
    const auto [text, timings] = manager.finishWithTokenTimings();

    EXPECT_FALSE(text.empty());
    EXPECT_GT(partials, 0);
    ASSERT_FALSE(timings.empty());
    for (std::size_t i = 0; i < timings.size(); ++i) {
        EXPECT_GE(timings[i].startTime, 0.0);
        // The padding behind the last samples must not produce a token that starts after the
        // recording ends.
        EXPECT_LT(timings[i].startTime, seconds);
        if (i > 0) {
            // Strict order: two tokens on the same frame would share a start time and fail here.
            EXPECT_GT(timings[i].startTime, timings[i - 1].startTime);
        }
    }
}

}  // namespace StreamingNemotronOnnxTests
