/*
 * Exercises the bounded stream that `make` returns as a reader half and a continuation half. A
 * producer yields frames into the buffer and finishes, with or without an error, while the reader
 * pulls them with `next()`. The tests pin down delivery order, the wait when the buffer is full,
 * and an end brought about from either side. Counters that another thread writes are atomic and
 * are declared ahead of that thread's owner, so they outlive it.
 */
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace PocketTtsFrameStreamTests {

using namespace nimbrel;
using namespace std::chrono_literals;

PocketTtsAudioFrame frame(int index) {
    PocketTtsAudioFrame f;
    f.samples.assign(4, static_cast<float>(index));
    f.frameIndex = index;
    return f;
}

TEST(PocketTtsFrameStream, DeliversInOrderThenEndsOrFailsAfterTheBufferedFrames) {
    for (const bool failing : {false, true}) {
        auto [stream, continuation] = PocketTtsFrameStream::make(8);
        int terminations = 0;
        continuation.onTermination([&] { ++terminations; });
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(continuation.yield(frame(i)));
        if (failing)
            continuation.finish(std::make_exception_ptr(std::runtime_error("chunk 2 failed")));
        else
            continuation.finish();
        // The handler has run although three frames are still unread: termination marks the end of
        // production, not the moment the buffer is drained.
        EXPECT_EQ(terminations, 1);
        EXPECT_FALSE(continuation.yield(frame(9))) << "nothing is taken after the end";
        continuation.finish();  // a second end changes nothing
        for (int i = 0; i < 3; ++i) EXPECT_EQ(stream.next()->frameIndex, i);
        if (failing) {
            EXPECT_THROW(stream.next(), std::runtime_error);
            EXPECT_THROW(stream.next(), std::runtime_error) << "the error stays";
        } else {
            EXPECT_FALSE(stream.next().has_value());
        }
        EXPECT_EQ(terminations, 1);
    }
}

TEST(PocketTtsFrameStream, AFullBufferHoldsTheProducerUntilTheReaderTakesAFrame) {
    auto [stream, continuation] = PocketTtsFrameStream::make(2);
    std::atomic<int> written = 0;
    // The thread owns its copy of the continuation, and as the last local it is joined before
    // `written` and the stream go away.
    std::jthread producer([&, c = continuation] {
        for (int i = 0; i < 5; ++i) {
            if (!c.yield(frame(i))) return;
            ++written;
        }
        c.finish();
    });
    while (written < 2) std::this_thread::sleep_for(1ms);
    // A producer that ignored the limit of 2 needs time to show itself; checked at once, the count
    // could be 2 merely because the third write had not happened yet.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(written, 2) << "the third frame waits for room";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(stream.next()->frameIndex, i);
    EXPECT_FALSE(stream.next().has_value());
}

TEST(PocketTtsFrameStream, ReleasingTheReaderStopsAndJoinsTheProducer) {
    std::atomic<bool> producerSawStop = false;
    std::atomic<bool> producerReturned = false;
    std::atomic<int> terminations = 0;
    {
        auto [stream, continuation] = PocketTtsFrameStream::make(2);
        continuation.onTermination([&] { ++terminations; });
        stream.attachProducer(std::jthread([&, c = continuation](std::stop_token stop) {
            // A generator checks its stop token between model calls; a blocked
            // yield is woken by the end of the stream.
            for (int i = 0; !stop.stop_requested(); ++i)
                if (!c.yield(frame(i))) break;
            producerSawStop = stop.stop_requested();
            producerReturned = true;
        }));
        // Reading two frames proves the producer is running before the scope ends and the stream
        // is released.
        EXPECT_EQ(stream.next()->frameIndex, 0);
        EXPECT_EQ(stream.next()->frameIndex, 1);
    }
    EXPECT_TRUE(producerReturned) << "release waits for the producer";
    EXPECT_TRUE(producerSawStop);
    EXPECT_EQ(terminations, 1);
}

TEST(PocketTtsFrameStream, AReaderThatStopsWaitingEndsTheStream) {
    auto [stream, continuation] = PocketTtsFrameStream::make(4);
    std::atomic<int> terminations = 0;
    continuation.onTermination([&] { ++terminations; });
    std::stop_source readerStop;
    // The delay lets the reader block on the empty stream first, so the stop has to wake a waiting
    // `next`.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(10ms);
        readerStop.request_stop();
    });
    EXPECT_FALSE(stream.next(readerStop.get_token()).has_value());
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(continuation.isTerminated());
    EXPECT_FALSE(continuation.yield(frame(0)));
    EXPECT_FALSE(stream.next().has_value());

    // A handler set after the end runs at once.
    int late = 0;
    continuation.onTermination([&] { ++late; });
    EXPECT_EQ(late, 1);
}

}  // namespace PocketTtsFrameStreamTests
