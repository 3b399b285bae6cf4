/*
 * Checks that arrays laid out for the Neural Engine can be padded, viewed, pooled, copied and
 * handed on without losing or duplicating data. In a padded array the logical index and the raw
 * storage position differ, so elements are read through value(i) and raw slots through data().
 * Comparing data pointers is how sharing is told from copying, both for pooled buffers and for
 * chained features. The utility functions report failures as ANEMemoryError and the optimizer as
 * DiarizerError, and the tests hold them to that.
 */
#include "nimbrel/Diarizer/DiarizerError.hpp"
#include "nimbrel/Shared/ANEMemoryOptimizer.hpp"
#include "nimbrel/Shared/ANEMemoryUtils.hpp"
#include "nimbrel/Shared/ZeroCopyFeatureProvider.hpp"

#include "platform/ML/MLModel.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace aNEMemoryTests {

using namespace nimbrel;
using orvanta::platform::ml::MLDictionaryFeatureProvider;
using orvanta::platform::signal::Float16;
using Shape = std::vector<std::int64_t>;

// The last dimension is rounded up to a multiple of 16 elements and the storage to a multiple of
// 64 bytes. For {1, 512, 100} the 100 becomes 112, the outer stride is 512 * 112 = 57344, and at 4
// bytes each that is 229376. A one-dimensional shape keeps stride 1 and pads only its storage: 40
// half floats are 80 bytes, stored in 128.
TEST(ANEMemoryUtils, PaddedStridesAndStorageSizes) {
    struct Case {
        Shape shape;
        MLMultiArrayDataType type;
        Shape strides;
        std::size_t bytes;
    };
    for (const auto& c : {Case{{3}, MLMultiArrayDataType::float32, {1}, 64}, Case{{2, 16}, MLMultiArrayDataType::float32, {16, 1}, 128},
                          Case{{2, 17}, MLMultiArrayDataType::float32, {32, 1}, 256},
                          Case{{1, 512, 100}, MLMultiArrayDataType::float32, {57344, 112, 1}, 229376}, Case{{}, MLMultiArrayDataType::float32, {}, 64},
                          Case{{40}, MLMultiArrayDataType::float16, {1}, 128}}) {
        EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(c.shape), c.strides);
        // The empty shape has no strides but still takes one 64-byte block, not zero bytes.
        EXPECT_EQ(ANEMemoryUtils::alignedStorageSize(c.shape, c.type), c.bytes);
        auto array = ANEMemoryUtils::createAlignedArray(c.shape, c.type, true);
        EXPECT_EQ(array.strides(), c.strides);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.dataPointer()) % 64, 0u);
    }
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::float16), 2u);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::float64), 8u);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::int32), 4u);
}

// A view is accepted when its furthest element lies inside the source. With shape {2, 3} and
// strides {1, 12} that element is at 1 * 1 + 2 * 12 = 25, one past the last index 24, although
// stride 0 times dimension 0 is just 2.
TEST(ANEMemoryUtils, ViewsStayInsideTheirSource) {
    MLMultiArray source({25}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 25; ++i) source.setValue(i, i);
    try {
        // 10 + 20 = 30 elements would be needed and the source has 25. The try block is used
        // instead of EXPECT_THROW so that the error's kind can be checked.
        ANEMemoryUtils::createZeroCopyView(source, 10, {20});
        ADD_FAILURE();
    } catch (const ANEMemoryError& e) {
        EXPECT_EQ(e.kind(), ANEMemoryError::Case::invalidShape);
    }
    // 5 + 20 = 25 ends exactly at the source's end, the largest view that fits at this offset.
    auto view = ANEMemoryUtils::createZeroCopyView(source, 5, {20});
    EXPECT_EQ(view.value(0), 5);
    view.setValue(1, 99);
    EXPECT_EQ(source.value(6), 99) << "a view shares the storage";
    EXPECT_THROW(ANEMemoryUtils::createZeroCopyView(source, -1, {4}), ANEMemoryError);
    // Two dimensions with a single stride do not match.
    EXPECT_THROW(ANEMemoryUtils::createZeroCopyView(source, 0, {2, 2}, Shape{2}), ANEMemoryError);
    // Strides that spread wider than rows reach further than stride 0 x dimension 0.
    EXPECT_THROW(ANEMemoryUtils::createZeroCopyView(source, 0, {2, 3}, Shape{1, 12}), ANEMemoryError);

    ANEMemoryOptimizer optimizer;
    // Offset 32 is the start of the second padded row. 32 + 17 = 49 is past the 34 logical
    // elements, so the bound has to count the padding: two rows of 32 give 64 slots.
    auto padded = optimizer.createZeroCopyView(ANEMemoryUtils::createAlignedArray({2, 17}, MLMultiArrayDataType::float32, true), {17}, 32);
    EXPECT_EQ(padded.shape(), Shape{17});
    try {
        optimizer.createZeroCopyView(source, {20}, 10);
        ADD_FAILURE();
    } catch (const DiarizerError& e) {
        EXPECT_STREQ(e.what(), "Array bounds exceeded for zero-copy view.");
    }
}

TEST(ANEMemoryUtils, StrideAwareCopyAndHalfConversionFollowStrides) {
    MLMultiArray dense({2, 17}, MLMultiArrayDataType::float32);
    // Halves up to 33.5 are exact in both float and half precision, so later comparisons need no
    // tolerance.
    for (int i = 0; i < 34; ++i) dense.setValue(i, i + 0.5);
    auto padded = ANEMemoryUtils::createAlignedArray({2, 17}, MLMultiArrayDataType::float32, true);
    ANEMemoryUtils::strideAwareCopy(dense, padded);
    for (int i = 0; i < 34; ++i) EXPECT_EQ(padded.value(i), i + 0.5);
    // Row 0 fills raw slots 0 to 16, so slot 17 is its first padding slot. A plain block copy of
    // the 34 values would have put 17.5 there.
    EXPECT_EQ(padded.data<float>()[17], 0.0f) << "padding untouched";
    MLMultiArray back({2, 17}, MLMultiArrayDataType::float32);
    ANEMemoryUtils::strideAwareCopy(padded, back);
    for (int i = 0; i < 34; ++i) EXPECT_EQ(back.value(i), i + 0.5);

    // Shape and element type must both match; the copy neither reshapes nor converts.
    EXPECT_THROW(ANEMemoryUtils::strideAwareCopy(dense, MLMultiArray({2, 16}, MLMultiArrayDataType::float32)), ANEMemoryError);
    EXPECT_THROW(ANEMemoryUtils::strideAwareCopy(dense, MLMultiArray({2, 17}, MLMultiArrayDataType::float16)), ANEMemoryError);

    // A dense and a padded source must give the same result, since the conversion walks the source
    // by its strides and pads the output anew.
    for (const auto* source : {&dense, &padded}) {
        auto half = ANEMemoryUtils::convertToFloat16(*source);
        EXPECT_EQ(half.dataType(), MLMultiArrayDataType::float16);
        EXPECT_EQ(half.strides(), (Shape{32, 1}));
        for (int i = 0; i < 34; ++i) EXPECT_EQ(half.value(i), i + 0.5);
    }
    try {
        ANEMemoryUtils::convertToFloat16(MLMultiArray({4}, MLMultiArrayDataType::int32));
        ADD_FAILURE();
    } catch (const ANEMemoryError& e) {
        EXPECT_EQ(e.kind(), ANEMemoryError::Case::unsupportedDataType);
    }
}

// A repeated request with the same name, shape and type returns the same storage with its old
// contents, so a caller must overwrite whatever it relies on. A new shape under the same name gets
// a separate array.
TEST(ANEMemoryOptimizer, PoolsOneArrayPerKey) {
    ANEMemoryOptimizer optimizer;
    auto first = optimizer.getPooledBuffer("vad_audio_input", {1, 4160}, MLMultiArrayDataType::float32);
    first.setValue(3, 7);
    auto again = optimizer.getPooledBuffer("vad_audio_input", {1, 4160}, MLMultiArrayDataType::float32);
    EXPECT_EQ(again.dataPointer(), first.dataPointer());
    EXPECT_EQ(again.value(3), 7) << "pooled arrays are not cleared";
    auto reshaped = optimizer.getPooledBuffer("vad_audio_input", {1, 128}, MLMultiArrayDataType::float32);
    EXPECT_NE(reshaped.dataPointer(), first.dataPointer());
    EXPECT_EQ(reshaped.value(3), 0);
    EXPECT_EQ(optimizer.getPooledBuffer("vad_audio_input", {1, 128}, MLMultiArrayDataType::float32).dataPointer(), reshaped.dataPointer());
    // Initializing replaces the pooled array even when name, shape and type are unchanged, so the
    // next request must not return the storage held by reshaped.
    optimizer.initializePooledBuffer("vad_audio_input", {1, 128}, MLMultiArrayDataType::float32);
    EXPECT_NE(optimizer.getPooledBuffer("vad_audio_input", {1, 128}, MLMultiArrayDataType::float32).dataPointer(), reshaped.dataPointer());
    optimizer.clearBufferPool();
    EXPECT_NE(optimizer.getPooledBuffer("vad_audio_input", {1, 128}, MLMultiArrayDataType::float32).dataPointer(), reshaped.dataPointer());
    try {
        // A negative dimension cannot be allocated, and the optimizer reports it with its own
        // error type.
        optimizer.getPooledBuffer("bad", {-2}, MLMultiArrayDataType::float32);
        ADD_FAILURE();
    } catch (const DiarizerError& e) {
        EXPECT_STREQ(e.what(), "Failed to allocate ANE-aligned memory.");
    }
}

TEST(ANEMemoryOptimizer, OptimizedCopyFitsAndPads) {
    ANEMemoryOptimizer optimizer;
    std::vector<float> five{1, 2, 3, 4, 5}, twenty(20);
    std::iota(twenty.begin(), twenty.end(), 1.0f);
    struct Case {
        std::vector<float>* from;
        std::int64_t offset;
        bool pad;
        std::vector<double> expected;
    };
    // The copy starts at the offset and is cut where the target ends: twenty values at offset 5
    // write five. Padding zeroes what follows the copied values, not what comes before the offset.
    // An offset equal to the length, 10 here, writes nothing and is no error.
    const Case cases[] = {
        {&five, 2, true, {9, 9, 1, 2, 3, 4, 5, 0, 0, 0}},
        {&five, 2, false, {9, 9, 1, 2, 3, 4, 5, 9, 9, 9}},
        {&twenty, 5, false, {9, 9, 9, 9, 9, 1, 2, 3, 4, 5}},
        {&five, 10, true, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9}},
    };
    for (const auto& c : cases) {
        for (bool paddedRows : {false, true}) {
            // The same ten elements dense, and as two padded rows of five.
            auto to = paddedRows ? ANEMemoryUtils::createAlignedArray({2, 5}, MLMultiArrayDataType::float32, true)
                                 : MLMultiArray({10}, MLMultiArrayDataType::float32);
            // Filling with 9 makes untouched elements differ from copied values and from zero
            // padding.
            for (int i = 0; i < 10; ++i) to.setValue(i, 9);
            optimizer.optimizedCopy(*c.from, to, c.offset, c.pad);
            for (int i = 0; i < 10; ++i) EXPECT_EQ(to.value(i), c.expected[static_cast<std::size_t>(i)]) << c.offset << " " << i;
        }
    }
    MLMultiArray ints({4}, MLMultiArrayDataType::int32);
    optimizer.optimizedCopy(five, ints, 0, true);
    EXPECT_EQ(ints.value(0), 0) << "other element types are left alone";
    // Offset 5 is beyond the 4 elements, unlike the offset equal to the length above, so it
    // throws.
    EXPECT_THROW(optimizer.optimizedCopy(five, MLMultiArray({4}, MLMultiArrayDataType::float32), 5, false), DiarizerError);
}

TEST(ZeroCopyFeatureProvider, ChainsAndBatchesByReference) {
    MLMultiArray embedding({1, 4}, MLMultiArrayDataType::float32);
    MLDictionaryFeatureProvider prediction({{"embedding", MLFeatureValue(embedding)}});
    // Chaining renames an output to the next model's input: the result exposes just the new name,
    // and a missing output gives an empty result instead of an error.
    auto chained = ZeroCopyFeatureProvider::chain(prediction, "embedding", "input");
    ASSERT_TRUE(chained);
    EXPECT_EQ(chained->featureNames(), (std::set<std::string>{"input"}));
    EXPECT_EQ(chained->featureValue("input")->multiArrayValue()->dataPointer(), embedding.dataPointer());
    EXPECT_FALSE(chained->featureValue("embedding"));
    EXPECT_FALSE(ZeroCopyFeatureProvider::chain(prediction, "missing", "input"));

    MLMultiArray other({1}, MLMultiArrayDataType::float32);
    // The extra features also hold an "input", and the chained output must win over it.
    auto diarizer = ZeroCopyDiarizerFeatureProvider::chain(prediction, "embedding", "input",
                                                           {{"input", MLFeatureValue(other)}, {"extra", MLFeatureValue(other)}});
    ASSERT_TRUE(diarizer);
    EXPECT_EQ(diarizer->featureNames(), (std::set<std::string>{"extra", "input"}));
    EXPECT_EQ(diarizer->featureValue("input")->multiArrayValue()->dataPointer(), embedding.dataPointer());
    EXPECT_FALSE(ZeroCopyDiarizerFeatureProvider::chain(prediction, "missing", "input"));

    // Three waveforms meet two masks, so the batch stops at the shorter list.
    std::vector<MLMultiArray> waveforms(3, embedding), masks(2, other);
    auto batch = ZeroCopyDiarizerFeatureProvider::batchProvider(waveforms, masks);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[1].featureNames(), (std::set<std::string>{"mask", "waveform"}));
}

TEST(ANEMemoryUtils, PrefetchReadsWithoutChanging) {
    auto array = ANEMemoryUtils::createAlignedArray({3, 5}, MLMultiArrayDataType::float16, true);
    array.setValue(14, 2.5);
    prefetchToNeuralEngine(array);
    // An array with no elements has nothing to read and must still be accepted.
    prefetchToNeuralEngine(MLMultiArray({0}, MLMultiArrayDataType::float32));
    EXPECT_EQ(array.value(14), 2.5);
    // Logical element 14 is row 2, column 4 of {3, 5}. Rows are 16 slots apart in storage, so it
    // sits at 2 * 16 + 4 = 36.
    EXPECT_EQ(static_cast<float>(array.data<Float16>()[2 * 16 + 4]), 2.5f);
}

}  // namespace aNEMemoryTests
