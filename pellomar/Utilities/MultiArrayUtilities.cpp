/*
 * Creates typed arrays, turns index lists into flat element positions, and overwrites runs of
 * elements in place. Writes go straight through the pointer from data<T>(), so a const array
 * reference does not protect the elements. For half precision a failed allocation is reported as
 * MLMultiArrayCreationError, while other element types let std::bad_alloc pass through.
 */
#include "pellomar/Utilities/MultiArrayUtilities.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace pellomar {

namespace {

template <typename T>
void fillAll(const MLMultiArray& array, T value) {
    std::fill_n(array.data<T>(), static_cast<std::size_t>(array.count()), value);
}

}  // namespace

MLMultiArray makeMultiArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType, const MultiArrayInitialValue& initialValue) {
    if (dataType == MLMultiArrayDataType::float16 && shape.empty()) throw MLMultiArrayCreationError();
    std::optional<MLMultiArray> made;
    try {
        made.emplace(shape, dataType);
    } catch (const std::bad_alloc&) {
        if (dataType == MLMultiArrayDataType::float16) throw MLMultiArrayCreationError();
        throw;
    }
    const auto& array = *made;
    std::visit(
        [&](auto value) {
            using T = decltype(value);
            // The 64-bit alternative is discarded at compile time, so dataTypeOf and fillAll are
            // not instantiated for it.
            if constexpr (!std::is_same_v<T, std::int64_t>) {
                if (orvanta::platform::ml::dataTypeOf<T>() == dataType) fillAll(array, value);
            }
        },
        initialValue);
    return array;
}

MLMultiArray multiArrayFrom(std::span<const int> values, int dims) {
    if (dims < 1) throw std::invalid_argument("multiArrayFrom: at least one dimension");
    // Every dimension starts at 1 and the last one takes the count: three values with dims 3 give
    // 1 x 1 x 3.
    std::vector<std::int64_t> shape(static_cast<std::size_t>(dims), 1);
    shape.back() = static_cast<std::int64_t>(values.size());
    MLMultiArray array(shape, MLMultiArrayDataType::int32);
    std::copy(values.begin(), values.end(), array.data<std::int32_t>());
    return array;
}

std::int64_t linearOffset(const MLMultiArray& array, std::span<const std::int64_t> index, std::optional<std::span<const std::int64_t>> strides) {
    const std::span<const std::int64_t> used = strides ? *strides : std::span<const std::int64_t>(array.strides());
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < std::min(index.size(), used.size()); ++i) offset += index[i] * used[i];
    return offset;
}

std::int64_t linearOffset(const MLMultiArray& array, std::span<const double> index, std::optional<std::span<const std::int64_t>> strides) {
    // The conversion drops fractions toward zero, so 2.9 becomes 2 and -0.5 becomes 0.
    std::vector<std::int64_t> whole(index.begin(), index.end());
    return linearOffset(array, std::span<const std::int64_t>(whole), strides);
}

void fillLastDimension(const MLMultiArray& array, std::int64_t begin, std::int64_t end, Float16 value) {
    const auto& shape = array.shape();
    if (shape.size() != 3 || shape[0] != 1 || shape[1] != 1) throw std::invalid_argument("fillLastDimension: the array must be 1 x 1 x N");
    Float16* data = array.data<Float16>();
    const std::int64_t stride = array.strides()[2];
    // With N = 4, begin -3 and end 9 clamp to 0 and 4.
    const std::int64_t from = std::max<std::int64_t>(begin, 0);
    const std::int64_t to = std::min(end, shape[2]);
    if (stride == 1) {
        // A range can be reversed after clamping, and std::fill must not get one; the strided loop
        // below simply does not run.
        if (from < to) std::fill(data + from, data + to, value);
        return;
    }
    for (std::int64_t i = from; i < to; ++i) data[i * stride] = value;
}

}  // namespace pellomar
