/*
 * Computes padded strides for a shape, allocates storage to match, and makes views, copies and
 * half-precision conversions that respect those strides. calculateOptimalStrides is the base: the
 * storage size, new arrays and default view strides all come from it, so a change to its padding
 * rule changes all of them together. Offsets and strides count elements and are multiplied by the
 * element size only where a byte pointer is formed.
 */
#include "nimbrel/Shared/ANEMemoryUtils.hpp"

#include "platform/Signal/Float16.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace nimbrel {

using orvanta::platform::ml::elementSize;
using orvanta::platform::signal::Float16;

namespace {

// Gives the number of elements from the first one to the end of the layout, trailing row padding
// included. Shape {2, 3, 20} with strides {96, 32, 1} has its last element at 96 + 64 + 19 = 179,
// but the result is max(180, 192) = 192. A zero dimension gives 0.
std::int64_t elementsSpanned(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
    if (shape.empty()) return 0;
    // The outermost extent, or further when strides do not nest.
    std::int64_t last = 0;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 0) return 0;
        last += (shape[i] - 1) * strides[i];
    }
    return std::max(last + 1, strides[0] * shape[0]);
}

}  // namespace

const char* ANEMemoryError::what() const noexcept {
    switch (kind_) {
    case Case::allocationFailed: return "allocationFailed";
    case Case::invalidShape: return "invalidShape";
    case Case::unsupportedDataType: return "unsupportedDataType";
    }
    return "ANEMemoryError";
}

std::vector<std::int64_t> ANEMemoryUtils::calculateOptimalStrides(const std::vector<std::int64_t>& shape) {
    std::vector<std::int64_t> strides(shape.size(), 1);
    if (shape.size() < 2) return strides;
    const std::int64_t last = shape.back();
    // Rounds the row length up to the tile size, and each outer stride then builds on it. Shape
    // {2, 3, 20} gets a row stride of 32, then 32 * 3 = 96, so {96, 32, 1}. A one-dimensional
    // shape has returned already and is not padded here.
    std::int64_t stride = (last + aneTileSize - 1) / aneTileSize * aneTileSize;
    for (std::size_t i = shape.size() - 1; i-- > 0;) {
        strides[i] = stride;
        stride *= shape[i];
    }
    return strides;
}

std::size_t ANEMemoryUtils::getElementSize(MLMultiArrayDataType dataType) { return elementSize(dataType); }

std::size_t ANEMemoryUtils::alignedStorageSize(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
    const auto strides = calculateOptimalStrides(shape);
    const std::int64_t elements = shape.empty() ? 0 : strides[0] * shape[0];
    const std::size_t bytes = static_cast<std::size_t>(elements) * getElementSize(dataType);
    // std::aligned_alloc expects a size that is a multiple of the alignment, hence the rounding.
    // Ten float32 values take 40 bytes and become 64; the lower bound of 64 also gives empty
    // shapes real storage, so a null pointer can only mean failure.
    return std::max<std::size_t>(aneAlignment, (bytes + aneAlignment - 1) / aneAlignment * aneAlignment);
}

MLMultiArray ANEMemoryUtils::createAlignedArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType, bool zeroClear) {
    // Zero dimensions are allowed. Negative ones must be stopped before the size calculation,
    // which casts the element count to an unsigned type.
    for (auto d : shape) {
        if (d < 0 || d > std::numeric_limits<std::int32_t>::max()) throw ANEMemoryError(ANEMemoryError::Case::invalidShape);
    }
    const std::size_t size = alignedStorageSize(shape, dataType);
    void* storage = std::aligned_alloc(aneAlignment, size);
    if (storage == nullptr) throw ANEMemoryError(ANEMemoryError::Case::allocationFailed);
    if (zeroClear) std::memset(storage, 0, size);
    // The array takes over the storage, and the deleter must stay std::free to match
    // std::aligned_alloc.
    return MLMultiArray(storage, shape, dataType, calculateOptimalStrides(shape), [](void* p) { std::free(p); });
}

MLMultiArray ANEMemoryUtils::createZeroCopyView(const MLMultiArray& source, std::int64_t offset, const std::vector<std::int64_t>& shape,
                                                const std::optional<std::vector<std::int64_t>>& strides) {
    const auto viewStrides = strides.value_or(calculateOptimalStrides(shape));
    if (offset < 0 || viewStrides.size() != shape.size()) throw ANEMemoryError(ANEMemoryError::Case::invalidShape);
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] < 0 || viewStrides[i] < 0) throw ANEMemoryError(ANEMemoryError::Case::invalidShape);
    }
    // The outermost stride counts in full, even for a single row. Over a {2, 20} source with
    // strides {32, 1}, 64 elements are available; a {1, 20} view needs 32, so offset 32 fits and
    // 33 throws.
    const std::int64_t required = elementsSpanned(shape, viewStrides);
    const std::int64_t available = source.shape().empty() ? 0 : source.strides()[0] * source.shape()[0];
    if (offset + required > available) throw ANEMemoryError(ANEMemoryError::Case::invalidShape);
    auto* data = static_cast<std::byte*>(source.dataPointer()) + offset * static_cast<std::int64_t>(elementSize(source.dataType()));
    return MLMultiArray(source.storageOwner(), data, shape, source.dataType(), viewStrides);
}

void ANEMemoryUtils::strideAwareCopy(const MLMultiArray& from, const MLMultiArray& to) {
    const auto& shape = from.shape();
    if (shape.empty()) return;
    if (shape != to.shape() || from.dataType() != to.dataType() || from.strides().size() < shape.size() || to.strides().size() < shape.size() ||
        from.strides().back() != 1 || to.strides().back() != 1) {
        throw ANEMemoryError(ANEMemoryError::Case::invalidShape);
    }
    const auto size = static_cast<std::int64_t>(elementSize(from.dataType()));
    auto* source = static_cast<const std::byte*>(from.dataPointer());
    auto* target = static_cast<std::byte*>(to.dataPointer());
    if (from.strides() == to.strides()) {
        // Equal strides mean equal layouts, so one block move covers everything, and the padding
        // between rows is copied along with the elements.
        std::memmove(target, source, static_cast<std::size_t>(elementsSpanned(shape, from.strides()) * size));
        return;
    }
    const std::int64_t rowBytes = shape.back() * size;
    const std::size_t outer = shape.size() - 1;
    // With strides that differ, only whole rows are contiguous on both sides, so rows move one at
    // a time. A zero outer dimension makes the product 0 and the loop does nothing.
    std::int64_t rows = 1;
    for (std::size_t i = 0; i < outer; ++i) rows *= shape[i];
    std::vector<std::int64_t> index(outer, 0);
    for (std::int64_t row = 0; row < rows; ++row) {
        std::int64_t sourceOffset = 0, targetOffset = 0;
        for (std::size_t k = 0; k < outer; ++k) {
            sourceOffset += index[k] * from.strides()[k];
            targetOffset += index[k] * to.strides()[k];
        }
        std::memmove(target + targetOffset * size, source + sourceOffset * size, static_cast<std::size_t>(rowBytes));
        // Next outer index, the last one fastest.
        for (std::size_t k = outer; k-- > 0;) {
            // Counts like an odometer: for outer shape {2, 3}, index {0, 2} overflows its last
            // place, resets it to 0 and carries on to {1, 0}.
            if (++index[k] < shape[k]) break;
            index[k] = 0;
        }
    }
}

MLMultiArray ANEMemoryUtils::convertToFloat16(const MLMultiArray& source) {
    if (source.dataType() != MLMultiArrayDataType::float32) throw ANEMemoryError(ANEMemoryError::Case::unsupportedDataType);
    // Clearing is skipped because every logical element is written below; padding in the result
    // therefore holds unspecified values.
    auto half = createAlignedArray(source.shape(), MLMultiArrayDataType::float16, false);
    const auto* from = source.data<float>();
    auto* to = half.data<Float16>();
    // The bulk conversion treats both buffers as one dense run, so both must be contiguous; a
    // dense source alone is not enough when the result has padded rows.
    if (source.isContiguous() && half.isContiguous()) {
        orvanta::platform::signal::convertToFloat16({from, static_cast<std::size_t>(source.count())},
                                                   {to, static_cast<std::size_t>(source.count())});
        return half;
    }
    // Padded rows: element by element through both arrays' strides.
    for (std::int64_t i = 0; i < source.count(); ++i) to[half.offsetOfLinearIndex(i)] = Float16(from[source.offsetOfLinearIndex(i)]);
    return half;
}

void prefetchToNeuralEngine(const MLMultiArray& array) {
    if (array.count() == 0) return;
    const auto size = static_cast<std::int64_t>(elementSize(array.dataType()));
    // The volatile pointer keeps the compiler from dropping reads whose values are not used.
    const auto* bytes = static_cast<const volatile std::byte*>(array.dataPointer());
    (void)bytes[0];
    (void)bytes[array.offsetOfLinearIndex(array.count() - 1) * size];
}

}  // namespace nimbrel
