/*
 * Checks the helpers that create, index and fill multi-arrays, mostly by reading elements back
 * through value(i) and comparing them as doubles. Much of it pins down what happens when a type,
 * rank or range does not fit: some mismatches are skipped and leave the array as it was, others
 * throw. The arrays hold few elements, so expected contents are written out by hand.
 */
#include "pellomar/Utilities/MultiArrayUtilities.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace multiArrayUtilitiesTests {

using namespace pellomar;
using Shape = std::vector<std::int64_t>;

TEST(MultiArrayUtilities, InitialValuesAreWrittenOnlyWhenTheirTypeMatches) {
    struct Case {
        MLMultiArrayDataType type;
        MultiArrayInitialValue value;
        double expected;
    };
    // The variant must hold exactly the element type, as nothing is converted. 2.5f is written to
    // a float32 array, but 2.5 is a double, so the array reads 0; an int64 7 is ignored by an
    // int32 array in the same way.
    for (const auto& c : {Case{MLMultiArrayDataType::float16, Float16(0.0f), 0}, Case{MLMultiArrayDataType::float16, Float16(-3.5f), -3.5},
                          Case{MLMultiArrayDataType::float16, 2.0f, 0}, Case{MLMultiArrayDataType::float32, 2.5f, 2.5},
                          Case{MLMultiArrayDataType::float32, 2.5, 0}, Case{MLMultiArrayDataType::float64, 0.1, 0.1},
                          Case{MLMultiArrayDataType::int32, std::int32_t{7}, 7}, Case{MLMultiArrayDataType::int32, std::int64_t{7}, 0},
                          Case{MLMultiArrayDataType::int8, std::int8_t{-4}, -4}}) {
        auto array = makeMultiArray({2, 3}, c.type, c.value);
        EXPECT_EQ(array.dataType(), c.type);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(array.value(i), c.expected) << orvanta::platform::ml::name(c.type) << " " << c.value.index();
    }
    // An empty shape is refused even though the value matches the element type.
    EXPECT_THROW(makeMultiArray({}, MLMultiArrayDataType::float16, Float16(1.0f)), MLMultiArrayCreationError);
    EXPECT_STREQ(MLMultiArrayCreationError().what(), "Failed to create IOSurface-backed pixel buffer for MLMultiArray");
}

TEST(MultiArrayUtilities, IntegerArraysFromValues) {
    const int values[] = {5, 6, 7};
    auto three = multiArrayFrom(values, 3);
    // The second argument is the number of dimensions: the values fill the last one and the
    // leading ones are 1.
    EXPECT_EQ(three.shape(), (Shape{1, 1, 3}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(three.value(i), values[i]);
    EXPECT_EQ(multiArrayFrom(values, 1).shape(), Shape{3});
    // With no dimensions there is nowhere to put the values.
    EXPECT_THROW(multiArrayFrom(values, 0), std::invalid_argument);
}

TEST(MultiArrayUtilities, LinearOffsetsUseTheShorterList) {
    MLMultiArray array({3, 10}, MLMultiArrayDataType::float32);
    const std::int64_t index[] = {1, 2}, withExtra[] = {1, 2, 9}, strides[] = {10, 1};
    const double asNumbers[] = {1.0, 2.0};
    // 1 * 10 + 2 * 1 = 12.
    EXPECT_EQ(linearOffset(array, index, std::span<const std::int64_t>(strides)), 12);
    // The third index, 9, has no stride to go with it and adds nothing.
    EXPECT_EQ(linearOffset(array, withExtra, std::span<const std::int64_t>(strides)), 12);
    EXPECT_EQ(linearOffset(array, index), 12) << "the array's own strides";
    EXPECT_EQ(linearOffset(array, asNumbers), 12);
}

TEST(MultiArrayUtilities, FillWritesOnlyWellFormedIndices) {
    auto logits = makeMultiArray({1, 4}, MLMultiArrayDataType::float16, Float16(1.0f));
    const Float16 minusInfinity(-std::numeric_limits<float>::infinity());
    // Each index fails differently: 5 is past the last dimension of 4, {0} has one component for
    // two dimensions, and -1 is negative. They are skipped without a throw.
    fill(logits, std::vector<std::vector<std::int64_t>>{{0, 5}, {0}, {-1, 2}}, minusInfinity);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(logits.value(i), 1.0) << "out of range or wrong rank: nothing written";
    fill(logits, std::vector<std::vector<std::int64_t>>{{0, 1}, {0, 3}}, minusInfinity);
    fill(logits, std::vector<std::vector<double>>{{0.0, 2.0}}, minusInfinity);
    EXPECT_EQ(logits.value(0), 1.0);
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(std::isinf(logits.value(i)) && logits.value(i) < 0) << i;
    // Unlike an initial value of the wrong type, which is ignored, a fill value of the wrong type
    // throws.
    EXPECT_THROW(fill(logits, std::vector<std::vector<std::int64_t>>{{0, 0}}, 1.0f), std::logic_error) << "a float into half-precision logits";
}

TEST(MultiArrayUtilities, FillLastDimensionStaysInsideTheLogits) {
    auto logits = makeMultiArray({1, 1, 6}, MLMultiArrayDataType::float16, Float16(0.0f));
    // The two numbers are a half-open range cut to the dimension: 4 to 100 writes elements 4 and
    // 5, and -5 to 1 writes element 0 only.
    fillLastDimension(logits, 4, 100, Float16(-1.0f));
    fillLastDimension(logits, -5, 1, Float16(-2.0f));
    const double expected[] = {-2, 0, 0, 0, -1, -1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(logits.value(i), expected[i]) << i;
    // The type fits here, so it is the middle dimension of 2 that is refused.
    EXPECT_THROW(fillLastDimension(makeMultiArray({1, 2, 6}, MLMultiArrayDataType::float16, Float16(0.0f)), 0, 1, Float16(1.0f)),
                 std::invalid_argument);
    EXPECT_THROW(fillLastDimension(makeMultiArray({1, 1, 6}, MLMultiArrayDataType::float32, 0.0f), 0, 1, Float16(1.0f)), std::logic_error);
}

}  // namespace multiArrayUtilitiesTests
