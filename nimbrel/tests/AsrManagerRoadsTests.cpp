/*
 * Runs the recogniser's manager over its different ways in: samples in memory, an audio buffer,
 * and files that are either converted in memory or streamed through a temporary file. A small test
 * model bundle turns specially coded audio into known tokens, so results can be checked exactly.
 * The tests also follow what surrounds a job: the shared array cache filled at construction, the
 * progress stream that opens before a job and closes with it, and the temporary file that must be
 * gone after success, failure or cancellation.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "nimbrel/Shared/AudioSampleSource.hpp"
#include "nimbrel/Shared/MLArrayCache.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/ParakeetTestSupport.hpp"
#include "platform/Audio/Wav.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

namespace asrManagerRoadsTests {

namespace {

using nimbrel::ASRConfig;
using nimbrel::ASRError;
using nimbrel::AsrManager;
using nimbrel::TdtDecoderState;
using nimbrel::testing::FrameCode;
namespace fs = std::filesystem;

// Loads a test bundle that knows two pieces: id 5 is "hel" with the word-start mark U+2581, id 6
// is "lo". In that order they read "hello".
nimbrel::AsrModels roadModels() {
    return nimbrel::AsrModels::loadLocal(nimbrel::testing::parakeetBundle({"pieces=5:\u2581hel,6:lo"}), nimbrel::AsrModelVersion::v3);
}

// Every value a finished or failed session gave, and its error text, if any.
struct Drained {
    std::vector<double> values;
    std::string error;
};
// An empty value from next() ends the loop normally. A failed job makes next() throw, and the
// values read before that are kept beside the error text.
Drained drainProgress(nimbrel::ProgressStream stream) {
    Drained drained;
    try {
        while (auto value = stream.next()) drained.values.push_back(*value);
    } catch (const std::exception& error) {
        drained.error = error.what();
    }
    return drained;
}

// A 16-bit WAV of a quiet tone.
fs::path toneFile(const fs::path& folder, std::size_t frames, std::uint32_t rate = 16000) {
    std::vector<std::int16_t> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = static_cast<std::int16_t>(3000.0 * std::sin(2.0 * 3.141592653589793 * 220.0 * static_cast<double>(i) / rate));
    // The name holds the frame count but not the rate, so two files of equal length in one folder
    // would overwrite each other.
    const fs::path file = folder / ("tone-" + std::to_string(frames) + ".wav");
    orvanta::testing::writeFile(file, orvanta::platform::audio::wav16FileImage(samples, 1, rate));
    return file;
}

// Counts whatever lies in the shared temporary folder, so a file left there by anything else would
// fail the zero checks below.
std::size_t temporaryAudioFiles() {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(nimbrel::AudioSourceFactory::temporaryFolder())) count += entry.is_regular_file() ? 1 : 0;
    return count;
}

}  // namespace

TEST(AsrManagerRoads, ConstructionPrewarmsTheSharedArrays) {
    // The cache is shared by the whole process. Clearing it first means the counts below come from
    // this one constructor.
    nimbrel::sharedMLArrayCache().clear();
    AsrManager manager;
    using orvanta::platform::ml::MLMultiArrayDataType;
    EXPECT_EQ(nimbrel::sharedMLArrayCache().cachedCount({1, 240000}, MLMultiArrayDataType::float32), 5u);
    EXPECT_EQ(nimbrel::sharedMLArrayCache().cachedCount({1}, MLMultiArrayDataType::int32), 5u);
    EXPECT_EQ(nimbrel::sharedMLArrayCache().cachedCount({2, 1, 640}, MLMultiArrayDataType::float32), 5u);
}

TEST(AsrManagerRoads, LongJobsReportProgressOnTheirOwnStream) {
    AsrManager manager(ASRConfig::defaultConfig(), roadModels());
    auto state = TdtDecoderState::make(2);
    // The stream is fetched before any job runs, so that the job reports into this session.
    const auto before = manager.transcriptionProgressStream();
    EXPECT_EQ(manager.transcriptionProgressStream(), before) << "one open session at a time";

    // One whole window of silence (the model reports one valid frame more
    // than its output holds); no session is finished.
    EXPECT_EQ(manager.transcribe(std::vector<float>(240000, 0.0f), state).text, "");
    EXPECT_EQ(manager.transcriptionProgressStream(), before);

    (void)manager.transcribe(std::vector<float>(480000, 0.0f), state);
    // The job of 480000 samples, twice the single window above, has finished the session, so the
    // stream has an end to drain to.
    const auto finished = drainProgress(before);
    // Start, end and at least one value between them.
    ASSERT_GE(finished.values.size(), 3u);
    EXPECT_EQ(finished.values.front(), 0.0);
    EXPECT_EQ(finished.values.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(finished.values.begin(), finished.values.end()));
    for (double value : finished.values) EXPECT_TRUE(value >= 0.0 && value <= 1.0) << value;
    EXPECT_EQ(finished.error, "");

    // The next job gets a new stream, which ends with the job's error.
    const auto next = manager.transcriptionProgressStream();
    EXPECT_FALSE(next == before);
    std::stop_source stop;
    // Stop is requested before the job starts. The session still opens with 0.0 and then ends with
    // the cancellation as its error.
    stop.request_stop();
    EXPECT_THROW(manager.transcribe(std::vector<float>(480000, 0.0f), state, std::nullopt, stop.get_token()),
                 orvanta::platform::CancellationError);
    const auto failed = drainProgress(next);
    ASSERT_FALSE(failed.values.empty());
    EXPECT_EQ(failed.values.front(), 0.0);
    EXPECT_NE(failed.error, "");
}

TEST(AsrManagerRoads, BufferFormConvertsFirst) {
    AsrManager manager(ASRConfig::defaultConfig(), roadModels());
    std::vector<FrameCode> frames(10, FrameCode{});
    // Frames 1 and 3 carry ids 5 and 6, which decode to "hello" if the coded samples survive the
    // conversion.
    frames[1] = {5, 1, 0.75f};
    frames[3] = {6, 1, 0.5f};
    const auto samples = nimbrel::testing::codedAudio(frames);
    auto buffer = orvanta::platform::audio::PcmBuffer::make(orvanta::platform::audio::PcmFormat::standard(16000, 1), static_cast<std::uint32_t>(samples.size()));
    std::memcpy(buffer->floatChannelData(0), samples.data(), samples.size() * sizeof(float));
    // Copying into the channel does not tell the buffer how much of it is filled, so the length is
    // set separately.
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    auto state = TdtDecoderState::make(2);
    EXPECT_EQ(manager.transcribe(*buffer, state).text, "hello");
}

// The long file's 320000 samples lie above the threshold of 300000 and take the disk-backed road.
// The short file's 4000 frames at 8 kHz become 4000 * 2 = 8000 samples and stay below it. The
// captured log line shows which road was taken.
TEST(AsrManagerRoads, LongFilesGoThroughATemporaryFileThatIsAlwaysRemoved) {
    auto log = std::make_shared<nimbrel::testsupport::CapturedLog>();
    nimbrel::AppLogger::setSystemLog(log);
    orvanta::testing::TempDir dir;
    const fs::path longFile = toneFile(dir.path(), 320000);
    const fs::path shortFile = toneFile(dir.path(), 4000, 8000);  // 8000 samples at 16 kHz

    auto config = ASRConfig::defaultConfig();
    config.streamingThreshold = 300000;
    AsrManager streaming(config, roadModels());
    auto state = TdtDecoderState::make(2);
    const auto streamed = streaming.transcribe(longFile, state);
    EXPECT_EQ(log->count("Streaming audio total samples=320000"), 1u);
    EXPECT_EQ(temporaryAudioFiles(), 0u);
    EXPECT_EQ(state.lastToken, std::nullopt) << "the disk-backed road leaves the decoder state alone";
    // 320000 samples / 16000 per second = 20 seconds.
    EXPECT_NEAR(streamed.duration, 20.0, 1e-9);

    // Streaming off (or the estimate not above the threshold): converted in memory, same result.
    config.streamingEnabled = false;
    AsrManager inMemory(config, roadModels());
    const auto whole = inMemory.transcribe(longFile, state);
    // The road taken must not show in the result: text and token timings are equal.
    EXPECT_EQ(whole.text, streamed.text);
    EXPECT_EQ(whole.tokenTimings, streamed.tokenTimings);
    (void)streaming.transcribe(shortFile, state);
    // Still one, from the first job: neither the manager with streaming off nor the short file
    // logged a streamed job.
    EXPECT_EQ(log->count("Streaming audio total samples="), 1u);

    // Failures remove the file too: too little audio, a cancelled job, a manager without models.
    EXPECT_THROW(streaming.transcribeDiskBacked(toneFile(dir.path(), 4799), state), ASRError);
    // 4799 samples, just under 0.3 seconds, are refused. The folder is counted after this failure
    // and again after the cancellation, so a leftover can be traced to its cause.
    EXPECT_EQ(temporaryAudioFiles(), 0u);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(streaming.transcribeDiskBacked(longFile, state, std::nullopt, stop.get_token()), orvanta::platform::CancellationError);
    EXPECT_EQ(temporaryAudioFiles(), 0u);
    // This manager has no models from here on, so the checks that need them come before.
    streaming.cleanup();
    EXPECT_THROW(streaming.transcribeDiskBacked(longFile, state), ASRError);
    EXPECT_THROW(streaming.transcribe(dir / "missing.wav", state), std::exception);
    // The system log is a static setting, so the captured log is detached before later tests run.
    nimbrel::AppLogger::setSystemLog(nullptr);
}

}  // namespace asrManagerRoadsTests
