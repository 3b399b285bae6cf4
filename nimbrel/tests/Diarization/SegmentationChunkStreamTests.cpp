/*
 * Checks a queue through which a producer passes segmentation chunks to a consumer. The producer
 * calls yield, whose result tells it whether the chunk was taken, and closes with finish; the
 * consumer calls next until it gets nothing, an error or a cancellation. The consumer can also
 * leave early through terminate, which discards what is buffered. A completed output can be
 * replayed through the same interface with fromOutput.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <thread>

#include "nimbrel/Diarizer/Offline/Core/SegmentationChunkStream.hpp"
#include "platform/Foundation/Cancellation.hpp"

namespace SegmentationChunkStreamTests {

using namespace nimbrel;

SegmentationChunk chunk(std::int64_t index) {
    SegmentationChunk c;
    c.chunkIndex = index;
    c.speakerWeights = {{1.0f}};
    return c;
}

TEST(SegmentationChunkStream, HandsOutDeliveredChunksBeforeTheProducersError) {
    SegmentationChunkStream stream;
    EXPECT_TRUE(stream.yield(chunk(0)));
    EXPECT_TRUE(stream.yield(chunk(1)));
    stream.finish(std::make_exception_ptr(std::runtime_error("segmentation failed")));
    stream.finish();  // only the first end counts
    EXPECT_FALSE(stream.yield(chunk(2))) << "nothing is taken after the end";
    EXPECT_EQ(stream.next()->chunkIndex, 0);
    EXPECT_EQ(stream.next()->chunkIndex, 1);
    EXPECT_THROW(stream.next(), std::runtime_error);
}

TEST(SegmentationChunkStream, AConsumerThatLeavesIsReportedToTheProducer) {
    SegmentationChunkStream stream;
    EXPECT_TRUE(stream.yield(chunk(0)));
    stream.terminate();
    EXPECT_FALSE(stream.yield(chunk(1)));
    EXPECT_FALSE(stream.next()) << "buffered chunks are dropped";
}

TEST(SegmentationChunkStream, AWaitingConsumerWakesForChunksTheEndAndStops) {
    SegmentationChunkStream stream;
    // The consumer may find the queue empty between two yields, so next has to wait there and
    // return nothing only once finish has been called.
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i) stream.yield(chunk(i));
        stream.finish();
    });
    int taken = 0;
    while (auto c = stream.next()) EXPECT_EQ(c->chunkIndex, taken++);
    producer.join();
    EXPECT_EQ(taken, 100);

    SegmentationChunkStream idle;
    std::stop_source stop;
    // The stop may arrive before next begins to wait or during the wait; both orders must end in
    // the error.
    std::thread stopper([&] { stop.request_stop(); });
    EXPECT_THROW(idle.next(stop.get_token()), orvanta::platform::CancellationError);
    stopper.join();
}

TEST(SegmentationChunkStream, AFinishedSegmentationBecomesAStream) {
    SegmentationOutput output;
    output.numChunks = 4;
    output.frameDuration = 0.5;
    // Emptiness decides, not the value: window 1 has no frames and is skipped, while window 2
    // holds a zero weight and stays. With two offsets given, window 2 gets 2 x 10.0 = 20.0.
    output.speakerWeights = {{{1.0f}}, {}, {{0.0f}}, {{1.0f}}};
    output.logProbs = {{{-0.1f}}};
    output.chunkOffsets = {0.0, 2.0};
    const auto stream = SegmentationChunkStream::fromOutput(output, 10.0);
    const auto first = stream->next();
    EXPECT_EQ(first->chunkIndex, 0);
    EXPECT_EQ(first->logProbs.size(), 1u);
    const auto third = stream->next();
    EXPECT_EQ(third->chunkIndex, 2) << "a window without weights is left out";
    EXPECT_EQ(third->chunkOffsetSeconds, 20.0) << "a missing offset is the window's index times its length";
    EXPECT_TRUE(third->logProbs.empty());
    EXPECT_EQ(third->frameDuration, 0.5);
    EXPECT_EQ(stream->next()->chunkIndex, 3);
    EXPECT_FALSE(stream->next());
}

}  // namespace SegmentationChunkStreamTests
