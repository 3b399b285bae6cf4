/*
 * Tests a buffer that takes audio in pieces of varying size and hands it out as timed chunks,
 * either to a bound callback during a write or to a reader that asks. The tests cover the startup
 * strategies, fixed and most-recent chunking, writes placed by timestamp, callbacks that throw or
 * unbind, conversion of platform buffers, and concurrent writers. Most of them use numbered
 * samples, so the first value of a chunk shows where in the stream it was taken.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>

#include "nimbrel/Shared/AudioStream.hpp"
#include "platform/Audio/Samples.hpp"

namespace audioStreamTests {

namespace {

using namespace nimbrel;
using Chunking = AudioStreamChunkingStrategy;
using Startup = AudioStreamStartupStrategy;

// Counts up from 1, so sample number i holds i + 1 and silence, which is 0, stands out. Floats
// hold whole numbers exactly up to 2^24, far above the lengths used here.
std::vector<float> ramp(std::size_t n, float from = 1) {
    std::vector<float> out(n);
    std::iota(out.begin(), out.end(), from);
    return out;
}

TEST(AudioStream, SizesAndConstructionErrors) {
    // Without a skip the stream moves on by a whole chunk, so the overlap is zero.
    AudioStream stream(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    EXPECT_EQ(stream.chunkSize(), 16000);
    EXPECT_EQ(stream.skipSize(), 16000);
    EXPECT_EQ(stream.overlapSize(), 0);
    EXPECT_EQ(stream.chunkOverlap(), 0.0);
    // The capacity is 32000: of 40000 unread samples the oldest 8000 go and the timeline follows.
    stream.write(ramp(40000));
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->first.front(), 8001.0f);
    // The 8000 dropped samples count as time passed: 8000 / 16000 = 0.5 s.
    EXPECT_DOUBLE_EQ(chunk->second, 0.5);

    struct Case {
        double duration;
        std::optional<double> skip, capacity;
        AudioStreamError::Kind kind;
    };
    // 0.00002 s at 16 kHz is 0.32 of a sample, too short for either a chunk or a skip. The other
    // two cases have a skip longer than the chunk, and a capacity that cannot hold one chunk.
    for (const Case& c : {Case{0.00002, std::nullopt, std::nullopt, AudioStreamError::Kind::invalidChunkDuration},
                          Case{1.0, 1.5, std::nullopt, AudioStreamError::Kind::invalidChunkSkip},
                          Case{1.0, 0.00002, std::nullopt, AudioStreamError::Kind::invalidChunkSkip},
                          Case{1.0, 0.5, 0.9, AudioStreamError::Kind::bufferTooSmall}}) {
        try {
            AudioStream s(c.duration, c.skip, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, c.capacity);
            ADD_FAILURE() << "made";
        } catch (const AudioStreamError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
        }
    }
}

// The stream behaves as if 12000 zeros came before the first sample, so one skip of 4000 samples
// completes a 16000-sample chunk. Its start therefore lies before time zero, at -12000 / 16000 =
// -0.75 s.
TEST(AudioStream, StartingSilentGivesAFirstChunkAfterOneSkip) {
    for (auto chunking : {Chunking::useFixedSkip, Chunking::useMostRecent}) {
        AudioStream stream(1.0, 0.25, 0, chunking, Startup::startSilent, 16000);
        // One sample short of the skip, to pin the exact threshold.
        stream.write(ramp(3999));
        EXPECT_FALSE(stream.hasNewChunk());
        stream.write(ramp(1, 4000));
        EXPECT_TRUE(stream.hasNewChunk());
        const auto chunk = stream.readChunkIfAvailable();
        ASSERT_TRUE(chunk);
        ASSERT_EQ(chunk->first.size(), 16000u);
        EXPECT_EQ(std::count(chunk->first.begin(), chunk->first.begin() + 12000, 0.0f), 12000);
        EXPECT_EQ(chunk->first[12000], 1.0f);
        EXPECT_EQ(chunk->first.back(), 4000.0f);
        EXPECT_DOUBLE_EQ(chunk->second, -0.75);
    }
}

TEST(AudioStream, FixedHopsAndRampUp) {
    std::vector<std::pair<std::vector<float>, double>> chunks;
    AudioStream stream(1.0, 0.5, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    stream.bind([&](const std::vector<float>& c, double t) { chunks.emplace_back(c, t); });
    const auto samples = ramp(48000);
    // Blocks of 3000 do not divide the 8000-sample hop, so chunk borders fall inside writes.
    for (std::size_t at = 0; at < samples.size(); at += 3000)
        stream.write(std::span(samples).subspan(at, std::min<std::size_t>(3000, samples.size() - at)));
    // 48000 samples hold 1 + (48000 - 16000) / 8000 = 5 full chunks.
    ASSERT_EQ(chunks.size(), 5u);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_DOUBLE_EQ(chunks[i].second, 0.5 * static_cast<double>(i));
        EXPECT_EQ(chunks[i].first.size(), 16000u);
        EXPECT_EQ(chunks[i].first.front(), static_cast<float>(8000 * i + 1));
    }

    chunks.clear();
    // The first chunks grow by one skip each until they reach full size, and only then does the
    // window slide. So the first four share the start time 2.0, and the fifth begins one skip
    // later at 2.25.
    AudioStream ramping(1.0, 0.25, 2.0, Chunking::useFixedSkip, Startup::rampUpChunkSize, 16000);
    ramping.bind([&](const std::vector<float>& c, double t) { chunks.emplace_back(c, t); });
    const auto more = ramp(28000);
    for (std::size_t at = 0; at < more.size(); at += 1000) ramping.write(std::span(more).subspan(at, 1000));
    std::vector<std::size_t> sizes;
    for (const auto& c : chunks) sizes.push_back(c.first.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4000, 8000, 12000, 16000, 16000, 16000, 16000}));
    for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(chunks[i].second, 2.0);
    EXPECT_DOUBLE_EQ(chunks[4].second, 2.25);
    EXPECT_DOUBLE_EQ(chunks[6].second, 2.75);
}

// A reader that falls behind gets the newest 8000 samples instead of the oldest: of 25000 written,
// those numbered 17001 to 25000, starting at 17000 / 16000 s. The read leaves 4000 samples of
// overlap, so another 4000 complete the next chunk, which starts at 21001.
TEST(AudioStream, MostRecentChunksFollowASlowReader) {
    AudioStream stream(0.5, 0.25, 0, Chunking::useMostRecent, Startup::waitForFullChunk, 16000);
    stream.write(ramp(20000));
    stream.write(ramp(5000, 20001));
    const auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->first.size(), 8000u);
    EXPECT_EQ(chunk->first.back(), 25000.0f);
    EXPECT_EQ(chunk->first.front(), 17001.0f);
    EXPECT_DOUBLE_EQ(chunk->second, 17000.0 / 16000.0);
    EXPECT_FALSE(stream.readChunkIfAvailable()) << "only the overlap stays";
    stream.write(ramp(4000, 25001));
    EXPECT_EQ(stream.readChunkIfAvailable()->first.front(), 21001.0f);
}

TEST(AudioStream, TimedWritesPadGapsAndOverwriteOverlaps) {
    // The time given to a write is that of the block's end, not its start. The first block of 1000
    // samples therefore ends at 1000 / 16000 and leaves no gap.
    AudioStream stream(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    stream.write(std::vector<float>(1000, 1.0f), 1000.0 / 16000);
    // Ends 0.1 s after the current end plus its own length: 1600 zeros first.
    stream.write(std::vector<float>(1000, 2.0f), (1000 + 1600 + 1000) / 16000.0);
    // Ends where the buffer ends: overwrites the latest 500 samples.
    stream.write(std::vector<float>(500, 3.0f), (1000 + 1600 + 1000) / 16000.0);
    // Brings the buffer to exactly one chunk of 16000. This works only if the overwriting block
    // did not lengthen it beyond 3600.
    stream.write(std::vector<float>(16000 - 3600, 4.0f));
    const auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    const auto& c = chunk->first;
    EXPECT_EQ(c[999], 1.0f);
    EXPECT_EQ(std::count(c.begin() + 1000, c.begin() + 2600, 0.0f), 1600);
    EXPECT_EQ(c[2600], 2.0f);
    EXPECT_EQ(c[3099], 2.0f);
    EXPECT_EQ(c[3100], 3.0f);
    EXPECT_EQ(c[3599], 3.0f);
    EXPECT_EQ(c[3600], 4.0f);
    EXPECT_DOUBLE_EQ(chunk->second, 0.0);
    // An infinite time has no sample position and must be refused, not converted to an integer.
    EXPECT_THROW(stream.write(std::vector<float>(1, 0.0f), std::numeric_limits<double>::infinity()), std::invalid_argument);
}

TEST(AudioStream, CallbacksAndConversion) {
    AudioStream stream(0.25, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    int calls = 0;
    stream.bind([&](const std::vector<float>&, double) { ++calls; });
    // An empty write must not reach the callback.
    stream.write(std::span<const float>());
    EXPECT_EQ(calls, 0);
    // A failing callback stops the write; the other chunks wait.
    stream.bind([&](const std::vector<float>&, double) {
        ++calls;
        throw std::runtime_error("consumer failed");
    });
    // The exception passes through write to its caller, after the one chunk that was handed over.
    EXPECT_THROW(stream.write(ramp(12000)), std::runtime_error);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(stream.hasNewChunk());
    // Unbinding from inside the callback stops delivery.
    stream.bind([&](const std::vector<float>&, double) {
        // The callback calls back into the stream, so the stream must not hold a non-recursive
        // lock that unbind also needs while it delivers.
        ++calls;
        stream.unbind();
    });
    stream.write(ramp(4000));
    // Several chunks are waiting, yet the count rises by one, so delivery has to look at the
    // binding again after each chunk.
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(stream.readChunkIfAvailable()) << "the second chunk was left for a reader";

    // Platform buffers are converted to the stream's rate first.
    std::vector<std::vector<double>> collected;
    AudioStream converted(0.1, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    // The template argument selects the container handed to the callback; here the float samples
    // arrive as doubles.
    converted.bind<std::vector<double>>([&](const std::vector<double>& c, double) { collected.push_back(c); });
    auto buffer = PcmBuffer::make(PcmFormat::standard(48000, 2), 9600);
    buffer->setFrameLength(9600);
    // Both channels carry the same level, so averaging them to mono keeps 0.25.
    orvanta::platform::audio::writeChannel(*buffer, 0, 0, std::vector<float>(9600, 0.25f));
    orvanta::platform::audio::writeChannel(*buffer, 1, 0, std::vector<float>(9600, 0.25f));
    converted.write(*buffer);
    EXPECT_EQ(collected.size(), 2u) << "0.2 s at 16 kHz";
    ASSERT_EQ(collected[0].size(), 1600u);
    // Sample 800 lies in the middle of the second chunk, away from the edges, where a resampler
    // may ring.
    EXPECT_NEAR(collected[1][800], 0.25, 1e-3);
    converted.unbind();
    converted.write(std::vector<float>(1600, 0.5f));
    const auto body = converted.withChunkIfAvailable<double>([](const std::vector<float>& c, double t) { return c[0] + t; });
    ASSERT_TRUE(body);
    // Two chunks of 0.1 s have already gone out, so this one starts at 0.2 s: 0.5 + 0.2.
    EXPECT_NEAR(*body, 0.5 + 0.2, 1e-9);
}

TEST(AudioStream, WritersOnSeveralThreads) {
    // The 10 s capacity is 160000 samples, exactly what the four writers produce together, so
    // nothing can be dropped even if delivery lags.
    AudioStream stream(0.01, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 10.0);
    // Atomic because the callback may run on whichever thread is writing.
    std::atomic<long long> delivered{0};
    stream.bind([&](const std::vector<float>& c, double) { delivered += static_cast<long long>(c.size()); });
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&] {
            // Blocks of 100 do not fill a chunk of 160, so chunks join samples from several
            // writes. The total is exactly 1000 chunks, which is why nothing may be left at the
            // end.
            const std::vector<float> block(100, 0.5f);
            for (int i = 0; i < 400; ++i) stream.write(block);
        });
    for (auto& t : writers) t.join();
    EXPECT_EQ(delivered.load(), 4 * 400 * 100);
    EXPECT_FALSE(stream.hasNewChunk());
}

}  // namespace

}  // namespace audioStreamTests
