/*
 * Checks how the caches of a streaming encoder are created and how updated ones are taken from a
 * model's output. Creation turns three shapes into zero-filled arrays and refuses an unusable
 * shape with invalid_argument before storage is requested. Extraction looks features up by name
 * and leaves a slot empty when the name does not lead to an array.
 */
#include "nimbrel/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace encoderCacheTests {

using nimbrel::EncoderCacheManager;
namespace ml = orvanta::platform::ml;

// Reads through value(), which hands back a number whatever the element type, so one helper serves
// float32 and float16 arrays. An array without elements counts as zero.
bool allZero(const ml::MLMultiArray& array) {
    for (std::int64_t i = 0; i < array.count(); ++i) {
        if (array.value(i) != 0.0) return false;
    }
    return true;
}

TEST(EncoderCacheManager, InitialCachesAreZeroOfTheGivenShapesAndTypes) {
    // The shapes are given in the order channel, time, length. Channel and time differ in their
    // last two dimensions, so swapping them would fail the shape checks.
    const EncoderCacheManager::CacheConfig config{{17, 1, 70, 512}, {17, 1, 512, 8}, {1}};
    const auto caches = EncoderCacheManager::createInitialCaches(config);
    EXPECT_EQ(caches.channel.shape(), config.channelShape);
    EXPECT_EQ(caches.time.shape(), config.timeShape);
    EXPECT_EQ(caches.len.shape(), config.lenShape);
    EXPECT_EQ(caches.channel.dataType(), ml::MLMultiArrayDataType::float32);
    EXPECT_EQ(caches.time.dataType(), ml::MLMultiArrayDataType::float32);
    EXPECT_EQ(caches.len.dataType(), ml::MLMultiArrayDataType::int32);
    EXPECT_TRUE(allZero(caches.channel));
    EXPECT_TRUE(allZero(caches.time));
    EXPECT_EQ(caches.len.count(), 1);
    EXPECT_EQ(caches.len.data<std::int32_t>()[0], 0);

    // Each call gets storage of its own: a recogniser's caches are not another's.
    const auto again = EncoderCacheManager::createInitialCaches(config);
    // The write reaches the storage even though caches is const. The second set was created
    // beforehand, so a shared buffer would now show 3.
    caches.channel.setValue(0, 3.0);
    EXPECT_EQ(again.channel.value(0), 0.0);

    const auto half = EncoderCacheManager::createZeroArray({2, 3}, ml::MLMultiArrayDataType::float16);
    EXPECT_EQ(half.dataType(), ml::MLMultiArrayDataType::float16);
    EXPECT_TRUE(allZero(half));
}

TEST(EncoderCacheManager, RefusesShapesBeforeAllocating) {
    // 2^62 times 4 is 2^64, which wraps to 0 in 64 bits, so an unchecked product would pass for an
    // empty array. The last shape has 285212672 elements, or 1140850688 bytes at four bytes each.
    const std::vector<std::vector<std::int64_t>> bad = {
        {},                                // no dimensions
        {1, -1, 8},                        // negative
        {1 << 16, 1 << 16, 1 << 16},       // far beyond memory
        {std::int64_t{1} << 62, 4},        // the element count overflows
        {16, 1024, 1024, 17},              // just over the ceiling (1 GiB + 64 MiB of floats)
    };
    for (const auto& shape : bad) {
        EXPECT_THROW(EncoderCacheManager::createZeroArray(shape, ml::MLMultiArrayDataType::float32), std::invalid_argument)
            << shape.size() << " dimensions";
    }
    // The ceiling counts bytes, not elements.
    EXPECT_NO_THROW(EncoderCacheManager::createZeroArray({1, 24, 70, 1024}, ml::MLMultiArrayDataType::float32));
    // The first refused cache ends the call.
    EXPECT_THROW(EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, -1, 512, 8}, {1}}), std::invalid_argument);
}

// The channel name is a prefix of the length name, and the time cache is present only under a
// longer name, so a prefix search would return wrong arrays. The values 4 and 7 tell the two
// stored arrays apart.
TEST(EncoderCacheManager, ExtractsEachCacheByItsExactName) {
    ml::MLMultiArray channel({1, 2}, ml::MLMultiArrayDataType::float32);
    channel.setValue(1, 4.0);
    ml::MLMultiArray len({1}, ml::MLMultiArrayDataType::int32);
    len.setValue(0, 7.0);
    ml::MLDictionaryFeatureProvider output;
    output.set("new_cache_last_channel", ml::MLFeatureValue(channel));
    output.set("new_cache_last_channel_len", ml::MLFeatureValue(len));
    output.set("new_cache_last_time_x", ml::MLFeatureValue(channel));
    output.set("not_an_array", ml::MLFeatureValue(std::int64_t{3}));

    auto caches = EncoderCacheManager::extractCachesFromOutput(output, "new_cache_last_channel", "new_cache_last_time",
                                                               "new_cache_last_channel_len");
    ASSERT_TRUE(caches.channel);
    EXPECT_EQ(caches.channel->value(1), 4.0);
    EXPECT_FALSE(caches.time) << "a longer name is not the cache";
    ASSERT_TRUE(caches.len);
    EXPECT_EQ(caches.len->value(0), 7.0);

    // A feature that holds an integer and a name that is merely the start of others both give an
    // empty slot, not an exception.
    caches = EncoderCacheManager::extractCachesFromOutput(output, "not_an_array", "new_cache", "");
    EXPECT_FALSE(caches.channel);
    EXPECT_FALSE(caches.time);
    EXPECT_FALSE(caches.len);
}

}  // namespace encoderCacheTests
