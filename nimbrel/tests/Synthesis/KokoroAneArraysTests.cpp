/*
 * Checks how KokoroAneArrays creates arrays, copies number lists into them, converts one element
 * type to another and reads everything back as floats. Most tests build an array with one of the
 * typed functions and compare readFloats with a literal list, so readFloats is exercised by nearly
 * every check. Sources come in two kinds, packed ones and strided views that skip elements, and
 * both must give the same values in row-major order. Shapes that disagree with the element count
 * must throw, while shapes with zero elements must work.
 */
#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneArrays.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

namespace kokoroAneArraysTests {

using namespace nimbrel;
using A = KokoroAneArrays;
using orvanta::platform::ml::MLMultiArray;
using orvanta::platform::ml::MLMultiArrayDataType;
using orvanta::platform::signal::Float16;

// A 2 x 3 view that takes every other column of a 2 x 6 float32 array
// holding 0..11, so its elements are 0, 2, 4, 6, 8, 10.
MLMultiArray stridedView(MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    // The base array is local, but the returned view is handed its storage owner along with the
    // raw pointer, so the elements outlive this function. With strides {6, 2}, element (r, c) sits
    // at 6r + 2c; the last one, (1, 2), is at 10.
    MLMultiArray base({2, 6}, type);
    for (int i = 0; i < 12; ++i) base.setValue(i, i);
    return MLMultiArray(base.storageOwner(), base.dataPointer(), {2, 3}, type, {6, 2});
}

TEST(KokoroAneArrays, CreatedArraysAreRowMajorAlignedAndZeroPadded) {
    const std::int32_t values[] = {5, 6, 7};
    const MLMultiArray ids = A::int32Array({1, 3}, values);
    EXPECT_EQ(ids.dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(ids.strides(), (std::vector<std::int64_t>{3, 1}));
    EXPECT_EQ(A::readFloats(ids), (std::vector<float>{5, 6, 7}));

    // Each type is checked at the byte level, because a wrong element size would show up as
    // misplaced or uncleared bytes.
    for (const auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::int32,
                            MLMultiArrayDataType::float64}) {
        const MLMultiArray a = A::makeArray({2, 3, 4}, type);
        // Row-major strides for {2, 3, 4}: the last is 1, the middle 4, the first 3 × 4 = 12.
        EXPECT_EQ(a.strides(), (std::vector<std::int64_t>{12, 4, 1}));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.dataPointer()) % 64, 0u);
        const auto* bytes = static_cast<const unsigned char*>(a.dataPointer());
        // The zero check runs past the 24 elements into the spare bytes, so for float16 it covers
        // 48 bytes plus the padding.
        const std::size_t used = 24 * orvanta::platform::ml::elementSize(type);
        std::size_t nonZero = 0;
        for (std::size_t i = 0; i < used + A::spareBytes; ++i) nonZero += bytes[i] != 0;
        EXPECT_EQ(nonZero, 0u) << orvanta::platform::ml::name(type);
    }
    // Types without a fast path still come back zero-filled with the shape.
    const MLMultiArray small = A::makeArray({3}, MLMultiArrayDataType::int8);
    EXPECT_EQ(small.shape(), (std::vector<std::int64_t>{3}));
    EXPECT_EQ(A::readFloats(small), (std::vector<float>{0, 0, 0}));
}

TEST(KokoroAneArrays, ListConversionsKeepValuesInOrder) {
    // 65504 is the largest finite float16, so it survives, while 1.0e6 overflows to infinity.
    const std::vector<float> values{0.5f, -1.25f, 3.0e-3f, 65504.0f, 1.0e6f};
    const MLMultiArray half = A::float16Array({1, 5}, values);
    ASSERT_EQ(half.dataType(), MLMultiArrayDataType::float16);
    // Compared in half precision, since 3.0e-3 has no exact float16 form and must round just as
    // Float16 does.
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(half.data<Float16>()[i], Float16(values[i])) << i;
    EXPECT_TRUE(std::isinf(A::readFloats(half)[4]));

    const MLMultiArray single = A::float32Array({5}, values);
    EXPECT_EQ(A::readFloats(single), values);
}

TEST(KokoroAneArrays, RetypingDensePacksIsExact) {
    // Both values are exact in float16, so widening and copying can be compared without tolerance.
    const MLMultiArray half = A::float16Array({1, 2}, std::vector<float>{0.5f, -1.25f});
    EXPECT_EQ(A::readFloats(A::float32Array({1, 2}, half)), (std::vector<float>{0.5f, -1.25f}));
    // Only the element count has to match: {1, 2} becomes {2} here.
    EXPECT_EQ(A::readFloats(A::float16Array({2}, half)), (std::vector<float>{0.5f, -1.25f}));
    const MLMultiArray single = A::float32Array({2, 1}, std::vector<float>{0.1f, 7.0f});
    EXPECT_EQ(A::readFloats(A::float32Array({2, 1}, single)), (std::vector<float>{0.1f, 7.0f}));
    // 0.1 is not exact in float16, so the expected value makes the same trip through Float16.
    EXPECT_EQ(A::readFloats(A::float16Array({2, 1}, single)),
              (std::vector<float>{static_cast<float>(Float16(0.1f)), 7.0f}));
    // The copy is fresh storage, not a view of the source.
    const MLMultiArray copy = A::float32Array({2, 1}, single);
    // Writing through a const array compiles because const covers the handle, not the elements it
    // points at.
    single.setValue(0, 99.0);
    EXPECT_FLOAT_EQ(A::readFloats(copy)[0], 0.1f);
    // Integer sources take the element path.
    const std::int32_t ids[] = {-3, 4};
    EXPECT_EQ(A::readFloats(A::float16Array({2}, A::int32Array({2}, ids))), (std::vector<float>{-3, 4}));
}

TEST(KokoroAneArrays, StridedSourcesAreCopiedElementByElement) {
    const std::vector<float> expected{0, 2, 4, 6, 8, 10};
    for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16, MLMultiArrayDataType::float64}) {
        const MLMultiArray view = stridedView(type);
        EXPECT_FALSE(A::isContiguous(view));
        EXPECT_EQ(A::readFloats(view), expected);
        EXPECT_EQ(A::readFloats(A::float32Array({2, 3}, view)), expected);
        // The 2 x 3 view is flattened to {6}, which shows that the copy walks rows first.
        EXPECT_EQ(A::readFloats(A::float16Array({6}, view)), expected);
    }
    // Doubles narrow to the nearest float.
    MLMultiArray doubles({1}, MLMultiArrayDataType::float64);
    doubles.setValue(0, 0.1);
    EXPECT_EQ(A::readFloats(doubles), (std::vector<float>{0.1f}));
}

TEST(KokoroAneArrays, PackedTestIgnoresStridesOfUnitDimensions) {
    MLMultiArray base({8}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 8; ++i) base.setValue(i, i);
    // Views share the storage of base, whose elements equal their own offsets, so a value read
    // back tells which offset was used.
    const auto view = [&](std::vector<std::int64_t> shape, std::vector<std::int64_t> strides) {
        return MLMultiArray(base.storageOwner(), base.dataPointer(), std::move(shape), MLMultiArrayDataType::float32,
                            std::move(strides));
    };
    // A dimension of size 1 only has index 0, so its stride is multiplied by zero and never moves
    // the pointer, even at 999.
    EXPECT_TRUE(A::isContiguous(view({1, 4}, {999, 1})));
    EXPECT_TRUE(A::isContiguous(view({4, 1}, {1, 77})));
    EXPECT_TRUE(A::isContiguous(view({2, 1, 3}, {3, 5, 1})));
    // Offsets are 0, 1, 3, 4: the rows are dense but leave a gap at 2.
    EXPECT_FALSE(A::isContiguous(view({2, 2}, {3, 1})));
    // Offsets are 0, 2, 2, 4: the innermost step is not 1 and two elements share a place.
    EXPECT_FALSE(A::isContiguous(view({2, 2}, {2, 2})));
    EXPECT_TRUE(A::isContiguous(view({0, 3}, {3, 1})));
    // Read through the fast path, a unit dimension's odd stride changes nothing.
    EXPECT_EQ(A::readFloats(view({1, 4}, {999, 1})), (std::vector<float>{0, 1, 2, 3}));
    EXPECT_EQ(A::readFloats(A::float16Array({4}, view({4, 1}, {1, 77}))), (std::vector<float>{0, 1, 2, 3}));
}

TEST(KokoroAneArrays, CountThatDoesNotMatchTheShapeThrows) {
    const std::vector<float> three{1, 2, 3};
    const std::int32_t ids[] = {1, 2, 3};
    const MLMultiArray source = A::float32Array({3}, three);
    // The last case has 2^80 elements, more than 64 bits can count; a product left to wrap would
    // come out as 0 and look like an empty shape.
    const std::function<void()> calls[] = {
        [&] { A::int32Array({1, 2}, ids); },
        [&] { A::float16Array({1, 4}, three); },
        [&] { A::float32Array({2, 2}, three); },
        [&] { A::float16Array({1, 2}, source); },
        [&] { A::float32Array({4}, source); },
        [&] { A::float32Array({}, three); },  // no dimensions hold one element
        [&] { A::makeArray({2, -1}, MLMultiArrayDataType::float32); },
        [&] { A::makeArray({1LL << 40, 1LL << 40}, MLMultiArrayDataType::float32); },
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) EXPECT_THROW(calls[i](), std::invalid_argument) << i;
    // Zero elements are a valid shape.
    EXPECT_TRUE(A::readFloats(A::float16Array({1, 0}, std::vector<float>{})).empty());
    // Converting an empty array to another type must work as well as building one from an empty
    // list.
    EXPECT_TRUE(A::readFloats(A::float32Array({0}, A::float16Array({0}, std::vector<float>{}))).empty());
}

}  // namespace kokoroAneArraysTests
