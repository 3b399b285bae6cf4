/*
 * Checks MLMultiArray as a typed view of memory: type codes, default and custom strides,
 * conversion on writing, storage lifetime and the refusal of bad layouts or indices. Elements are
 * reached by a linear index in row-major order or by one index per dimension, and both are turned
 * into a storage offset through the strides. Arrays either allocate their own storage or wrap a
 * given pointer, with an optional deallocator or a shared owner deciding how long the memory
 * lives.
 */
#include "platform/ML/MLMultiArray.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace mLMultiArrayTests {

using namespace orvanta::platform::ml;

TEST(MLMultiArray, DataTypesKeepTheirRawCodesSizesAndNames) {
    struct Case {
        MLMultiArrayDataType type;
        std::int32_t raw;
        std::size_t size;
        std::string_view name;
    };
    // Each code is a base, 65536 for the floats and 131072 for the integers, plus the element's
    // width in bits: 65568 - 65536 = 32 bits, or 4 bytes.
    for (const auto& c : {Case{MLMultiArrayDataType::float16, 65552, 2, "float16"}, Case{MLMultiArrayDataType::float32, 65568, 4, "float32"},
                          Case{MLMultiArrayDataType::float64, 65600, 8, "float64"}, Case{MLMultiArrayDataType::int32, 131104, 4, "int32"},
                          Case{MLMultiArrayDataType::int8, 131080, 1, "int8"}}) {
        EXPECT_EQ(toRaw(c.type), c.raw);
        EXPECT_EQ(dataTypeFromRaw(c.raw), c.type);
        EXPECT_EQ(elementSize(c.type), c.size);
        EXPECT_EQ(name(c.type), c.name);
    }
    // The float base with no width added names no type, and the lookup reports that with an empty
    // result instead of throwing.
    EXPECT_FALSE(dataTypeFromRaw(65536));
}

TEST(MLMultiArray, NewArraysAreDenseZeroedAndAligned) {
    MLMultiArray array({2, 3, 5}, MLMultiArrayDataType::float32);
    // Each stride is the product of the dimensions after it: 3 * 5 = 15, then 5, then 1.
    EXPECT_EQ(array.strides(), (std::vector<std::int64_t>{15, 5, 1}));
    EXPECT_EQ(array.count(), 30);
    EXPECT_EQ(array.byteCount(), 120u);
    EXPECT_TRUE(array.isContiguous());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.dataPointer()) % 64, 0u);
    for (std::int64_t i = 0; i < array.count(); ++i) EXPECT_EQ(array.value(i), 0.0);

    // An empty shape is a scalar and not an empty array: the product of no dimensions is 1, so
    // there is one element at index 0.
    MLMultiArray scalar({}, MLMultiArrayDataType::int32);
    EXPECT_EQ(scalar.count(), 1);
    scalar.setValue(0, 9);
    EXPECT_EQ(scalar.value(0), 9);
}

TEST(MLMultiArray, WritesConvertLikeNumericCasts) {
    struct Case {
        MLMultiArrayDataType type;
        double written;
        double read;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Integers drop the fraction towards zero, clamp at their limits and turn NaN into 0; a bare
    // C++ cast is undefined for such out-of-range values. Float16 does not clamp: 70000 lies above
    // its maximum of 65504 and becomes infinity.
    for (const auto& c : {Case{MLMultiArrayDataType::float16, 1.5, 1.5}, Case{MLMultiArrayDataType::float16, 70000, INFINITY},
                          Case{MLMultiArrayDataType::float32, 0.1, static_cast<double>(0.1f)}, Case{MLMultiArrayDataType::float64, 0.1, 0.1},
                          Case{MLMultiArrayDataType::int32, 7.9, 7}, Case{MLMultiArrayDataType::int32, -7.9, -7},
                          Case{MLMultiArrayDataType::int32, 1e12, 2147483647}, Case{MLMultiArrayDataType::int32, nan, 0},
                          Case{MLMultiArrayDataType::int8, 300, 127}, Case{MLMultiArrayDataType::int8, -300, -128}}) {
        MLMultiArray array({1}, c.type);
        array.setValue(0, c.written);
        EXPECT_EQ(array.value(0), c.read) << name(c.type) << " " << c.written;
    }
}

TEST(MLMultiArray, PaddedLayoutsAreAddressedThroughTheirStrides) {
    // Two rows of 17 floats, each row padded to 32.
    std::vector<float> storage(64, -1.0f);
    MLMultiArray array(storage.data(), {2, 17}, MLMultiArrayDataType::float32, {32, 1}, nullptr);
    EXPECT_FALSE(array.isContiguous());
    // Padding counts: 2 rows * 32 floats * 4 bytes = 256, where the elements alone would take 136.
    EXPECT_EQ(array.byteCount(), 256u);
    // Linear index 17 is the first element of row 1, which starts at offset 32. The index {1, 16}
    // below gives 1 * 32 + 16 = 48.
    EXPECT_EQ(array.offsetOfLinearIndex(17), 32);
    const std::int64_t index[] = {1, 16};
    EXPECT_EQ(array.offset(index), 48);
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, static_cast<double>(i));
    EXPECT_EQ(storage[32], 17.0f);
    EXPECT_EQ(storage[20], -1.0f) << "padding is left alone";

    MLMultiArray dense({2, 17}, MLMultiArrayDataType::float32);
    // Copies element by element through both layouts. A plain copy of the memory would put the
    // padding value -1 into dense[17] instead of 17.
    copyElements(array, dense);
    EXPECT_EQ(dense.data<float>()[17], 17.0f);
    // Differing element types are refused, not converted.
    EXPECT_THROW(copyElements(array, MLMultiArray({2, 17}, MLMultiArrayDataType::float64)), std::invalid_argument);
}

TEST(MLMultiArray, CustomStorageIsReleasedOnceByItsDeallocator) {
    int releases = 0;
    auto* memory = new float[4]{};
    {
        MLMultiArray array(memory, {4}, MLMultiArrayDataType::float32, {1}, [&](void* p) {
            ++releases;
            delete[] static_cast<float*>(p);
        });
        // The copy is a second handle on the same storage, so the deallocator has to wait for the
        // last of the two and then run once, not once per handle.
        MLMultiArray copy = array;
        copy.setValue(2, 5);
        EXPECT_EQ(array.value(2), 5) << "copies share storage";
    }
    EXPECT_EQ(releases, 1);

    // A refused layout still hands the memory back.
    auto* other = new float[4]{};
    // The constructor throws for the negative stride but has already taken charge of the memory. A
    // caller must not free it again after the exception.
    EXPECT_THROW(MLMultiArray(other, {4}, MLMultiArrayDataType::float32, {-1}, [&](void* p) {
                     ++releases;
                     delete[] static_cast<float*>(p);
                 }),
                 std::invalid_argument);
    EXPECT_EQ(releases, 2);
}

TEST(MLMultiArray, ViewsKeepTheirSourceAlive) {
    std::optional<MLMultiArray> view;
    {
        MLMultiArray source({8}, MLMultiArrayDataType::int32);
        for (int i = 0; i < 8; ++i) source.setValue(i, i * 10);
        // Starts at element 2 and takes every second one, so the view holds 20, 40 and 60. The
        // owner passed in keeps the storage alive after source goes out of scope at the closing
        // brace.
        view.emplace(source.storageOwner(), source.data<std::int32_t>() + 2, std::vector<std::int64_t>{3}, MLMultiArrayDataType::int32,
                     std::vector<std::int64_t>{2});
    }
    EXPECT_EQ(view->value(0), 20);
    EXPECT_EQ(view->value(2), 60);
}

TEST(MLMultiArray, BadIndicesAndTypesAreRefused) {
    MLMultiArray array({2, 3}, MLMultiArrayDataType::float32);
    // Column 3 of a row of 3. Its offset, 3, lies inside the buffer, where element (1, 0) is, so
    // each index has to be checked against its own dimension and not just the final offset.
    const std::int64_t outOfRange[] = {0, 3};
    const std::int64_t wrongRank[] = {1};
    EXPECT_THROW(array.value(6), std::out_of_range);
    EXPECT_THROW(array.value(-1), std::out_of_range);
    EXPECT_THROW(array.value(outOfRange), std::out_of_range);
    EXPECT_THROW(array.setValue(wrongRank, 1), std::out_of_range);
    EXPECT_THROW(array.data<double>(), std::logic_error);
    EXPECT_THROW(MLMultiArray({-1}, MLMultiArrayDataType::float32), std::invalid_argument);
    // Counts that fit in 64 bits whose bytes do not: a wrapped size would give a short buffer.
    EXPECT_THROW(MLMultiArray({std::int64_t{1} << 61}, MLMultiArrayDataType::float64), std::invalid_argument);
    // 2^31 * 2^31 is 2^62 elements, which still fits, but at 4 bytes each it makes 2^64 and wraps
    // to 0, as 2^61 * 8 does above.
    EXPECT_THROW(MLMultiArray({std::int64_t{1} << 31, std::int64_t{1} << 31}, MLMultiArrayDataType::float32), std::invalid_argument);
    EXPECT_THROW(MLMultiArray(nullptr, {2}, MLMultiArrayDataType::float32, {1}, nullptr), std::invalid_argument);
}

}  // namespace mLMultiArrayTests
