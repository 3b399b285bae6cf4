#include "nimbrel/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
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

namespace StreamingEouOnnxTests {

using nimbrel::StreamingChunkSize;
using nimbrel::StreamingEouAsrManager;
using nimbrel::testsupport::fixtureText;
using nimbrel::testsupport::fixtureToken;
using nimbrel::testsupport::monoPcm;
using nimbrel::testsupport::noiseOverFrames;
using nimbrel::testsupport::streamingModelFolder;

// The 160 ms model: 40 ms encoder frames of 640 samples, two per 1280-sample shift.
constexpr int kFrameSamples = 640;
constexpr int kFrameMs = 40;

using Segments = std::vector<std::pair<int, int>>;

struct Expected {
    std::vector<int> ids;
    std::vector<int> timesMs;
    std::string text;
};

Expected expectedFor(const Segments& speech) {
    Expected e;
    for (const auto& [first, end] : speech) {
        for (int frame = first; frame < end; ++frame) {
            e.ids.push_back(fixtureToken(frame));
            e.timesMs.push_back(frame * kFrameMs);
        }
    }
    e.text = fixtureText(e.ids);
    return e;
}

std::vector<std::string> piecesOf(const std::vector<int>& ids) {
    std::vector<std::string> pieces;
    for (int id : ids) pieces.push_back(id % 10 == 0 ? "." : "\u2581w" + std::to_string(id));
    return pieces;
}

// Streams `samples` in blocks of `block` samples (0: one call).
void streamIn(StreamingEouAsrManager& manager, const std::vector<float>& samples, std::size_t block) {
    const std::size_t step = block == 0 ? samples.size() : block;
    for (std::size_t at = 0; at < samples.size(); at += step)
        manager.process(monoPcm(std::span<const float>(samples).subspan(at, std::min(step, samples.size() - at))));
}

struct EouOnnx : ::testing::Test {
    // Speech, an end-of-utterance frame followed by speech in the same
    // chunk (frames 20 and 21), a pause shorter than the debounce, then
    // speech and a long end of utterance.
    const Segments speech{{4, 20}, {21, 30}, {36, 60}};
    const std::string eouFrames = "eou=20-21,30-34,60-200";
    StreamingEouAsrManager manager{{}, StreamingChunkSize::ms160, 320};

    void SetUp() override { manager.loadModelsFrom(streamingModelFolder("eou", {eouFrames})); }
};

TEST_F(EouOnnx, TokensTimesAndEndOfUtteranceAreExactForEveryBlockSize) {
    const auto samples = noiseOverFrames(125 * kFrameSamples, kFrameSamples, speech);
    const auto expected = expectedFor(speech);

    for (std::size_t block : {std::size_t{0}, std::size_t{1}, std::size_t{160}, std::size_t{2560}, std::size_t{160000}}) {
        SCOPED_TRACE("block " + std::to_string(block));
        manager.reset();
        std::vector<std::string> eouTexts;
        manager.setEouCallback([&](const std::string& text) { eouTexts.push_back(text); });
        streamIn(manager, samples, block);
        // finish() clears the lists: they are read first.
        const auto times = manager.getTokenTimestampsMs();
        const auto pieces = manager.getRawTokenStrings();
        const auto eouMs = manager.getEouTimestampsMs();
        const auto text = manager.finish();
        EXPECT_EQ(text, expected.text);
        // All speech lies before the remainder, so the streamed lists are complete.
        EXPECT_EQ(times, expected.timesMs);
        EXPECT_EQ(pieces, piecesOf(expected.ids));

        // The debounce (320 ms = 4 shifts) starts after the chunk of frames
        // 60-61 and is confirmed after the chunk of frames 68-69, at 70 x 40 ms.
        // The short pause (frames 30-35) and the end of utterance followed
        // by speech in its own chunk confirm nothing.
        EXPECT_EQ(eouMs, std::vector<int>{2800});
        ASSERT_EQ(eouTexts.size(), 1u);
        EXPECT_EQ(eouTexts[0], expected.text);
        EXPECT_FALSE(manager.eouDetected());  // finish closed the utterance
    }
}

TEST_F(EouOnnx, FinishDecodesTheWholeRemainder) {
    // Speech up to the end, one frame past a shift: the loop stops with 1920
    // samples left (frames 248 to 250), more than the one shift a single
    // padded chunk decodes.
    const Segments tail{{4, 12}, {240, 251}};
    const auto samples = noiseOverFrames(251 * kFrameSamples, kFrameSamples, tail);
    const auto expected = expectedFor(tail);
    for (std::size_t block : {std::size_t{0}, std::size_t{160}}) {
        SCOPED_TRACE("block " + std::to_string(block));
        manager.reset();
        streamIn(manager, samples, block);
        const auto times = manager.getTokenTimestampsMs();
        ASSERT_EQ(times.size() + 3, expected.timesMs.size());
        EXPECT_TRUE(std::equal(times.begin(), times.end(), expected.timesMs.begin()));
        EXPECT_EQ(manager.finish(), expected.text);
    }
}

TEST_F(EouOnnx, PartialTextsCommitAtTheVocabularysFullStops) {
    const Segments speaking{{4, 20}, {21, 30}, {36, 57}};
    const auto samples = noiseOverFrames(125 * kFrameSamples, kFrameSamples, speaking);
    const auto expected = expectedFor(speaking);
    orvanta::platform::ManualClock clock;
    orvanta::platform::ManualMainQueue queue{clock};
    nimbrel::PunctuationCommitLayer layer(1.0, {"."}, false, queue, clock);

    // The layer takes the text after what it committed.
    std::size_t consumed = 0;
    nimbrel::CommitLayerUpdate last;
    manager.setPartialCallback([&](const std::string& text) {
        std::string fresh = text.substr(std::min(consumed, text.size()));
        fresh.erase(0, std::min(fresh.size(), fresh.find_first_not_of(' ')));
        const auto before = last.committedText.size();
        last = layer.processPartialText(fresh);
        if (last.committedText.size() != before) consumed = text.rfind('.') + 1;
    });
    manager.process(monoPcm(samples));
    manager.setPartialCallback({});
    const auto text = manager.finish();
    ASSERT_EQ(text, expected.text);

    // Frames 9, 19, 29, 39 and 49 give "."; the text after the last one stays a ghost.
    const auto lastStop = expected.text.rfind('.');
    EXPECT_EQ(last.committedText, expected.text.substr(0, lastStop + 1) + " ");
    EXPECT_EQ(last.ghostText, expected.text.substr(lastStop + 2));
}

TEST(EouOnnxRealRecording, StreamsThroughEveryStage) {
    const auto file = orvanta::testing::pocketsphinxRecordings().back();
    const auto samples = nimbrel::AudioConverter().resampleAudioFile(file);
    const int durationMs = static_cast<int>(samples.size() * 1000 / 16000);

    StreamingEouAsrManager manager{{}, StreamingChunkSize::ms160, 1280};
    manager.loadModelsFrom(streamingModelFolder("eou"));
    int partials = 0;
    manager.setPartialCallback([&](const std::string&) { ++partials; });
    for (std::size_t at = 0; at < samples.size(); at += 160)
        manager.process(monoPcm(std::span<const float>(samples).subspan(at, std::min<std::size_t>(160, samples.size() - at))));
    const auto times = manager.getTokenTimestampsMs();
    const auto pieces = manager.getRawTokenStrings();
    const auto text = manager.finish();

    EXPECT_FALSE(text.empty());
    EXPECT_GT(partials, 0);
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(pieces.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        EXPECT_GE(times[i], 0);
        EXPECT_LT(times[i], durationMs);
        if (i > 0) {
            EXPECT_GT(times[i], times[i - 1]);
        }
    }
}

}  // namespace StreamingEouOnnxTests
