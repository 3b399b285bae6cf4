#include "nimbrel/ASR/Parakeet/AudioBuffer.hpp"

#include <gtest/gtest.h>

namespace audioBufferTests {

using nimbrel::AudioBuffer;

TEST(AudioBuffer, ChunksAcrossTheWrapAndOverflow) {
    AudioBuffer buffer(5);
    buffer.append({1, 2, 3, 4});
    EXPECT_FLOAT_EQ(buffer.utilization(), 0.8f);
    EXPECT_EQ(buffer.getChunk(3), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(buffer.getChunk(2), std::nullopt);
    // Writes wrap past the end of the storage and read back in order.
    buffer.append({5, 6, 7, 8});
    EXPECT_EQ(buffer.peekAvailable(), (std::vector<float>{4, 5, 6, 7, 8}));
    // Full: nothing of a chunk that does not fit is stored.
    EXPECT_THROW(buffer.append({9}), nimbrel::AudioBufferError);
    EXPECT_EQ(buffer.availableSamples(), 5);
    EXPECT_EQ(buffer.getChunk(4), (std::vector<float>{4, 5, 6, 7}));
    EXPECT_EQ(buffer.getChunkWithPartial(3, false), std::nullopt);
    EXPECT_EQ(buffer.getChunkWithPartial(3, true), (std::vector<float>{8}));
    EXPECT_EQ(buffer.getChunkWithPartial(3, true), std::nullopt);
    EXPECT_EQ(buffer.getChunk(0), std::nullopt);
    buffer.append({1});
    buffer.clear();
    EXPECT_EQ(buffer.availableSamples(), 0);
    EXPECT_FLOAT_EQ(buffer.utilization(), 0.0f);
}

}  // namespace audioBufferTests
