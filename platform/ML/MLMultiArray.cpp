/*
 * Holds numeric tensors of five element types in allocated, wrapped or borrowed memory, and reads,
 * writes and copies them through their strides. The constructors check the shape, record the
 * element count and fix the layout that copied handles then share. Element access runs in two
 * steps: an index or row-major position becomes an element offset, where the bounds are checked,
 * and an unchecked read or write then converts between the stored type and double. Copies between
 * arrays take the cheapest route both layouts allow, from one block move down to single elements.
 */
#include "platform/ML/MLMultiArray.hpp"

#include <sys/mman.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace orvanta::platform::ml {

namespace {

// Multiplies up from 1, so an empty shape counts as one element and a zero dimension makes the
// count 0. Dimensions are taken in order, so a product that overflows is refused even if a zero
// follows.
std::int64_t productOf(std::span<const std::int64_t> shape) {
    std::int64_t count = 1;
    for (auto d : shape) {
        if (d < 0) throw std::invalid_argument("MLMultiArray: negative dimension");
        // Dividing the limit tests the product before it is made, because signed overflow is
        // undefined. The zero test comes first because d is the divisor.
        if (d != 0 && count > std::numeric_limits<std::int64_t>::max() / d) throw std::invalid_argument("MLMultiArray: shape too large");
        count *= d;
    }
    return count;
}

template <typename Int>
Int clampToInt(double value) noexcept {
    // NaN would fail both range tests below, and casting it to an integer is undefined, so it has
    // to be caught first.
    if (std::isnan(value)) return 0;
    const double truncated = std::trunc(value);
    // The final cast is defined only inside the range of Int, so both ends return early. For int8,
    // 300.7 gives 127, -200 gives -128 and 3.9 gives 3.
    if (truncated <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    if (truncated >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    return static_cast<Int>(truncated);
}

}  // namespace

// Compares with the listed types instead of casting, so an unknown code gives no value rather than
// an enum value the switches do not handle. A new element type must be added to this list too.
std::optional<MLMultiArrayDataType> dataTypeFromRaw(std::int32_t raw) noexcept {
    for (auto t : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64,
                   MLMultiArrayDataType::int32, MLMultiArrayDataType::int8}) {
        if (static_cast<std::int32_t>(t) == raw) return t;
    }
    return std::nullopt;
}

std::int32_t toRaw(MLMultiArrayDataType type) noexcept { return static_cast<std::int32_t>(type); }

std::size_t elementSize(MLMultiArrayDataType type) noexcept {
    switch (type) {
    case MLMultiArrayDataType::float16: return 2;
    case MLMultiArrayDataType::float32: return 4;
    case MLMultiArrayDataType::float64: return 8;
    case MLMultiArrayDataType::int32: return 4;
    case MLMultiArrayDataType::int8: return 1;
    }
    return 4;
}

std::string_view name(MLMultiArrayDataType type) noexcept {
    switch (type) {
    case MLMultiArrayDataType::float16: return "float16";
    case MLMultiArrayDataType::float32: return "float32";
    case MLMultiArrayDataType::float64: return "float64";
    case MLMultiArrayDataType::int32: return "int32";
    case MLMultiArrayDataType::int8: return "int8";
    }
    return "unknown";
}

std::vector<std::int64_t> contiguousStrides(std::span<const std::int64_t> shape) {
    std::vector<std::int64_t> strides(shape.size(), 1);
    // Works outward from the innermost stride of 1: shape [2, 3, 4] gives 4, then 3 * 4 = 12, so
    // [12, 4, 1]. A zero dimension counts as 1, which keeps the strides outside it from becoming
    // 0.
    for (std::size_t i = shape.size(); i-- > 1;) strides[i - 1] = strides[i] * std::max<std::int64_t>(shape[i], 1);
    return strides;
}

void* allocateAligned(std::size_t bytes) {
    // The size is rounded up to a multiple of the alignment, as std::aligned_alloc expects: 100
    // bytes become 128. Zero bytes become 64, so an empty array still gets a real pointer.
    const std::size_t rounded = std::max<std::size_t>(64, (bytes + 63) / 64 * 64);
    void* memory = std::aligned_alloc(64, rounded);
    if (memory == nullptr) throw std::bad_alloc();
    std::memset(memory, 0, rounded);
    return memory;
}

std::shared_ptr<void> allocateZeroed(std::size_t bytes) {
    constexpr std::size_t kernelPagesFrom = std::size_t{1} << 20;
    // The two kinds of memory are released differently, so each gets its deleter where it is made:
    // this one with free, the mapped one with munmap, which also needs the length.
    if (bytes < kernelPagesFrom) return std::shared_ptr<void>(allocateAligned(bytes), [](void* p) { std::free(p); });
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    return std::shared_ptr<void>(memory, [bytes](void* p) { ::munmap(p, bytes); });
}

const std::vector<std::int64_t>& MLMultiArray::noDimensions() noexcept {
    static const std::vector<std::int64_t> none;
    return none;
}

MLMultiArray::MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType) : dataType_(dataType) {
    // The count and the strides both read the shape, so they are worked out before it is moved
    // into the layout.
    count_ = productOf(shape);
    // The byte size must not wrap: a short buffer would be written past.
    if (static_cast<std::uint64_t>(count_) > std::numeric_limits<std::size_t>::max() / elementSize(dataType_))
        throw std::invalid_argument("MLMultiArray: shape too large");
    auto strides = contiguousStrides(shape);
    layout_ = std::make_shared<const Layout>(Layout{std::move(shape), std::move(strides)});
    owner_ = allocateZeroed(static_cast<std::size_t>(count_) * elementSize(dataType_));
    data_ = owner_.get();
}

MLMultiArray::MLMultiArray(void* data, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                           std::vector<std::int64_t> strides, Deallocator deallocator)
    : data_(data), dataType_(dataType) {
    // Take ownership first, so the memory is released even when the layout is refused.
    if (deallocator) {
        owner_ = std::shared_ptr<void>(data, [release = std::move(deallocator)](void* p) { release(p); });
    }
    count_ = productOf(shape);
    if (strides.size() != shape.size()) throw std::invalid_argument("MLMultiArray: strides and shape differ in rank");
    for (auto s : strides) {
        if (s < 0) throw std::invalid_argument("MLMultiArray: negative stride");
    }
    layout_ = std::make_shared<const Layout>(Layout{std::move(shape), std::move(strides)});
    // Null is accepted only when there are no elements. An empty shape counts as one element and
    // so needs storage.
    if (data_ == nullptr && count_ != 0) throw std::invalid_argument("MLMultiArray: no storage");
}

MLMultiArray::MLMultiArray(std::shared_ptr<void> owner, void* data, std::vector<std::int64_t> shape,
                           MLMultiArrayDataType dataType, std::vector<std::int64_t> strides)
    : MLMultiArray(data, std::move(shape), dataType, std::move(strides), nullptr) {
    // The delegated constructor got no deallocator and left the owner empty. Setting it here keeps
    // the storage alive for as long as the view, while data may point anywhere inside that
    // storage.
    owner_ = std::move(owner);
}

std::size_t MLMultiArray::byteCount() const noexcept {
    const auto& dims = shape();
    const auto& steps = strides();
    if (dims.empty()) return elementSize(dataType_);
    if (count_ == 0) return 0;
    // The furthest element reached, plus one.
    std::int64_t last = 0;
    for (std::size_t i = 0; i < dims.size(); ++i) last += (dims[i] - 1) * steps[i];
    // Shape [2, 3] with strides [4, 1] reaches offset 1 * 4 + 2 * 1 = 6, which is 7 elements, but
    // the padding after the last row makes it 4 * 2 = 8. With strides [1, 2] the furthest element
    // decides: 6 against 2.
    const std::int64_t extent = std::max(last + 1, steps[0] * dims[0]);
    return static_cast<std::size_t>(extent) * elementSize(dataType_);
}

bool MLMultiArray::isContiguous() const noexcept {
    const auto& dims = shape();
    const auto& steps = strides();
    if (count_ <= 1) return true;
    std::int64_t expected = 1;
    for (std::size_t i = dims.size(); i-- > 0;) {
        // The stride of a dimension of size 1 is ignored, since its only index is 0. Shape [2, 1,
        // 3] with strides [3, 99, 1] is contiguous; shape [2, 3] with strides [4, 1] is not.
        if (dims[i] != 1 && steps[i] != expected) return false;
        expected *= dims[i];
    }
    return true;
}

std::int64_t MLMultiArray::offset(std::span<const std::int64_t> index) const {
    const auto& dims = shape();
    const auto& steps = strides();
    if (index.size() != dims.size()) throw std::out_of_range("MLMultiArray: index of rank " + std::to_string(index.size()) + " for an array of rank " + std::to_string(dims.size()));
    std::int64_t result = 0;
    for (std::size_t i = 0; i < index.size(); ++i) {
        if (index[i] < 0 || index[i] >= dims[i]) throw std::out_of_range("MLMultiArray: index out of range");
        result += index[i] * steps[i];
    }
    return result;
}

std::int64_t MLMultiArray::offsetOfLinearIndex(std::int64_t linearIndex) const {
    const auto& dims = shape();
    const auto& steps = strides();
    if (linearIndex < 0 || linearIndex >= count_) throw std::out_of_range("MLMultiArray: linear index out of range");
    std::int64_t result = 0;
    // Peels indexes off from the innermost dimension. For shape [2, 3] with strides [4, 1],
    // position 4 gives 4 % 3 = 1, then 4 / 3 = 1, so the offset is 1 * 1 + 1 * 4 = 5.
    for (std::size_t i = dims.size(); i-- > 0;) {
        result += (linearIndex % dims[i]) * steps[i];
        linearIndex /= dims[i];
    }
    return result;
}

double MLMultiArray::value(std::int64_t linearIndex) const { return read(offsetOfLinearIndex(linearIndex)); }
void MLMultiArray::setValue(std::int64_t linearIndex, double value) const { write(offsetOfLinearIndex(linearIndex), value); }
double MLMultiArray::value(std::span<const std::int64_t> index) const { return read(offset(index)); }
void MLMultiArray::setValue(std::span<const std::int64_t> index, double value) const { write(offset(index), value); }

void MLMultiArray::requireType(MLMultiArrayDataType expected) const {
    if (expected != dataType_) {
        throw std::logic_error("MLMultiArray: elements are " + std::string(name(dataType_)) + ", not " + std::string(name(expected)));
    }
}

// Each of the five types fits in a double exactly, so reading loses nothing. The offset must
// already have been checked by offset() or offsetOfLinearIndex().
double MLMultiArray::read(std::int64_t offset) const noexcept {
    switch (dataType_) {
    case MLMultiArrayDataType::float16: return static_cast<float>(static_cast<const Float16*>(data_)[offset]);
    case MLMultiArrayDataType::float32: return static_cast<const float*>(data_)[offset];
    case MLMultiArrayDataType::float64: return static_cast<const double*>(data_)[offset];
    case MLMultiArrayDataType::int32: return static_cast<const std::int32_t*>(data_)[offset];
    case MLMultiArrayDataType::int8: return static_cast<const std::int8_t*>(data_)[offset];
    }
    return 0;
}

void MLMultiArray::write(std::int64_t offset, double value) const noexcept {
    switch (dataType_) {
    case MLMultiArrayDataType::float16: static_cast<Float16*>(data_)[offset] = Float16(static_cast<float>(value)); break;
    case MLMultiArrayDataType::float32: static_cast<float*>(data_)[offset] = static_cast<float>(value); break;
    case MLMultiArrayDataType::float64: static_cast<double*>(data_)[offset] = value; break;
    case MLMultiArrayDataType::int32: static_cast<std::int32_t*>(data_)[offset] = clampToInt<std::int32_t>(value); break;
    case MLMultiArrayDataType::int8: static_cast<std::int8_t*>(data_)[offset] = clampToInt<std::int8_t>(value); break;
    }
}

void copyElements(const MLMultiArray& from, const MLMultiArray& to) {
    if (from.shape() != to.shape() || from.dataType() != to.dataType()) {
        throw std::invalid_argument("copyElements: arrays differ in shape or type");
    }
    const std::size_t size = elementSize(from.dataType());
    if (from.isContiguous() && to.isContiguous()) {
        // memmove rather than memcpy, because two handles may share the same storage and the
        // ranges then overlap.
        std::memmove(to.dataPointer(), from.dataPointer(), static_cast<std::size_t>(from.count()) * size);
        return;
    }
    auto* source = static_cast<const std::byte*>(from.dataPointer());
    auto* target = static_cast<std::byte*>(to.dataPointer());
    // Padded layouts still keep their innermost rows dense: copy row by row.
    const auto& shape = from.shape();
    if (!shape.empty() && shape.back() > 0 && from.strides().back() == 1 && to.strides().back() == 1) {
        const std::int64_t row = shape.back();
        const auto rowBytes = static_cast<std::size_t>(row) * size;
        // Steps by whole rows, so i is the position of a row's first element. For shape [2, 3] and
        // strides [4, 1], i is 0 and 3, at offsets 0 and 4, and the padding element after each row
        // is left alone.
        for (std::int64_t i = 0; i < from.count(); i += row) {
            std::memcpy(target + to.offsetOfLinearIndex(i) * static_cast<std::int64_t>(size),
                        source + from.offsetOfLinearIndex(i) * static_cast<std::int64_t>(size), rowBytes);
        }
        return;
    }
    // Reached when the innermost elements of either array are not adjacent, so each one has to be
    // located by itself.
    for (std::int64_t i = 0; i < from.count(); ++i) {
        std::memcpy(target + to.offsetOfLinearIndex(i) * static_cast<std::int64_t>(size),
                    source + from.offsetOfLinearIndex(i) * static_cast<std::int64_t>(size), size);
    }
}

}  // namespace orvanta::platform::ml
