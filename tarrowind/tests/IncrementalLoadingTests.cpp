/*
 * Checks that an audio file is handed out piece by piece, with the producer held back while the
 * consumer still has chunks in hand. A caller pulls chunks with next() and runs each one's
 * completionSignal() to give its slot back. Bad arguments and a missing file throw from the call
 * itself, whereas a decoding failure ends the stream and stays readable through error(). The last
 * test drives the slot counter on its own, with threads blocked on it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TarrowindTestSupport.hpp"
#include "platform/Audio/Wav.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"
#include "tarrowind/Core/Audio/AudioProcessor.hpp"
#include "tarrowind/Core/Audio/IncrementalLoadController.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace incrementalLoadingTests {

namespace {

using namespace tarrowind;
using namespace std::chrono_literals;
using orvanta::testing::TempDir;

// Returns the message of the WhisperError that the call throws, checking its kind on the way. The
// "no error" result matches none of the expected texts, so a call that does not throw shows up as
// a readable mismatch.
std::string loadFailure(const std::function<void()>& call) {
    try {
        call();
    } catch (const WhisperError& e) {
        EXPECT_EQ(e.kind(), WhisperError::Kind::loadAudioFailed);
        return e.message();
    }
    return "no error";
}

// Loud 16 kHz audio with a short pause every `every` seconds.
std::filesystem::path pausedFile(const std::filesystem::path& path, int seconds, int every) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds) * 16000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // With `every` at 7 a period is 112000 samples, and those from 104000 on are zero: half a
        // second of silence.
        const bool pause = (i % (static_cast<std::size_t>(every) * 16000)) >= static_cast<std::size_t>(every) * 16000 - 8000;
        // The sign flips from sample to sample, so the loud stretches contain no zeros that could
        // pass for a pause.
        samples[i] = pause ? 0 : static_cast<std::int16_t>(i % 2 ? 9000 : -9000);
    }
    orvanta::testing::writeFile(path, orvanta::platform::audio::wav16FileImage(samples, 1, 16000));
    return path;
}

TEST(IncrementalLoading, ArgumentsAreCheckedFirst) {
    TempDir dir;
    const auto file = orvanta::testing::makeSine(dir / "a.wav", 16000, 1, 440, 1, 0.3);
    // Infinity and NaN are tried too because a plain `<= 0` comparison would let both through.
    for (double duration : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        EXPECT_EQ(loadFailure([&] { AudioProcessor::loadFileIncrementally(file, SumChannels{}, duration, 0, 480000, nullptr); }),
                  "Incremental chunk duration must be greater than 0");
    }
    EXPECT_EQ(loadFailure([&] { AudioProcessor::loadFileIncrementally(file, SumChannels{}, 10, 0, 480000, nullptr); }),
              "Incremental chunk buffer size must be greater than 0");
    // Duration and buffer size are valid here, which leaves the path as the only reason to fail.
    EXPECT_EQ(loadFailure([&] { AudioProcessor::loadFileIncrementally(dir / "none.wav", SumChannels{}, 10, 1, 480000, nullptr); }),
              "Audio file not found at path: " + (dir / "none.wav").string());
}

TEST(IncrementalLoading, ShortAndEmptyFiles) {
    TempDir dir;
    const auto shortFile = orvanta::testing::makeSine(dir / "short.wav", 44100, 2, 440, 2, 0.3);
    auto stream = AudioProcessor::loadFileIncrementally(shortFile, SumChannels{}, 120, 2, 480000, nullptr);
    auto only = stream->next();
    ASSERT_TRUE(only);
    EXPECT_EQ(only->audioChunk.seekOffsetIndex, 0);
    // Two seconds at any source rate make 32000 samples at 16 kHz; the margin of 2 allows for
    // rounding in the conversion.
    EXPECT_NEAR(static_cast<double>(only->audioChunk.audioSamples.size()), 32000, 2);
    only->completionSignal();
    EXPECT_FALSE(stream->next());
    EXPECT_FALSE(stream->error());

    // A file with no samples counts as a normal end: no chunk and no error.
    orvanta::testing::writeFile(dir / "empty.wav", orvanta::platform::audio::wav16FileImage({}, 1, 16000));
    auto empty = AudioProcessor::loadFileIncrementally(dir / "empty.wav", SumChannels{}, 120, 2, 480000, nullptr);
    EXPECT_FALSE(empty->next());
    EXPECT_FALSE(empty->error());
}

TEST(IncrementalLoading, ChunksFollowEachOtherAcrossReads) {
    TempDir dir;
    const auto file = pausedFile(dir / "long.wav", 100, 7);
    // The 100 s file is read 20 s at a time, and a chunk may hold at most 160000 samples, which is
    // 10 s.
    auto stream = AudioProcessor::loadFileIncrementally(file, SumChannels{}, 20, 2, 160000, nullptr);
    std::int64_t expected = 0;
    int count = 0;
    while (auto chunk = stream->next()) {
        EXPECT_EQ(chunk->audioChunk.seekOffsetIndex, expected) << count;
        EXPECT_LE(chunk->audioChunk.audioSamples.size(), 160000u);
        // The next chunk must start exactly where this one stops, so a gap or an overlap shows up,
        // also where two reads meet.
        expected = chunk->audioChunk.seekOffsetIndex + static_cast<std::int64_t>(chunk->audioChunk.audioSamples.size());
        chunk->completionSignal();
        ++count;
    }
    EXPECT_FALSE(stream->error());
    // 1600000 samples in full chunks of 160000 would make exactly 10, so a higher count means some
    // chunks were cut shorter.
    EXPECT_GT(count, 10);
    // Everything up to the tail that fell inside the last second is handed out.
    EXPECT_GE(expected, 100 * 16000 - 16000);
}

TEST(IncrementalLoading, AtMostTheBufferedChunksAreOutstanding) {
    TempDir dir;
    const auto file = pausedFile(dir / "long.wav", 60, 5);
    auto stream = AudioProcessor::loadFileIncrementally(file, SumChannels{}, 10, 1, 80000, nullptr);
    auto first = stream->next();
    ASSERT_TRUE(first);
    std::atomic<bool> gotSecond{false};
    std::thread reader([&] {
        auto second = stream->next();
        gotSecond = second.has_value();
        if (second) second->completionSignal();
    });
    // Leaves the reader time to receive a second chunk if the limit of 1 were not kept while
    // `first` is unsignalled.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(gotSecond.load());
    first->completionSignal();
    reader.join();
    EXPECT_TRUE(gotSecond.load());
    // Dropping the stream while the producer waits ends it quietly.
    stream.reset();
}

TEST(IncrementalLoading, CancellingEndsWithoutAnError) {
    TempDir dir;
    const auto file = pausedFile(dir / "long.wav", 60, 5);
    auto stream = AudioProcessor::loadFileIncrementally(file, SumChannels{}, 10, 1, 80000, nullptr);
    // The completion signal is not run, so cancelling must work without the consumer having given
    // its slot back.
    ASSERT_TRUE(stream->next());
    std::this_thread::sleep_for(100ms);
    stream->cancel();
    EXPECT_FALSE(stream->next());
    EXPECT_FALSE(stream->error());
}

TEST(IncrementalLoading, UndecodableFilesEndTheStreamWithTheError) {
    TempDir dir;
    orvanta::testing::writeFile(dir / "bad.wav", std::string(4096, 'x'));
    // Has to exist before the stream is made, so that it captures what loading logs.
    tarrowind::testing::CapturedLog log;
    auto stream = AudioProcessor::loadFileIncrementally(dir / "bad.wav", SumChannels{}, 10, 2, 480000, nullptr);
    EXPECT_FALSE(stream->next());
    EXPECT_TRUE(stream->error());
    EXPECT_TRUE(log.containsPrefix("Error loading audio file incrementally: "));
}

TEST(IncrementalLoading, TheControllerHandsOutSlotsInOrder) {
    IncrementalLoadController controller(2);
    controller.requestChunkSlot();
    controller.requestChunkSlot();
    EXPECT_EQ(controller.activeChunks(), 2);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        controller.requestChunkSlot();
        got = true;
    });
    while (controller.waitingProducers() == 0) std::this_thread::yield();
    EXPECT_FALSE(got.load());
    // The freed slot passes to the waiter: the count goes from 2 to 1 and back to 2.
    controller.signalChunkConsumed();
    waiter.join();
    EXPECT_EQ(controller.activeChunks(), 2);
    controller.signalChunkConsumed();
    controller.signalChunkConsumed();
    controller.signalChunkConsumed();  // nothing outstanding: no change
    EXPECT_EQ(controller.activeChunks(), 0);
    controller.requestChunkSlot();
    controller.requestChunkSlot();
    std::thread released([&] { controller.requestChunkSlot(); });
    while (controller.waitingProducers() == 0) std::this_thread::yield();
    // Ends the wait without granting a slot, so the count stays at 2 instead of reaching 3.
    controller.resumeWaitingProducers();
    released.join();
    EXPECT_EQ(controller.activeChunks(), 2);
    controller.requestChunkSlot();  // terminated: returns at once
}

}  // namespace

}  // namespace incrementalLoadingTests
