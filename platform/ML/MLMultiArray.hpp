#pragma once

#include "platform/Signal/Float16.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace orvanta::platform::ml {

using signal::Float16;

// Element types of a multi-array, with the raw codes stored models and logs use.
enum class MLMultiArrayDataType : std::int32_t {
    float16 = 65552,
    float32 = 65568,
    float64 = 65600,
    int32 = 131104,
    int8 = 131080,
};

std::optional<MLMultiArrayDataType> dataTypeFromRaw(std::int32_t raw) noexcept;
std::int32_t toRaw(MLMultiArrayDataType type) noexcept;
// Bytes per element: 2, 4, 8, 4, 1.
std::size_t elementSize(MLMultiArrayDataType type) noexcept;
// "float16", "float32", "float64", "int32", "int8".
std::string_view name(MLMultiArrayDataType type) noexcept;

// The element type that stands for a C++ type.
template <typename T>
constexpr MLMultiArrayDataType dataTypeOf() {
    if constexpr (std::is_same_v<T, Float16>) return MLMultiArrayDataType::float16;
    else if constexpr (std::is_same_v<T, float>) return MLMultiArrayDataType::float32;
    else if constexpr (std::is_same_v<T, double>) return MLMultiArrayDataType::float64;
    else if constexpr (std::is_same_v<T, std::int32_t>) return MLMultiArrayDataType::int32;
    else if constexpr (std::is_same_v<T, std::int8_t>) return MLMultiArrayDataType::int8;
    else static_assert(!sizeof(T), "no multi-array element type for this type");
}

// A multi-dimensional array: a shape, strides in elements (innermost last),
// an element type and storage. It is a handle: copies share the storage, as
// model inputs, pooled buffers and views need. Storage is 64-byte aligned when
// the array allocates it; an array may also wrap memory it was given, freed by
// a deallocator of the caller's, or view another array's storage, which it
// keeps alive.
class MLMultiArray {
public:
    using Deallocator = std::function<void(void* bytes)>;

    // New zero-filled storage with dense row-major strides.
    MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType);
    // Wraps `data` laid out by `strides`; `deallocator` (if any) runs once
    // when the last handle goes. Negative dimensions or strides, or a stride
    // list of another length than the shape, are refused.
    MLMultiArray(void* data, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                 std::vector<std::int64_t> strides, Deallocator deallocator);
    // A view of memory owned by `owner` (another array's storage, usually).
    MLMultiArray(std::shared_ptr<void> owner, void* data, std::vector<std::int64_t> shape,
                 MLMultiArrayDataType dataType, std::vector<std::int64_t> strides);

    const std::vector<std::int64_t>& shape() const noexcept { return layout_ ? layout_->shape : noDimensions(); }
    const std::vector<std::int64_t>& strides() const noexcept { return layout_ ? layout_->strides : noDimensions(); }
    MLMultiArrayDataType dataType() const noexcept { return dataType_; }
    // Number of logical elements (the product of the shape; 1 for no dimensions).
    std::int64_t count() const noexcept { return count_; }
    // The first element. Writable through any handle: handles share storage.
    void* dataPointer() const noexcept { return data_; }
    // Bytes the layout spans: (stride 0 x dimension 0) elements, the whole
    // padded extent, or count() x element size for dense layouts.
    std::size_t byteCount() const noexcept;
    // Dense row-major layout (no padding, no gaps).
    bool isContiguous() const noexcept;
    // Keeps the storage alive; for views of this array.
    const std::shared_ptr<void>& storageOwner() const noexcept { return owner_; }

    // Element offset (in elements from dataPointer()) of an index, through the
    // strides. An index of another rank or out of range throws std::out_of_range.
    std::int64_t offset(std::span<const std::int64_t> index) const;
    // Element offset of a linear index, counted in row-major order over the
    // shape (not over storage), so padding is skipped.
    std::int64_t offsetOfLinearIndex(std::int64_t linearIndex) const;

    // Element access as numbers. Writes convert like a numeric cast: integers
    // are truncated toward zero and clamped to their range, NaN becomes 0.
    double value(std::int64_t linearIndex) const;
    void setValue(std::int64_t linearIndex, double value) const;
    double value(std::span<const std::int64_t> index) const;
    void setValue(std::span<const std::int64_t> index, double value) const;

    // Typed pointer to the first element; throws std::logic_error when T is
    // not the array's element type.
    template <typename T>
    T* data() const {
        requireType(dataTypeOf<T>());
        return static_cast<T*>(data_);
    }

private:
    void requireType(MLMultiArrayDataType expected) const;
    double read(std::int64_t offset) const noexcept;
    void write(std::int64_t offset, double value) const noexcept;

    // Shape and strides never change after construction: copies share them, so
    // handing an array to a model call or a feature value allocates nothing.
    struct Layout {
        std::vector<std::int64_t> shape;
        std::vector<std::int64_t> strides;
    };
    static const std::vector<std::int64_t>& noDimensions() noexcept;

    std::shared_ptr<void> owner_;
    void* data_ = nullptr;
    std::shared_ptr<const Layout> layout_;
    MLMultiArrayDataType dataType_;
    std::int64_t count_ = 1;
};

// Dense row-major strides of a shape.
std::vector<std::int64_t> contiguousStrides(std::span<const std::int64_t> shape);
// Zero-filled storage of at least `bytes` (never less than 64), aligned to 64
// bytes; freed with std::free. Throws std::bad_alloc.
void* allocateAligned(std::size_t bytes);
// Zero storage of at least `bytes`, aligned to 64 bytes, released with its
// owner. Large blocks come straight from the kernel as pages that read as
// zero without being written, so a big zero array (a model state, a cache)
// costs only the pages that are used. Throws std::bad_alloc.
std::shared_ptr<void> allocateZeroed(std::size_t bytes);

// Copies every logical element of `from` into `to` (same shape and type,
// any strides). Throws std::invalid_argument when shape or type differ.
void copyElements(const MLMultiArray& from, const MLMultiArray& to);

}  // namespace orvanta::platform::ml
