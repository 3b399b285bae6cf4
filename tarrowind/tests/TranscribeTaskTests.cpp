#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <set>

#include "TarrowindTestSupport.hpp"
#include "WhisperModelsTestSupport.hpp"
#include "pellomar/Hub/Progress.hpp"
#include "platform/Foundation/Cancellation.hpp"

namespace transcribeTaskTests {

namespace {

namespace tk = tarrowind::testing::tokens;
using orvanta::testing::TempDir;
using tarrowind::DecodingOptions;
using tarrowind::testing::ScriptedModels;

// A pipeline over a generated decoder that speaks the same window each time.
struct ScriptedPipeline {
    explicit ScriptedPipeline(const ScriptedModels& models) {
        tarrowind::testing::makeWhisperModels(dir / "variant", models);
        pipeline = tarrowind::testing::loadedPipeline(dir / "variant");
    }
    tarrowind::TranscriptionResultRef run(std::size_t samples, const std::optional<DecodingOptions>& options = std::nullopt,
                                          const tarrowind::TranscribeTask::ProgressCallback& callback = {}) {
        std::vector<float> audio(samples);
        for (std::size_t i = 0; i < samples; ++i) audio[i] = 0.1F * std::sin(static_cast<float>(i) * 0.05F);
        return pipeline->transcribe(audio, options, callback).at(0);
    }
    TempDir dir;
    std::unique_ptr<tarrowind::Tarrowind> pipeline;
};

constexpr std::size_t kSecond = 16000;

// "Hello world" from 0.00 to 1.00 s, closed by a lone timestamp: the seeker
// moves on by the whole window.
std::vector<int> helloWorld() {
    return tarrowind::testing::promptThen({tk::hello, tk::world, tk::at(1), tk::endOfText});
}

TEST(TranscribeTask, WindowsFollowTheSeekerAndTheTailMargin) {
    ScriptedPipeline scripted({helloWorld()});
    struct Case {
        const char* name;
        std::size_t samples;
        std::vector<float> windowStarts;
    };
    const std::vector<Case> cases{
        {"empty audio", 0, {}},
        {"a word shorter than the margin", kSecond / 2, {0.0F}},
        {"one second, all margin, still one window", kSecond, {0.0F}},
        {"one sample past the margin", kSecond + 1, {0.0F}},
        {"45 seconds", 45 * kSecond, {0.0F, 30.0F}},
    };
    for (const auto& c : cases) {
        const auto result = scripted.run(c.samples);
        const auto segments = result->segments();
        std::vector<float> starts;
        for (const auto& segment : segments) starts.push_back(segment.start);
        EXPECT_EQ(starts, c.windowStarts) << c.name;
        EXPECT_EQ(result->language(), "en") << c.name;
        EXPECT_EQ(result->timings().totalDecodingWindows, static_cast<double>(c.windowStarts.size())) << c.name;
        EXPECT_DOUBLE_EQ(result->timings().inputAudioSeconds, static_cast<double>(c.samples) / 16000.0) << c.name;
        // The text is decoded from all windows' tokens at once.
        std::string text;
        for (std::size_t i = 0; i < c.windowStarts.size(); ++i) text += "Hello world";
        EXPECT_EQ(result->text(), text) << c.name;
    }
}

TEST(TranscribeTask, ClipsAndSeekLimits) {
    ScriptedPipeline scripted({helloWorld()});
    DecodingOptions clipped;
    clipped.clipTimestamps = {5.0F};
    auto result = scripted.run(60 * kSecond, clipped);
    EXPECT_DOUBLE_EQ(result->timings().inputAudioSeconds, 55.0);
    ASSERT_EQ(result->segments().size(), 2u);
    EXPECT_FLOAT_EQ(result->segments()[0].start, 5.0F);
    EXPECT_FLOAT_EQ(result->segments()[1].start, 35.0F);

    // Clips outside the audio are held to it instead of failing or slicing
    // before the start.
    DecodingOptions outside;
    outside.clipTimestamps = {70.0F, 80.0F, 40.0F, 90.0F};
    result = scripted.run(45 * kSecond, outside);
    ASSERT_EQ(result->segments().size(), 1u);
    EXPECT_FLOAT_EQ(result->segments()[0].start, 40.0F);

    DecodingOptions stepped;
    stepped.maxWindowSeek = 100000;
    result = scripted.run(45 * kSecond, stepped);
    std::vector<int> seeks;
    for (const auto& segment : result->segments()) seeks.push_back(segment.seek);
    EXPECT_EQ(seeks, (std::vector<int>{0, 100000, 200000, 300000, 400000, 500000, 600000, 700000}));

    DecodingOptions never;
    never.maxWindowSeek = 0;
    EXPECT_THROW(scripted.run(45 * kSecond, never), std::invalid_argument);
}

TEST(TranscribeTask, ASeekerThatDoesNotMoveOnStillEnds) {
    // Ends on a timestamp pair at 0.00 s: the seeker answers the window start.
    ScriptedPipeline scripted({tarrowind::testing::promptThen({tk::hello, tk::at(0), tk::at(0), tk::endOfText})});
    const auto result = scripted.run(45 * kSecond);
    EXPECT_EQ(result->timings().totalDecodingWindows, 2);
    EXPECT_EQ(result->text(), "HelloHello");
}

TEST(TranscribeTask, TemperatureFallbackRetriesUntilAWindowPasses) {
    // The first word is unlikely at temperature 0; scaled by 1 / 0.2 it is
    // not, so the second attempt passes.
    ScriptedPipeline unsure({.script = helloWorld(), .margins = {20, 20, 20, 8}});
    std::vector<int> endless;
    for (int i = 0; i < 230; ++i) endless.push_back(i % 2 ? tk::world : tk::hello);
    ScriptedPipeline repeating({tarrowind::testing::promptThen(endless)});
    tarrowind::testing::CapturedLog log;
    auto result = unsure.run(20 * kSecond);
    EXPECT_EQ(log.count("Decoding with temperatures [0.0, 0.2, 0.4, 0.5996, 0.8, 1.0]"), 1u);
    EXPECT_EQ(log.count("Fallback #1 (firstTokenLogProbThreshold)"), 1u);
    EXPECT_EQ(log.count("Decoding Temperature: 0.2"), 1u);
    EXPECT_EQ(log.count("Decoding Temperature: 0.4"), 0u);
    EXPECT_EQ(result->timings().totalDecodingFallbacks, 0);
    EXPECT_EQ(result->text(), "Hello world");
    ASSERT_EQ(result->segments().size(), 1u);
    EXPECT_FLOAT_EQ(result->segments()[0].temperature, 0.2F);

    // Repetition fails at every temperature: six attempts, the last kept.
    DecodingOptions options;
    options.withoutTimestamps = true;
    result = repeating.run(20 * kSecond, options);
    EXPECT_EQ(result->timings().totalDecodingFallbacks, 5);
    EXPECT_EQ(log.count("Fallback #6 (compressionRatioThreshold)"), 1u);
    EXPECT_EQ(log.count("Decoding Temperature: 1.0"), 1u);

    DecodingOptions once = options;
    once.temperatureFallbackCount = 0;
    result = repeating.run(20 * kSecond, once);
    EXPECT_EQ(log.count("Fallback #1 (compressionRatioThreshold)"), 2u);
    EXPECT_EQ(log.count("Fallback #2 (compressionRatioThreshold)"), 1u);
    EXPECT_EQ(result->timings().totalDecodingFallbacks, 0);
}

TEST(TranscribeTask, ASilentWindowIsNotRetried) {
    // Repetition would fail at every temperature, but a window judged silent
    // (any no-speech probability is above a negative threshold) is kept as
    // it came from the first attempt.
    std::vector<int> endless;
    for (int i = 0; i < 230; ++i) endless.push_back(i % 2 ? tk::world : tk::hello);
    ScriptedPipeline repeating({tarrowind::testing::promptThen(endless)});
    DecodingOptions options;
    options.withoutTimestamps = true;
    options.noSpeechThreshold = -0.1F;
    tarrowind::testing::CapturedLog log;
    const auto result = repeating.run(20 * kSecond, options);
    EXPECT_EQ(log.count("Decoding Temperature: 0.0"), 1u);
    EXPECT_EQ(log.count("Decoding Temperature: 0.2"), 0u);
    EXPECT_FALSE(log.containsPrefix("Fallback #"));
    EXPECT_EQ(result->timings().totalDecodingFallbacks, 0);
    ASSERT_FALSE(result->segments().empty());
    EXPECT_FLOAT_EQ(result->segments()[0].temperature, 0.0F);
}

TEST(TranscribeTask, EachAttemptDetectsTheLanguageAtItsOwnTemperature) {
    // The two languages of the test vocabulary score the same at the first
    // step: at temperature 0 the first of them (English) is taken, above it
    // either may be drawn. The first token is unlikely at 0 and not at 0.2, so
    // each window is decoded twice, and its second prompt carries the language
    // drawn at 0.2. Over 32 windows, English every time has a chance of 2^-32.
    ScriptedPipeline tied({.script = helloWorld(), .margins = {0, 20, 20, 8}});
    ASSERT_EQ(tied.pipeline->tokenizer()->allLanguageTokens(), (std::set<int>{tk::english, tk::french}));
    DecodingOptions options;
    options.detectLanguage = true;
    std::mutex mutex;
    std::set<int> promptLanguages;
    const auto result = tied.run(32 * 30 * kSecond, options, [&](const tarrowind::TranscriptionProgress& progress) {
        std::lock_guard lock(mutex);
        if (progress.tokens.size() > 1) promptLanguages.insert(progress.tokens[1]);
        return std::optional<bool>{};
    });
    EXPECT_EQ(result->timings().totalDecodingWindows, 32);
    std::lock_guard lock(mutex);
    EXPECT_EQ(promptLanguages, (std::set<int>{tk::english, tk::french})) << "every attempt detected English, as at temperature 0";
}

TEST(TranscribeTask, DetectedLanguageRebuildsThePromptAndCallbacksCarryTheWindow) {
    ScriptedPipeline scripted({{tk::french, tk::transcribe, tk::at(0), tk::hello, tk::world, tk::at(1), tk::endOfText}});
    DecodingOptions options;
    options.detectLanguage = true;
    std::mutex mutex;
    std::set<int> windows;
    std::vector<int> firstPrompt;
    const auto result = scripted.run(45 * kSecond, options, [&](const tarrowind::TranscriptionProgress& progress) {
        std::lock_guard lock(mutex);
        windows.insert(progress.windowId);
        if (firstPrompt.empty()) firstPrompt.assign(progress.tokens.begin(), progress.tokens.begin() + 4);
        return std::optional<bool>{};
    });
    EXPECT_EQ(result->language(), "fr");
    EXPECT_EQ(firstPrompt, (std::vector<int>{tk::startOfTranscript, tk::french, tk::transcribe, tk::at(0)}));
    EXPECT_EQ(windows, (std::set<int>{0, 1}));
    EXPECT_EQ(result->text(), "Hello worldHello world");
}

TEST(TranscribeTask, WordTimingsFromAlignmentWeights) {
    // The two words' weights peak at frames 10 and 40 (0.2 s and 0.8 s).
    ScriptedPipeline scripted({.script = helloWorld(), .frames = {0, 0, 0, 10, 40, 50, 50}, .alignment = true});
    EXPECT_TRUE(scripted.pipeline->textDecoder->supportsWordTimestamps());
    DecodingOptions options;
    options.wordTimestamps = true;
    const auto result = scripted.run(10 * kSecond, options);
    ASSERT_EQ(result->segments().size(), 1u);
    const auto words = result->segments()[0].words;
    ASSERT_TRUE(words);
    ASSERT_EQ(words->size(), 2u);
    EXPECT_EQ((*words)[0].word, "Hello");
    EXPECT_EQ((*words)[1].word, " world");
    for (const auto& word : *words) {
        EXPECT_GE(word.start, 0.0F);
        EXPECT_LE(word.start, word.end);
        EXPECT_LE(word.end, 10.0F);
    }
    EXPECT_EQ(result->timings().totalTimestampAlignmentRuns, 1);
}

TEST(TranscribeTask, WordTimingsOfTheLastSegmentCanMoveTheNextWindowOn) {
    // Two segments, closed at 0.5 s and 1.0 s; " world" is heard until 1.2 s
    // (its weights peak at frame 60), which becomes the last segment's end,
    // and the next window starts there rather than at the last timestamp.
    ScriptedPipeline scripted({.script = tarrowind::testing::promptThen(
                                   {tk::hello, tk::at(0.5), tk::at(0.5), tk::world, tk::at(1), tk::endOfText}),
                               .frames = {0, 0, 0, 10, 25, 25, 60, 60, 60},
                               .alignment = true});
    DecodingOptions options;
    options.wordTimestamps = true;
    const auto result = scripted.run(3 * kSecond, options);
    std::vector<int> seeks;
    std::vector<float> ends;
    for (const auto& segment : result->segments()) {
        seeks.push_back(segment.seek);
        ends.push_back(segment.end);
    }
    EXPECT_EQ(seeks, (std::vector<int>{0, 0, 19200, 19200}));
    EXPECT_EQ(ends, (std::vector<float>{0.2F, 1.2F, 1.4F, 2.4F}));
}

// Notes the start and the first samples of every window it decodes.
class WindowNotingTask : public tarrowind::TranscribeTask {
public:
    explicit WindowNotingTask(const tarrowind::Tarrowind& pipeline)
        : TranscribeTask({}, nullptr, pipeline.audioProcessor, pipeline.audioEncoder, pipeline.featureExtractor,
                         pipeline.segmentSeeker, pipeline.textDecoder, pipeline.tokenizer()) {}
    void windowPreprocess(const tarrowind::MLMultiArray& paddedWindow, std::int64_t seek, std::int64_t) override {
        windows.emplace_back(seek, std::vector<float>(paddedWindow.data<float>(), paddedWindow.data<float>() + 4));
    }
    std::vector<std::pair<std::int64_t, std::vector<float>>> windows;
};

TEST(TranscribeTask, TheTailOfARecordingGivesWhatTheWholeRecordingGives) {
    // Two segments a window, with word timings, decoded from a clip at
    // 12.34 s: given only the samples from the clip on, the run decodes the
    // same audio in the same windows and finds the same segments, times and
    // words as over the whole recording.
    ScriptedPipeline scripted({.script = tarrowind::testing::promptThen(
                                   {tk::hello, tk::at(0.5), tk::at(0.5), tk::world, tk::at(1), tk::endOfText}),
                               .frames = {0, 0, 0, 10, 25, 25, 60, 60, 60},
                               .alignment = true});
    std::vector<float> recording(40 * kSecond);
    for (std::size_t i = 0; i < recording.size(); ++i) recording[i] = static_cast<float>(i) / static_cast<float>(recording.size());
    DecodingOptions options;
    options.wordTimestamps = true;
    options.clipTimestamps = {12.34F};
    WindowNotingTask wholeTask(*scripted.pipeline), tailTask(*scripted.pipeline);
    const auto whole = wholeTask.run(recording, 0, options, {});
    const std::int64_t origin = 197440;  // 12.34 s
    const auto tail = tailTask.run(std::span<const float>(recording).subspan(origin), origin, options, {});

    ASSERT_GT(whole->segments().size(), 20u);
    EXPECT_EQ(whole->segments().front().seek, origin);
    EXPECT_EQ(tail->segments(), whole->segments());
    EXPECT_EQ(tail->text(), whole->text());
    EXPECT_EQ(tail->timings().inputAudioSeconds, whole->timings().inputAudioSeconds);
    EXPECT_EQ(tailTask.windows, wholeTask.windows);
    for (const auto& [seek, first] : tailTask.windows) {
        EXPECT_EQ(first, std::vector<float>(recording.begin() + seek, recording.begin() + seek + 4)) << seek;
    }
    EXPECT_THROW(tailTask.run(recording, -1, options, {}), std::invalid_argument);
}

TEST(TranscribeTask, CancellationStopsTheRun) {
    ScriptedPipeline scripted({helloWorld()});
    scripted.pipeline->stopSource.request_stop();
    EXPECT_THROW(scripted.run(45 * kSecond), orvanta::platform::CancellationError);
}

}  // namespace

}  // namespace transcribeTaskTests
