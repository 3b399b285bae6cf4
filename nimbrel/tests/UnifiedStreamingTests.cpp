/*
 * Feeds audio to StreamingUnifiedAsrManager in various block sizes with scripted models behind it,
 * and checks text, token ids, timings and model calls. appendAudio buffers samples,
 * processBufferedAudio runs the windows that are complete, and finish decodes what is left. The
 * first window needs 26 frames of 1280 samples: 13 are committed and 13 wait as look-ahead, and
 * each further 13 frames complete another window. The script and the manager keep separate state,
 * so a new stream needs a restarted script as well as a reset or new manager.
 */
#include <gtest/gtest.h>

#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/TestHelpers.hpp"
#include "nimbrel/tests/support/UnifiedStreamingFakes.hpp"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "platform/Audio/PcmBuffer.hpp"
#include "platform/ML/FakeModelBackend.hpp"

namespace UnifiedStreamingTests {

namespace {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;
using orvanta::testing::TempDir;
using testsupport::errorText;
using namespace testsupport::unified_streaming;
using testsupport::unified_streaming::Script;  // not the language script type

class UnifiedStreaming : public ::testing::Test {
protected:
    // Pairs of frame and token id; ids 5 to 9 read " he", "llo", " wor", "ld" and " again". Frames
    // 12 and 13 lie on either side of the first commit boundary, 25 ends the second chunk, 78 is
    // the last frame of 100000 samples and 156 the last of 200000.
    const std::vector<std::pair<std::int64_t, std::int64_t>> kSteps{{0, 5}, {0, 6}, {12, 7}, {13, 8}, {25, 9},
                                                                    {40, 5}, {70, 6}, {78, 7}, {120, 8}, {156, 9}};

    TempDir dir;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    Models models = Models::make(script);

    void SetUp() override {
        writeModelFolder(dir.path());
        script->steps = kSteps;
    }

    std::unique_ptr<StreamingUnifiedAsrManager> loaded() { return loadedManager(dir.path()); }

    void restartScript(std::int64_t totalSamples) { testsupport::unified_streaming::restartScript(*script, totalSamples); }

    // Feeds `samples` in blocks of `block`, processing after each block.
    Stream stream(StreamingUnifiedAsrManager& manager, const std::vector<float>& samples, std::size_t block) {
        restartScript(static_cast<std::int64_t>(samples.size()));
        Stream out;
        manager.setPartialTranscriptCallback([&out](const std::string& text) { out.partials.push_back(text); });
        for (std::size_t at = 0; at < samples.size(); at += block) {
            // The last block may be shorter: 200000 samples in blocks of 16640 end with one of
            // 320.
            manager.appendAudio(monoBuffer(samples.data() + at, std::min(block, samples.size() - at)));
            manager.processBufferedAudio();
        }
        out.text = manager.finish();
        out.tokens = manager.accumulatedTokenIds();
        // Taking the timings empties them, so they are read once, after finish has added the last
        // ones.
        out.timings = manager.consumeTokenTimings();
        return out;
    }

    // Reads kSteps, not script->steps, so it fits tests that keep the default steps.
    std::vector<std::int64_t> scriptTokens() const {
        std::vector<std::int64_t> out;
        for (const auto& step : kSteps) out.push_back(step.second);
        return out;
    }

    // Every frame up to `frames` was run through the joint exactly once per
    // token on it plus the closing blank, and no other frame was.
    void expectEachFrameDecodedOnce(std::int64_t frames) {
        // Frame 0 carries two tokens and so expects 3 calls, frame 12 expects 2 and frame 1
        // expects 1.
        std::map<std::int64_t, int> expected;
        for (std::int64_t f = 0; f < frames; ++f) expected[f] = 1;
        for (const auto& step : kSteps)
            if (step.first < frames) ++expected[step.first];
        EXPECT_EQ(script->jointCallsPerFrame, expected);
        // The message is evaluated when the check fails and not otherwise, so front() is not
        // reached on an empty list.
        EXPECT_TRUE(script->windowErrors.empty()) << script->windowErrors.front();
    }
};

}  // namespace

TEST_F(UnifiedStreaming, AnyBlockSizeGivesTheTokensAndTimingsOfOneCall) {
    // 200000 samples: 157 frames, more than one window is trimmed away, and
    // the stream ends between two window ends.
    const auto samples = audio(200000);
    auto manager = loaded();
    const auto reference = stream(*manager, samples, samples.size());
    EXPECT_EQ(reference.tokens, scriptTokens());
    EXPECT_EQ(reference.timings, expectedTimings(kSteps));
    EXPECT_EQ(reference.text, "hello world again hello world again");
    expectEachFrameDecodedOnce(157);

    // From one sample at a time, through 16640, which is exactly one 13-frame chunk, to 160000,
    // where one call has several windows to run.
    for (const std::size_t block : {std::size_t{1}, std::size_t{160}, std::size_t{16640}, std::size_t{160000}}) {
        SCOPED_TRACE("block " + std::to_string(block));
        // Resetting keeps the loaded models, so the manager is reused; without it the finished
        // stream would take no more audio.
        manager->reset();
        const auto result = stream(*manager, samples, block);
        EXPECT_EQ(result.tokens, reference.tokens);
        EXPECT_EQ(result.timings, reference.timings);
        EXPECT_EQ(result.text, reference.text);
        expectEachFrameDecodedOnce(157);
    }
}

TEST_F(UnifiedStreaming, PartialTranscriptsFollowTheCommittedChunks) {
    const auto samples = audio(100000);
    auto manager = loaded();
    restartScript(100000);
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });

    // Not yet a whole first window (26 frames): nothing runs.
    manager->appendAudio(monoBuffer(samples.data(), 33279));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->processedChunks(), 0);
    EXPECT_EQ(manager->getPartialTranscript(), "");

    // The first window commits frames 0-12 and keeps 13-25 as look-ahead.
    manager->appendAudio(monoBuffer(samples.data() + 33279, 1));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->processedChunks(), 1);
    EXPECT_EQ(partials, (std::vector<std::string>{"hello wor"}));

    // The second commits 13-25; the third (26-38) emits nothing and calls nobody.
    manager->appendAudio(monoBuffer(samples.data() + 33280, 33280));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->processedChunks(), 3);
    EXPECT_EQ(partials, (std::vector<std::string>{"hello wor", "hello world again"}));
    // The five tokens up to frame 25 are handed out once; the second call finds none left.
    EXPECT_EQ(manager->consumeTokenTimings().size(), 5u);
    EXPECT_TRUE(manager->consumeTokenTimings().empty());

    // There is no processBufferedAudio here: finish by itself has to work through the remaining
    // 33440 samples, which is more than one chunk.
    manager->appendAudio(monoBuffer(samples.data() + 66560, samples.size() - 66560));
    EXPECT_EQ(manager->finish(), "hello world again hello wor");
    EXPECT_EQ(partials.back(), "hello world again hello wor");
    expectEachFrameDecodedOnce(79);
}

TEST_F(UnifiedStreaming, RetryAfterAFailedWindowNeitherDuplicatesNorSkips) {
    const auto samples = audio(200000);
    struct Case {
        const char* name;
        int failEncoderAtCall;
        int failJointAtCall;
    };
    // A joint failure inside the second window (its 3rd joint call, after
    // frame 13's token), and an encoder failure of the third window.
    for (const Case c : {Case{"decode", -1, 16 + 2}, Case{"encoder", 2, -1}}) {
        SCOPED_TRACE(c.name);
        auto manager = loaded();
        restartScript(200000);
        // Calls are counted from 0. The first window makes 16 joint calls, 13 blanks and 3 tokens,
        // so call 18 is the third of the second window; encoder call 2 belongs to the third
        // window.
        script->failEncoderAtCall = c.failEncoderAtCall;
        script->failJointAtCall = c.failJointAtCall;
        int failures = 0;
        for (std::size_t at = 0; at < samples.size(); at += 16640) {
            manager->appendAudio(monoBuffer(samples.data() + at, std::min<std::size_t>(16640, samples.size() - at)));
            try {
                // A block of 16640 samples is one chunk, so after a failure the next pass of the
                // loop retries the failed window and then runs the new one.
                manager->processBufferedAudio();
            } catch (const std::runtime_error& error) {
                ++failures;
                EXPECT_TRUE(std::string(error.what()).find("failed") != std::string::npos);
            }
        }
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(manager->finish(), "hello world again hello world again");
        EXPECT_EQ(manager->accumulatedTokenIds(), scriptTokens());
        EXPECT_EQ(manager->consumeTokenTimings(), expectedTimings(kSteps));
        // Exact per-frame counts are not compared, since the retried window of the decode case
        // sends frame 13 through the joint a second time.
        EXPECT_TRUE(script->windowErrors.empty());
        script->failEncoderAtCall = -1;
        script->failJointAtCall = -1;
    }
}

TEST_F(UnifiedStreaming, FinishTranscribesEveryBufferedSampleOnce) {
    auto manager = loaded();
    // Shorter than one window: only finish runs, over every sample.
    script->steps = {{0, 5}, {0, 6}, {15, 7}};
    // 20000 samples are 15.6 frames, so token 7 sits on frame 15, the partly filled last one.
    restartScript(20000);
    const auto shortStream = audio(20000);
    manager->appendAudio(monoBuffer(shortStream.data(), shortStream.size()));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->processedChunks(), 0);
    EXPECT_EQ(manager->finish(), "hello wor");
    EXPECT_EQ(manager->processedChunks(), 1);

    // A second finish, and audio after it, run nothing until reset.
    manager->appendAudio(monoBuffer(shortStream.data(), shortStream.size()));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->finish(), "hello wor");
    EXPECT_EQ(manager->processedChunks(), 1);

    // A stream ending exactly at a window end: the extra window decodes the
    // look-ahead frames 26-38 only.
    manager->reset();
    script->steps = {{25, 5}, {26, 6}, {38, 9}};
    // 49920 samples are 39 frames. Windows end at frames 26 and 39, so two run before finish and
    // commit frames 0-25. The token on frame 25 gives "he"; "llo" and " again" wait for the third.
    restartScript(49920);
    const auto exact = audio(49920);
    manager->appendAudio(monoBuffer(exact.data(), exact.size()));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), "he");
    EXPECT_EQ(manager->finish(), "hello again");
    EXPECT_EQ(manager->processedChunks(), 3);
    const auto timings = manager->consumeTokenTimings();
    ASSERT_EQ(timings.size(), 3u);
    EXPECT_DOUBLE_EQ(timings.front().startTime, 2.0);  // timings restart at 0 s after reset
    EXPECT_DOUBLE_EQ(timings.back().startTime, 0.08 * 38);
}

TEST_F(UnifiedStreaming, UnknownIdsCountButAddNoTextAndWordsGroupPieces) {
    // Id 77 has no text in the vocabulary used here: it is listed among the token ids but adds
    // nothing to the transcript or the words.
    script->steps = {{0, 5}, {0, 6}, {3, 77}, {4, 7}, {4, 8}};
    auto manager = loaded();
    restartScript(40000);
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    const auto samples = audio(40000);
    manager->appendAudio(monoBuffer(samples.data(), samples.size()));
    EXPECT_EQ(manager->finish(), "hello world");
    EXPECT_EQ(manager->accumulatedTokenIds(), (std::vector<std::int64_t>{5, 6, 77, 7, 8}));
    // Words are built from the token timings and use them up, hence the empty list below. A piece
    // with a leading space starts a word, so 7 and 8 on frame 4 make "world" at 4 * 0.08 = 0.32 s.
    const auto words = manager->consumeWordTimings();
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].word, "hello");
    EXPECT_EQ(words[1].word, "world");
    EXPECT_DOUBLE_EQ(words[1].startTime, 0.32);
    EXPECT_TRUE(manager->consumeTokenTimings().empty());
    EXPECT_FALSE(partials.empty());
}

TEST_F(UnifiedStreaming, ErrorsAndLoading) {
    StreamingUnifiedAsrManager fresh(std::nullopt, kConfig, UnifiedEncoderPrecision::int8);
    const std::string notInitialized = ASRError(ASRError::NotInitialized{}).what();
    EXPECT_EQ(errorText([&] { fresh.processBufferedAudio(); }), notInitialized);
    EXPECT_EQ(errorText([&] { fresh.finish(); }), notInitialized);
    EXPECT_EQ(fresh.displayName(), "Parakeet Unified 0.6B (2080ms)");
    // The name shows chunk plus look-ahead at 80 ms a frame: 13 + 13 give 2080 ms, 7 + 1 give 640
    // ms.
    EXPECT_EQ(StreamingUnifiedAsrManager(std::nullopt, UnifiedConfig{70, 7, 1, 16000, 1280, 128, 2, 640, 1024, 10},
                                         UnifiedEncoderPrecision::int8)
                  .displayName(),
              "Parakeet Unified 0.6B (640ms)");

    // A folder lacking a file is refused by name, and the working set stays.
    auto manager = loaded();
    TempDir other;
    writeModelFolder(other.path());
    fs::remove_all(other.path() / kJointName);
    EXPECT_EQ(errorText([&] { manager->loadModels(other.path()); }),
              "ASR processing failed: Missing model file: " + (other.path() / kJointName).string());
    orvanta::testing::writeFile(other.path() / kJointName / "model.onnx", "");
    orvanta::testing::writeFile(other.path() / "vocab.json", "not json");
    // errorText yields "no error" when nothing is thrown, so this accepts an error of any wording.
    EXPECT_NE(errorText([&] { manager->loadModels(other.path()); }), "no error");
    script->steps = {{0, 5}};
    restartScript(20000);
    const auto samples = audio(20000);
    manager->appendAudio(monoBuffer(samples.data(), samples.size()));
    // Text from this manager shows that both failed loads left its earlier models usable.
    EXPECT_EQ(manager->finish(), "he");

    // An encoder without its length output.
    manager->reset();
    restartScript(20000);
    script->encoderDropsLength = true;
    manager->appendAudio(monoBuffer(samples.data(), samples.size()));
    EXPECT_EQ(errorText([&] { manager->finish(); }), "ASR processing failed: Unified encoder failed to produce output");

    // Cleanup drops the models; reset keeps them.
    manager->cleanup();
    EXPECT_EQ(errorText([&] { manager->processBufferedAudio(); }), notInitialized);
}

TEST_F(UnifiedStreaming, FailedInt8EncoderLoadIsExplainedInTheLog) {
    testsupport::LogCapture capture;
    // Registered under the encoder name after the fixture's own fake, and it is this one that the
    // load meets.
    auto failing = ml::FakeModelBackend::registerLoadFailure(kEncoderName, "no plan");
    StreamingUnifiedAsrManager manager(std::nullopt, kConfig, UnifiedEncoderPrecision::int8);
    EXPECT_NE(errorText([&] { manager.loadModels(dir.path()); }), "no error");
    EXPECT_EQ(capture.log->count("int8 unified encoder failed to load."), 1u);
    // A failed load leaves the manager uninitialized rather than half loaded.
    EXPECT_EQ(errorText([&] { manager.processBufferedAudio(); }), ASRError(ASRError::NotInitialized{}).what());
}

}  // namespace UnifiedStreamingTests
