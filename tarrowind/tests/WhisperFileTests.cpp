/*
 * Runs whole-file and streamed transcription over generated WAV files and checks the pieces,
 * times, states and timings that come back. A shared fixture builds a pipeline whose scripted
 * decoder says the same two words in every window, so the number of results and their start times
 * depend only on how the audio was cut. The fixture also records each state change, which tells
 * the two routes apart: loading a whole file passes through convertingAudio, streaming does not.
 * Tests that make several calls on one fixture clear that record in between.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "WhisperModelsTestSupport.hpp"
#include "platform/Audio/Wav.hpp"
#include "platform/tests/support/TempDir.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace whisperFileTests {

namespace {

namespace fs = std::filesystem;
namespace tk = tarrowind::testing::tokens;
using orvanta::testing::TempDir;
using tarrowind::AudioInputOptions;
using tarrowind::DecodingOptions;
using tarrowind::IncrementalLoading;
using tarrowind::TranscriptionState;
using tarrowind::WhisperError;

// Loud 16 kHz audio with half a second of silence ending every `every` seconds.
fs::path pausedRecording(const fs::path& path, int seconds, int every) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds) * 16000);
    // With every = 10 the period is 160000 samples, and the pause covers offsets 152000 to 159999
    // of each period, so 9.5 s to 10 s, 19.5 s to 20 s and so on.
    const auto period = static_cast<std::size_t>(every) * 16000;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const bool pause = i % period >= period - 8000;
        // The sign flips on every sample, which keeps the sound at full level right up to the edge
        // of a pause.
        samples[i] = pause ? 0 : static_cast<std::int16_t>(i % 2 ? 9000 : -9000);
    }
    orvanta::testing::writeFile(path, orvanta::platform::audio::wav16FileImage(samples, 1, 16000));
    return path;
}

AudioInputOptions streamed(double chunkSeconds) {
    return {.audioLoadingMode = IncrementalLoading{.chunkDurationSeconds = chunkSeconds, .maxBufferedChunks = 1}};
}

// Members are destroyed in reverse order, so the pipeline goes before the folder object that holds
// its model files.
struct FilePipeline {
    TempDir dir;
    std::unique_ptr<tarrowind::Tarrowind> pipeline;
    std::vector<TranscriptionState> states;

    FilePipeline() {
        // Each window says two words ending at 1 s.
        const auto script = tarrowind::testing::promptThen({tk::hello, tk::world, tk::at(1), tk::endOfText});
        pipeline = tarrowind::testing::loadedPipeline(tarrowind::testing::makeWhisperModels(dir / "variant", {script}));
        // The callback captures this, so the fixture must not be moved or copied while the
        // pipeline can still report.
        pipeline->transcriptionStateCallback = [this](TranscriptionState state) { states.push_back(state); };
    }
};

// Turns a stored failure into text by rethrowing it, so the pointer must not be null. Anything not
// derived from std::exception passes through to the caller.
std::string failureMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const WhisperError& whisper) {
        return whisper.message();
    } catch (const std::exception& other) {
        return other.what();
    }
}

TEST(WhisperFiles, StreamedPiecesLandOnTheFileTimeLine) {
    FilePipeline f;
    // Pieces are at most one window (30 s) long and cut in pauses.
    const auto file = pausedRecording(f.dir / "talk.wav", 70, 10);
    // The lock lets the callback run on a thread other than the test's own.
    std::mutex mutex;
    std::vector<tarrowind::TranscriptionSegment> reported;
    f.pipeline->segmentDiscoveryCallback = [&](const std::vector<tarrowind::TranscriptionSegment>& segments) {
        std::lock_guard lock(mutex);
        reported.insert(reported.end(), segments.begin(), segments.end());
    };
    const auto results = f.pipeline->transcribe(file, streamed(10), DecodingOptions{});

    EXPECT_EQ(f.states, (std::vector{TranscriptionState::transcribing, TranscriptionState::finished}));
    // Pieces of at most 30 s cannot cover 70 s in fewer than three.
    ASSERT_GE(results.size(), 3u);
    float previous = -1;
    for (const auto& result : results) {
        ASSERT_TRUE(result->seekTime());
        const float seekTime = *result->seekTime();
        EXPECT_GT(seekTime, previous);
        previous = seekTime;
        const auto segments = result->segments();
        ASSERT_FALSE(segments.empty());
        // Each piece's words sit at its own start on the file's time line.
        EXPECT_FLOAT_EQ(segments[0].start, seekTime);
        EXPECT_FLOAT_EQ(segments[0].end, seekTime + 1.0F);
        // seek counts samples, not seconds: a piece starting at 19.5 s would have seek 312000.
        EXPECT_EQ(segments[0].seek, static_cast<int>(std::lround(seekTime * 16000)));
    }
    EXPECT_FLOAT_EQ(*results[0]->seekTime(), 0.0F);
    EXPECT_LT(*results.back()->seekTime(), 70.0F);
    // Live reports are already on the file's time line.
    std::vector<float> reportedStarts;
    for (const auto& segment : reported) reportedStarts.push_back(segment.start);
    for (const auto& result : results) {
        EXPECT_NE(std::find(reportedStarts.begin(), reportedStarts.end(), result->segments()[0].start), reportedStarts.end());
    }
    // Streaming also counts towards the loading time, though it never reports convertingAudio.
    EXPECT_GT(f.pipeline->currentTimings().audioLoading, 0);
}

TEST(WhisperFiles, ClipRangesAreRefusedWhenStreaming) {
    FilePipeline f;
    const auto file = pausedRecording(f.dir / "talk.wav", 5, 5);
    DecodingOptions clipped;
    // A single value is a start without an end, so the clip runs from 1 s to the end of the file.
    clipped.clipTimestamps = {1.0F};
    try {
        f.pipeline->transcribe(file, streamed(10), clipped);
        // FAIL() records the failure and returns from the test; it does not throw, so the handler
        // below cannot swallow it.
        FAIL();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Kind::transcriptionFailed);
        EXPECT_EQ(error.message(),
                  "clipTimestamps is not supported with AudioLoadingMode.incremental. Use .fullFile, or transcribe the "
                  "desired range as a separate call.");
    }
    // The refusal comes before any state is reported, so observers never see a run that did not
    // start.
    EXPECT_TRUE(f.states.empty());

    // Loaded whole, the clip reaches the decoder: the words start at 1 s.
    const auto results = f.pipeline->transcribe(file, AudioInputOptions{}, clipped);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_FALSE(results[0]->segments().empty());
    EXPECT_FLOAT_EQ(results[0]->segments()[0].start, 1.0F);
}

TEST(WhisperFiles, OptionsOfTheCallOverrideTheObjectsForThatCallOnly) {
    FilePipeline f;
    const auto file = pausedRecording(f.dir / "talk.wav", 5, 5);
    f.pipeline->setAudioInputConfig(streamed(10));
    // The explicit default options win over the streaming ones just set, which shows in the
    // convertingAudio state below.
    const auto whole = f.pipeline->transcribe(file, AudioInputOptions{}, std::nullopt);
    EXPECT_EQ(f.states, (std::vector{TranscriptionState::convertingAudio, TranscriptionState::transcribing,
                                     TranscriptionState::finished}));
    EXPECT_EQ(whole.size(), 1u);
    // The override must not be written back into the object.
    EXPECT_TRUE(std::holds_alternative<IncrementalLoading>(f.pipeline->audioInputOptions().audioLoadingMode));

    // Without an argument the object's (streaming) options apply.
    f.states.clear();
    f.pipeline->transcribe(file, std::nullopt, std::nullopt);
    EXPECT_EQ(f.states, (std::vector{TranscriptionState::transcribing, TranscriptionState::finished}));

    // The configuration seeds the object's options.
    tarrowind::TarrowindConfig config;
    config.audioInputConfig = streamed(3);
    config.verbose = false;
    // With no model folder and downloads off, the constructor has nothing to load, so only the
    // options are under test.
    config.download = false;
    const tarrowind::Tarrowind configured(config);
    const auto options = configured.audioInputOptions();
    ASSERT_TRUE(std::holds_alternative<IncrementalLoading>(options.audioLoadingMode));
    EXPECT_EQ(std::get<IncrementalLoading>(options.audioLoadingMode).chunkDurationSeconds, 3);
}

TEST(WhisperFiles, EmptyAndMissingFiles) {
    FilePipeline f;
    const auto empty = f.dir / "empty.wav";
    orvanta::testing::writeFile(empty, orvanta::platform::audio::wav16FileImage({}, 1, 16000));
    // A file with a header but no samples is not an error: it gives no results, yet the run still
    // goes from transcribing to finished.
    EXPECT_TRUE(f.pipeline->transcribe(empty, streamed(10), std::nullopt).empty());
    EXPECT_EQ(f.states, (std::vector{TranscriptionState::transcribing, TranscriptionState::finished}));

    // A whole file that cannot be loaded: converting only, time still kept.
    f.states.clear();
    EXPECT_THROW(f.pipeline->transcribe(f.dir / "missing.wav"), WhisperError);
    EXPECT_EQ(f.states, (std::vector{TranscriptionState::convertingAudio}));
    EXPECT_GT(f.pipeline->currentTimings().audioLoading, 0);

    // A streamed one that cannot be opened reports nothing.
    f.states.clear();
    // The file is opened before the transcribing state is set, so a failed open leaves the record
    // empty.
    EXPECT_THROW(f.pipeline->transcribe(f.dir / "missing.wav", streamed(10), std::nullopt), WhisperError);
    EXPECT_TRUE(f.states.empty());
}

TEST(WhisperFiles, SeveralFilesGiveOneOutcomePerPathInOrder) {
    FilePipeline f;
    const std::vector<fs::path> paths{pausedRecording(f.dir / "a.wav", 3, 3), f.dir / "missing.wav",
                                      pausedRecording(f.dir / "c.wav", 65, 10)};
    // The missing file sits in the middle to show that its failure neither stops the later path
    // nor shifts the positions of the others.
    const auto whole = f.pipeline->transcribeWithResults(paths, AudioInputOptions{}, std::nullopt);
    ASSERT_EQ(whole.size(), 3u);
    EXPECT_TRUE(tarrowind::succeeded(whole[0]));
    ASSERT_FALSE(tarrowind::succeeded(whole[1]));
    EXPECT_NE(failureMessage(std::get<1>(whole[1])).find("missing.wav"), std::string::npos);
    EXPECT_TRUE(tarrowind::succeeded(whole[2]));
    // The batch reports one set of states for all its files together, not one set per file.
    EXPECT_EQ(f.states, (std::vector{TranscriptionState::convertingAudio, TranscriptionState::transcribing,
                                     TranscriptionState::finished}));
    // This overload drops the error and leaves an empty optional in the failed file's place.
    const auto optional = f.pipeline->transcribe(paths, AudioInputOptions{});
    ASSERT_EQ(optional.size(), 3u);
    EXPECT_TRUE(optional[0]);
    EXPECT_FALSE(optional[1]);
    EXPECT_TRUE(optional[2]);

    // The piece count of the long file streamed by itself is the yardstick for the batch below; 65
    // s needs at least three pieces of up to 30 s.
    const auto alone = f.pipeline->transcribe(paths[2], streamed(4), std::nullopt).size();
    EXPECT_GE(alone, 3u);
    // Streamed two at a time: still in path order, the total time kept as
    // processing time and the loading time left alone.
    f.states.clear();
    // Read after the single streamed call above, since that call changes the loading time and the
    // batch must leave it as it is.
    const double loading = f.pipeline->currentTimings().audioLoading;
    DecodingOptions twoAtATime;
    twoAtATime.concurrentWorkerCount = 2;
    // Repeated paths are kept as separate entries, each with its own outcome. Long and short files
    // alternate, so a short one may finish first and would expose results stored in order of
    // completion.
    const std::vector<fs::path> five{paths[2], paths[0], paths[1], paths[2], paths[0]};
    const auto streamedOutcomes = f.pipeline->transcribeWithResults(five, streamed(4), twoAtATime);
    ASSERT_EQ(streamedOutcomes.size(), 5u);
    // Expected results per entry; the 0 belongs to the missing file, which the loop checks for
    // failure instead.
    const std::vector<std::size_t> pieces{alone, 1, 0, alone, 1};
    for (std::size_t i = 0; i < five.size(); ++i) {
        if (i == 2) {
            EXPECT_FALSE(tarrowind::succeeded(streamedOutcomes[i]));
            continue;
        }
        ASSERT_TRUE(tarrowind::succeeded(streamedOutcomes[i])) << i;
        // Alternative 0 of an outcome holds the results and alternative 1 the exception pointer,
        // so success has to be asserted before this access.
        EXPECT_EQ(std::get<0>(streamedOutcomes[i]).size(), pieces[i]) << i;
    }
    EXPECT_EQ(f.states, (std::vector{TranscriptionState::transcribing, TranscriptionState::finished}));
    EXPECT_GT(f.pipeline->currentTimings().audioProcessing, 0);
    EXPECT_EQ(f.pipeline->currentTimings().audioLoading, loading);
    // A negative worker count streams everything at once rather than nothing.
    twoAtATime.concurrentWorkerCount = -1;
    EXPECT_EQ(f.pipeline->transcribeWithResults({paths[0]}, streamed(4), twoAtATime).size(), 1u);
    EXPECT_TRUE(f.pipeline->transcribeWithResults({}, streamed(4), twoAtATime).empty());
}

TEST(WhisperFiles, AnOffsetShiftsLiveReportsButNotTheResults) {
    FilePipeline f;
    std::vector<tarrowind::TranscriptionSegment> reported;
    const auto keep = [&](const std::vector<tarrowind::TranscriptionSegment>& segments) {
        reported.insert(reported.end(), segments.begin(), segments.end());
    };
    const std::vector<float> audio(3 * 16000, 0.1F);
    // The offset is in samples: 32000 at 16 kHz is 2 s, so words at 0 s to 1 s are reported live
    // at 2 s to 3 s, while the returned segment keeps 0 s.
    const auto results = f.pipeline->transcribe(audio, 32000, std::nullopt, {}, keep);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0]->segments().size(), 1u);
    EXPECT_FLOAT_EQ(results[0]->segments()[0].start, 0.0F);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].seek, 32000);
    EXPECT_FLOAT_EQ(reported[0].start, 2.0F);
    EXPECT_FLOAT_EQ(reported[0].end, 3.0F);

    reported.clear();
    // A negative offset must count as none; applied as it stands, it would move the start to about
    // -0.0003 s and fail the check.
    f.pipeline->transcribe(audio, -5, std::nullopt, {}, keep);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_FLOAT_EQ(reported[0].start, 0.0F);
}

}  // namespace

}  // namespace whisperFileTests
