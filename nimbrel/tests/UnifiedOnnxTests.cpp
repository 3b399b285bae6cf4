#include "nimbrel/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "nimbrel/ASR/Shared/PunctuationCommitLayer.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/tests/support/UnifiedFixtures.hpp"
#include "platform/Audio/PcmBuffer.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace UnifiedOnnxTests {

using nimbrel::StreamingUnifiedAsrManager;
using nimbrel::TokenTiming;
using nimbrel::UnifiedAsrManager;
using nimbrel::UnifiedConfig;
using nimbrel::UnifiedEncoderPrecision;
using orvanta::platform::audio::PcmBuffer;

constexpr std::int64_t kFrame = 1280;
constexpr std::int64_t kBlank = 1024;
constexpr double kSecondsPerFrame = 0.08;

UnifiedConfig preset(std::int64_t chunk, std::int64_t right) { return UnifiedConfig{70, chunk, right, 16000, kFrame, 128, 2, 640, kBlank, 10}; }

// One generated model folder for the whole file: the script takes a while.
const std::filesystem::path& models() {
    static const orvanta::testing::TempDir dir;
    static const std::filesystem::path folder = nimbrel::testsupport::makeUnifiedModels(dir.path() / "unified", {"precision=both"});
    return folder;
}

// Runs of a 1 kHz tone: (first frame, frame count). The rest is digital
// silence. The tone's phase repeats every frame, so every toned frame has
// the same spectrum.
struct ToneRun {
    std::int64_t first;
    std::int64_t length;
};

std::vector<float> synthesise(const std::vector<ToneRun>& runs, std::int64_t totalSamples) {
    std::vector<float> samples(static_cast<std::size_t>(totalSamples), 0.0f);
    for (const auto& run : runs)
        for (std::int64_t n = run.first * kFrame; n < (run.first + run.length) * kFrame && n < totalSamples; ++n)
            samples[static_cast<std::size_t>(n)] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * static_cast<double>(n % 16) / 16.0));
    return samples;
}

struct Expected {
    std::vector<std::int64_t> tokens;
    std::vector<std::int64_t> frames;
};

// The models' rule: a toned frame's value is its place in its run, capped at
// 8, plus 8 on the run's last frame. Per frame the joint gives blank for 0
// or a value equal to the last token; for a last frame it gives the place
// first, then the value; else the value.
Expected expectedTokens(const std::vector<ToneRun>& runs) {
    Expected out;
    std::int64_t last = kBlank;
    for (const auto& run : runs)
        for (std::int64_t i = 0; i < run.length; ++i) {
            const std::int64_t value = std::min<std::int64_t>(i + 1, 8) + (i + 1 == run.length ? 8 : 0);
            while (value != last) {
                last = value > 8 && last != value - 8 ? value - 8 : value;
                out.tokens.push_back(last);
                out.frames.push_back(run.first + i);
            }
        }
    return out;
}

std::string pieceText(std::int64_t token) {
    static const char* const pieces[] = {"", " a", "b", "c", ".", "d", "e", "f", "g"};
    return token > 8 ? "s" : pieces[token];
}

PcmBuffer monoBuffer(const float* data, std::size_t count) {
    auto buffer = PcmBuffer::make(orvanta::platform::audio::PcmFormat::standard(16000, 1), static_cast<std::uint32_t>(count));
    std::memcpy(buffer->floatChannelData(0), data, count * sizeof(float));
    buffer->setFrameLength(static_cast<std::uint32_t>(count));
    return std::move(*buffer);
}

// ~40 s, ending with a run that only finish() decodes: runs inside the first window's overlap with the second (frames
// 162-186) and one across the first window's end, which only the second
// window hears whole; one longer than the cap straddling many streaming
// chunks (the decoder's last token must carry over); none across an offline
// window start (frames 162, 324). The stream ends on the token its first
// frame gives, so a decoder state kept over a reset would swallow that frame.
const std::vector<ToneRun> kRuns{{5, 1}, {20, 5}, {40, 2}, {60, 11}, {100, 4}, {150, 6}, {165, 3}, {172, 4},
                                 {183, 8}, {200, 2}, {260, 7}, {326, 3}, {400, 4}, {496, 1}};
constexpr std::int64_t kTotalSamples = 500 * kFrame + 700;  // ends inside a frame

void expectTimingsMatch(const std::vector<TokenTiming>& timings, const Expected& expected, std::optional<double> clip) {
    ASSERT_EQ(timings.size(), expected.tokens.size());
    for (std::size_t i = 0; i < timings.size(); ++i) {
        SCOPED_TRACE("token " + std::to_string(i));
        EXPECT_EQ(timings[i].tokenId, expected.tokens[i]);
        EXPECT_EQ(timings[i].token, pieceText(expected.tokens[i]));
        EXPECT_NEAR(timings[i].startTime, static_cast<double>(expected.frames[i]) * kSecondsPerFrame, 1e-9);
        const double end = i + 1 < timings.size() ? static_cast<double>(expected.frames[i + 1]) * kSecondsPerFrame
                                                  : static_cast<double>(expected.frames[i] + 1) * kSecondsPerFrame;
        const double wantedEnd = clip && i + 1 == timings.size() ? std::min(end, *clip) : std::min(end, timings[i].startTime + kSecondsPerFrame);
        EXPECT_NEAR(timings[i].endTime, wantedEnd, 1e-9);
        EXPECT_FLOAT_EQ(timings[i].confidence, 0.75f);
    }
}

std::string expectedText(const Expected& expected) {
    std::string text;
    for (const auto token : expected.tokens) text += pieceText(token);
    return text.substr(1);
}

TEST(UnifiedOnnx, OfflineGivesEveryTokenAndTimingAcrossMergedWindows) {
    const auto samples = synthesise(kRuns, kTotalSamples);
    const auto expected = expectedTokens(kRuns);
    for (const auto precision : {UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16}) {
        SCOPED_TRACE(std::string(nimbrel::toRaw(precision)));
        UnifiedAsrManager manager(std::nullopt, preset(13, 13), precision);
        manager.loadModels(models());
        const auto result = manager.transcribeWithTimings(samples);
        EXPECT_EQ(result.text, expectedText(expected));
        expectTimingsMatch(result.tokenTimings, expected, static_cast<double>(kTotalSamples) / 16000.0);

        // Through the streaming interface: everything in finish().
        std::string partial;
        manager.setPartialTranscriptCallback([&](const std::string& text) { partial = text; });
        manager.appendAudio(monoBuffer(samples.data(), samples.size()));
        EXPECT_EQ(manager.finish(), result.text);
        EXPECT_EQ(partial, result.text);
    }
}

TEST(UnifiedOnnx, OfflineSilenceAndShortAudioGiveNothingOrTheirTokens) {
    UnifiedAsrManager manager(std::nullopt, preset(13, 13), UnifiedEncoderPrecision::int8);
    manager.loadModels(models());
    EXPECT_EQ(manager.transcribe(std::vector<float>(48000, 0.0f)), "");
    // Under one window, the run ending with the audio 300 samples short of
    // a whole frame: the last timing ends with the audio.
    const std::vector<ToneRun> runs{{3, 4}};
    const std::int64_t length = 7 * kFrame - 300;
    const auto result = manager.transcribeWithTimings(synthesise(runs, length));
    EXPECT_EQ(result.text, "abc.s");
    expectTimingsMatch(result.tokenTimings, expectedTokens(runs), static_cast<double>(length) / 16000.0);
}

struct Streamed {
    std::string text;
    std::vector<std::int64_t> ids;
    std::vector<TokenTiming> timings;
    std::vector<std::string> partials;
};

// `passes` streams of the same audio on one manager, reset in between; the last one's result.
Streamed stream(const UnifiedConfig& config, const std::vector<float>& samples, std::size_t block, int passes = 1) {
    StreamingUnifiedAsrManager manager(std::nullopt, config, UnifiedEncoderPrecision::int8);
    manager.loadModels(models());
    Streamed out;
    manager.setPartialTranscriptCallback([&](const std::string& text) { out.partials.push_back(text); });
    for (int pass = 0; pass < passes; ++pass) {
        if (pass > 0) manager.reset();
        out.partials.clear();
        for (std::size_t at = 0; at < samples.size(); at += block) {
            manager.appendAudio(monoBuffer(samples.data() + at, std::min(block, samples.size() - at)));
            manager.processBufferedAudio();
        }
        out.text = manager.finish();
        out.ids = manager.accumulatedTokenIds();
        out.timings = manager.consumeTokenTimings();
    }
    return out;
}

TEST(UnifiedOnnx, StreamingPresetsGiveTheOfflineTokensForAnyBlockSize) {
    const auto samples = synthesise(kRuns, kTotalSamples);
    const auto expected = expectedTokens(kRuns);
    for (const auto& config : {preset(13, 13), preset(2, 2), preset(7, 1)}) {
        SCOPED_TRACE(config.contextSuffix());
        const auto whole = stream(config, samples, samples.size());
        EXPECT_EQ(whole.text, expectedText(expected));
        EXPECT_EQ(whole.ids, expected.tokens);
        expectTimingsMatch(whole.timings, expected, std::nullopt);
        const std::vector<std::size_t> blocks{1, 160, static_cast<std::size_t>(config.chunkSamples()), 160000};
        for (const std::size_t block : blocks) {
            if (block == 1 && config.chunkFrames != 2) continue;  // one preset is enough at one sample per call
            SCOPED_TRACE("block " + std::to_string(block));
            // At one chunk per call, a second stream after a reset starts afresh.
            const auto streamed = stream(config, samples, block, block == static_cast<std::size_t>(config.chunkSamples()) ? 2 : 1);
            EXPECT_EQ(streamed.text, whole.text);
            EXPECT_EQ(streamed.ids, whole.ids);
            ASSERT_EQ(streamed.timings.size(), whole.timings.size());
            for (std::size_t i = 0; i < whole.timings.size(); ++i) {
                EXPECT_EQ(streamed.timings[i].tokenId, whole.timings[i].tokenId);
                EXPECT_DOUBLE_EQ(streamed.timings[i].startTime, whole.timings[i].startTime);
                EXPECT_DOUBLE_EQ(streamed.timings[i].endTime, whole.timings[i].endTime);
            }
            // Partial texts come out as chunks complete, each extending the last.
            ASSERT_GT(streamed.partials.size(), 5u);
            for (std::size_t i = 1; i < streamed.partials.size(); ++i)
                EXPECT_EQ(streamed.partials[i].rfind(streamed.partials[i - 1], 0), 0u) << streamed.partials[i];
            EXPECT_EQ(streamed.partials.back(), whole.text);
        }
    }
}

TEST(UnifiedOnnx, StreamedPartialsCommitAtAPunctuationPiece) {
    // "abcs" then "abc.des": the full stop commits, the rest stays a ghost.
    const std::vector<ToneRun> runs{{5, 3}, {20, 6}};
    const auto streamed = stream(preset(2, 2), synthesise(runs, 40 * kFrame), 160);
    ASSERT_EQ(streamed.text, "abcs abc.des");

    orvanta::platform::ManualClock clock;
    orvanta::platform::ManualMainQueue queue{clock};
    nimbrel::PunctuationCommitLayer layer(2.0, {"."}, false, queue, clock);
    nimbrel::CommitLayerUpdate update;
    bool committedBeforeStop = false;
    // The recogniser's partials are cumulative; the layer takes what follows its committed text.
    std::size_t consumed = 0;
    for (const auto& partial : streamed.partials) {
        update = layer.processPartialText(std::string_view(partial).substr(consumed));
        consumed = partial.size() - update.ghostText.size();
        if (partial.find('.') == std::string::npos) committedBeforeStop = committedBeforeStop || !update.committedText.empty();
    }
    EXPECT_FALSE(committedBeforeStop);
    EXPECT_EQ(update.committedText, "abcs abc. ");
    EXPECT_EQ(update.ghostText, "des");
}

TEST(UnifiedOnnx, RealRecordingRunsEveryStage) {
    const nimbrel::AudioConverter converter;
    const auto samples = converter.resampleAudioFile(orvanta::testing::pocketsphinxRecordings().back());
    ASSERT_GT(samples.size(), 16000u);
    const double seconds = static_cast<double>(samples.size()) / 16000.0;

    const auto expectInside = [&](const std::vector<TokenTiming>& timings, double slack) {
        ASSERT_FALSE(timings.empty());
        double previous = 0;
        for (const auto& timing : timings) {
            EXPECT_GE(timing.startTime, previous);
            EXPECT_LT(timing.startTime, seconds);
            EXPECT_GE(timing.endTime, timing.startTime);
            EXPECT_LE(timing.endTime, seconds + slack);
            previous = timing.startTime;
        }
    };

    const auto streamed = stream(preset(13, 13), samples, 160);
    EXPECT_FALSE(streamed.text.empty());
    EXPECT_FALSE(streamed.partials.empty());
    expectInside(streamed.timings, kSecondsPerFrame);

    UnifiedAsrManager offline(std::nullopt, preset(13, 13), UnifiedEncoderPrecision::int8);
    offline.loadModels(models());
    const auto result = offline.transcribeWithTimings(samples);
    EXPECT_FALSE(result.text.empty());
    expectInside(result.tokenTimings, 0.0);
}

}  // namespace UnifiedOnnxTests
