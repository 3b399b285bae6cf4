/*
 * Runs OfflineDiarizerManager against fake models and rendered voices, checking its results, its
 * model loading and the ways it can fail. The fixture's loader records the directory of each call,
 * so the tests count loads through `loadedFrom` and choose how many of the first ones fail. Audio
 * then goes through `process`, or through `prepare` alone when a failure or a stop in mid-run is
 * the subject. Hooks on the shared fakes inject errors or a stop request while segmentation runs.
 * The last test goes through real WAV files and watches the folder of temporary samples.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/OfflineDiarizerFakes.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace OfflineDiarizerManagerTests {

using namespace nimbrel;
namespace fs = std::filesystem;
using testsupport::OfflineFakeModels;
using Turn = OfflineFakeModels::Turn;

// Managers built here keep a loader that captures `this`, so they must not outlive the fixture.
// `log` is a reference into `capture`, which therefore has to be declared before it.
class OfflineManager : public ::testing::Test {
protected:

    // A manager whose loader hands out the fake set, counting its calls;
    // the first `failures` calls fail.
    std::unique_ptr<OfflineDiarizerManager> manager(OfflineDiarizerConfig config = {}, int failures = 0) {
        return std::make_unique<OfflineDiarizerManager>(
            std::move(config), [this, failures](const fs::path& directory, const auto&, std::stop_token) {
                // Recorded before the failure check, so failed calls count too and the numbering
                // starts at 1. With `failures` = 1 the first call throws "load 1 failed" and the
                // second, finding size 2, succeeds.
                loadedFrom.push_back(directory);
                if (static_cast<int>(loadedFrom.size()) <= failures)
                    throw std::runtime_error("load " + std::to_string(loadedFrom.size()) + " failed");
                // The compile time grows with the call number, 1.5 s for the first load and 3.0 s
                // for the second, so a reported duration tells which load produced the models.
                return fakes.models(1.5 * static_cast<double>(loadedFrom.size()));
            });
    }

    testsupport::LogCapture capture;
    const std::shared_ptr<testsupport::CapturedLog>& log = capture.log;
    OfflineFakeModels fakes;
    std::vector<fs::path> loadedFrom;
};

// Voice 1, then voice 2, then voice 1 again, with pauses.
std::vector<float> threeTurns() {
    // Each turn is voice, start and end in seconds; the last argument is the length of the whole
    // recording, which leaves two seconds of silence after each turn.
    return OfflineFakeModels::render({{1, 0, 10}, {2, 12, 22}, {1, 24, 34}}, 36);
}

// Flattens the segments into strings and number pairs, which GoogleTest can print when the segment
// count is wrong.
std::vector<std::pair<std::string, std::pair<float, float>>> spans(const DiarizationResult& result) {
    std::vector<std::pair<std::string, std::pair<float, float>>> out;
    for (const auto& s : result.segments) out.push_back({s.speakerId, {s.startTimeSeconds, s.endTimeSeconds}});
    return out;
}

// No call to `prepareModels` comes first: `process` has to load the models itself, from the
// default directory.
TEST_F(OfflineManager, DiarisesAlternatingVoicesAndLoadsModelsOnlyOnce) {
    auto diarizer = manager();
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    const auto result = diarizer->process(threeTurns(), [&](std::int64_t done, std::int64_t total) {
        progress.push_back({done, total});
    });
    // An assertion rather than an expectation, because the next line indexes the first element.
    ASSERT_EQ(loadedFrom.size(), 1u);
    EXPECT_EQ(loadedFrom[0], OfflineDiarizerModels::defaultModelsDirectory().lexically_normal());

    // Two speakers, each turn found to within a segmentation frame (1 s).
    std::vector<std::string> ids;
    for (const auto& s : result.segments) ids.push_back(s.speakerId);
    // Stops the test here unless there are exactly three segments, since the lines below index up
    // to 2. Speakers are compared only with each other, so the test does not depend on how they
    // are labelled.
    ASSERT_EQ(result.segments.size(), 3u) << ::testing::PrintToString(spans(result));
    EXPECT_EQ(ids[0], ids[2]);
    EXPECT_NE(ids[0], ids[1]);
    const float expected[3][2] = {{0, 10}, {12, 22}, {24, 34}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(result.segments[i].startTimeSeconds, expected[i][0], 1.0) << i;
        EXPECT_NEAR(result.segments[i].endTimeSeconds, expected[i][1], 1.0) << i;
    }
    ASSERT_TRUE(result.speakerDatabase);
    EXPECT_EQ(result.speakerDatabase->size(), 2u);
    EXPECT_FALSE(result.chunkEmbeddings) << "only when asked for";

    // One window every 2 s: 18 windows over 36 s, reported in order.
    ASSERT_EQ(progress.size(), 18u);
    for (std::size_t i = 0; i < progress.size(); ++i) EXPECT_EQ(progress[i], (std::pair<std::int64_t, std::int64_t>(static_cast<std::int64_t>(i) + 1, 18)));

    ASSERT_TRUE(result.timings);
    // Exact equality is fine: 1.5 has an exact binary form, and it is the value the loader gave
    // for call 1.
    EXPECT_EQ(result.timings->modelCompilationSeconds, 1.5);
    EXPECT_GE(result.timings->postProcessingSeconds, 0.0);

    diarizer->process(threeTurns());
    EXPECT_EQ(loadedFrom.size(), 1u) << "a second run reuses the installed models";
}

// The fake loader reads nothing from disk, so the cached folder needs no valid model; it only has
// to exist for its removal to be seen.
TEST_F(OfflineManager, FailedFirstLoadPurgesTheCacheAndRetries) {
    orvanta::testing::TempDir folder;
    const fs::path cached = folder / std::string(RepoInfo::folderName(Repo::diarizer));
    fs::create_directories(cached / "Segmentation.mlmodelc");
    auto diarizer = manager({}, 1);
    diarizer->prepareModels(folder.path());
    EXPECT_EQ(loadedFrom.size(), 2u);
    EXPECT_FALSE(fs::exists(cached)) << "the retry must not find the broken cache again";
    EXPECT_TRUE(log->has("Initial offline diarizer model load failed: load 1 failed"));
    EXPECT_TRUE(log->has("Attempting fallback download and compilation"));
    // The 3.00 s is 1.5 times call number 2, so it belongs to the successful retry and not to the
    // failed first load.
    EXPECT_TRUE(log->has("Fallback download + compile completed in 3.00s at " + folder.path().string()));
    ASSERT_TRUE(diarizer->models());

    diarizer->prepareModels(folder.path());
    EXPECT_EQ(loadedFrom.size(), 2u);
    EXPECT_TRUE(log->has("Offline diarizer models already prepared; skipping load"));

    // The purge above removed this folder, so it is made again. No load fails this time, which
    // shows that the forced reload itself clears the cache.
    fs::create_directories(cached);
    diarizer->prepareModels(folder.path(), std::nullopt, true);
    EXPECT_EQ(loadedFrom.size(), 3u) << "a forced reload loads again";
    EXPECT_FALSE(fs::exists(cached));
}

// With `failures` = 2 both the first load and its fallback throw, and the caller must see the
// later error, not the first.
TEST_F(OfflineManager, TwoFailedLoadsThrowTheSecondError) {
    auto diarizer = manager({}, 2);
    orvanta::testing::TempDir folder;
    try {
        diarizer->prepareModels(folder.path());
        ADD_FAILURE() << "expected the load error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "load 2 failed");
    }
    EXPECT_TRUE(log->has("Fallback offline diarizer model load failed: load 2 failed"));
    EXPECT_FALSE(diarizer->models());
    // The failed loads left no models installed, and clustering must then end in the diarizer's
    // own error type.
    EXPECT_THROW(diarizer->cluster(PreparedDiarization{}), OfflineDiarizationError);
}

TEST_F(OfflineManager, RefusesBadInputBeforeWork) {
    OfflineDiarizerConfig bad;
    bad.clustering.threshold = -1;
    auto invalid = manager(bad);
    EXPECT_THROW(invalid->process(threeTurns()), OfflineDiarizationError);
    // The loader was never called, so the bad threshold was refused before `process` tried to load
    // anything.
    EXPECT_TRUE(loadedFrom.empty()) << "validation comes before any model work";

    auto diarizer = manager();
    int calls = 0;
    try {
        diarizer->prepare(std::vector<float>{}, [&](std::int64_t, std::int64_t) { ++calls; });
        ADD_FAILURE() << "an empty recording has no speech";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_TRUE(std::holds_alternative<OfflineDiarizationError::NoSpeechDetected>(error.kind()));
    }
    // The empty recording must be turned down before a single progress report is made.
    EXPECT_EQ(calls, 0);
    // Silence only: windows but no speaker, so nothing to cluster.
    EXPECT_THROW(diarizer->process(std::vector<float>(16000 * 12, 0.0f)), OfflineDiarizationError);
}

TEST_F(OfflineManager, AWorkerFailureReachesTheCallerAfterBothStop) {
    auto diarizer = manager();
    diarizer->prepareModels();
    // Set after the models were handed out, so the fakes have to look the hook up when
    // segmentation runs, not when they are created.
    fakes.beforeSegmentation = [] { throw std::runtime_error("segmentation broke"); };
    try {
        diarizer->prepare(threeTurns());
        ADD_FAILURE() << "expected the worker's error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "segmentation broke");
    }

    // A failure after some windows were delivered: the extraction side has
    // work in hand and must still stop.
    std::atomic<int> batches{0};
    // The counter is atomic because the hook runs on a worker. It is also a local captured by
    // reference, so no worker may still be running once `prepare` has thrown and the test returns.
    fakes.beforeSegmentation = [&] {
        if (++batches == 2) throw std::runtime_error("second batch broke");
    };
    // Eighty seconds instead of 36, so that segmentation needs more than one batch and the hook
    // reaches its second call.
    const auto longRecording = OfflineFakeModels::render({{1, 0, 40}, {2, 42, 80}}, 80);
    EXPECT_THROW(diarizer->prepare(longRecording), std::runtime_error);
}

TEST_F(OfflineManager, StopRequestCancelsThePreparation) {
    auto diarizer = manager();
    diarizer->prepareModels();
    std::stop_source stop;
    // Asking for the stop from inside segmentation makes the cancellation land in mid-run each
    // time, without sleeps or timing.
    fakes.beforeSegmentation = [&] { stop.request_stop(); };
    EXPECT_THROW(diarizer->prepare(threeTurns(), {}, stop.get_token()), orvanta::platform::CancellationError);
}

// A 32-bit float WAV, so the fake voices' sample values survive decoding.
void writeFloatWav(const fs::path& path, const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary);
    // Integers are written in the host's byte order, while WAV fields are little-endian, so this
    // helper relies on a little-endian machine.
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 4);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36, plus the samples.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(3);  // IEEE float
    u16(1);
    u32(16000);
    // Bytes per second: 16000 mono samples of 4 bytes, or 64000. It has to agree with the rate,
    // block size and bit depth around it.
    u32(16000 * 4);
    u16(4);
    u16(32);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

std::size_t temporarySampleFiles() {
    std::size_t count = 0;
    std::error_code error;
    // With the error code overload a folder that does not exist yet gives an empty range, so the
    // count is 0 instead of an exception.
    for (const auto& entry : fs::directory_iterator(AudioSourceFactory::temporaryFolder(), error))
        if (entry.path().extension() == ".raw") ++count;
    return count;
}

TEST_F(OfflineManager, AFileRunRemovesItsTemporarySamplesOnEveryRoad) {
    orvanta::testing::TempDir folder;
    auto diarizer = manager();
    // Later counts are compared with this one and not with zero, because the folder may already
    // hold sample files from elsewhere.
    const std::size_t before = temporarySampleFiles();

    writeFloatWav(folder / "voices.wav", threeTurns());
    const auto result = diarizer->process(folder / "voices.wav");
    EXPECT_EQ(result.segments.size(), 3u);
    ASSERT_TRUE(result.timings);
    EXPECT_GT(result.timings->audioLoadingSeconds, 0.0);
    EXPECT_EQ(temporarySampleFiles(), before);

    writeFloatWav(folder / "silence.wav", std::vector<float>(16000 * 5, 0.0f));
    // Silence makes the run fail after the audio was decoded, so the count below covers clean-up
    // on the error path as well.
    EXPECT_THROW(diarizer->process(folder / "silence.wav"), OfflineDiarizationError);
    EXPECT_EQ(temporarySampleFiles(), before);

    EXPECT_ANY_THROW(diarizer->process(folder / "missing.wav"));
}

}  // namespace OfflineDiarizerManagerTests
