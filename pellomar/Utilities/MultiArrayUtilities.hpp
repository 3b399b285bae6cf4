#pragma once

#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace pellomar {

using orvanta::platform::ml::MLMultiArray;
using orvanta::platform::ml::MLMultiArrayDataType;
using orvanta::platform::signal::Float16;

// Creating a half-precision array failed (its storage could not be made).
class MLMultiArrayCreationError : public std::exception {
public:
    enum class Case { pixelBufferFailed };
    explicit MLMultiArrayCreationError(Case kind = Case::pixelBufferFailed) : kind_(kind) {}
    Case kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return "Failed to create IOSurface-backed pixel buffer for MLMultiArray"; }
    bool operator==(const MLMultiArrayCreationError& other) const noexcept { return kind_ == other.kind_; }

private:
    Case kind_;
};

// An initial value of any element type; it is written only when its type is
// the array's element type (a 64-bit integer matches none of them).
using MultiArrayInitialValue = std::variant<Float16, float, double, std::int32_t, std::int8_t, std::int64_t>;

// A new array of the shape and type, every element set to `initialValue`
// when its type matches, else left zero. A half-precision array with no
// dimensions cannot be made (MLMultiArrayCreationError).
MLMultiArray makeMultiArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType, const MultiArrayInitialValue& initialValue);

// An int32 array of shape 1 x ... x 1 x count (`dims` dimensions) holding the
// values. `dims` below 1 or a value beyond 32 bits is refused (std::invalid_argument).
MLMultiArray multiArrayFrom(std::span<const int> values, int dims);

// Sum of index[i] x strides[i] over the shorter of the two lists; the array's
// own strides when none are given.
std::int64_t linearOffset(const MLMultiArray& array, std::span<const std::int64_t> index,
                          std::optional<std::span<const std::int64_t>> strides = std::nullopt);
std::int64_t linearOffset(const MLMultiArray& array, std::span<const double> index,
                          std::optional<std::span<const std::int64_t>> strides = std::nullopt);

// Writes `value` at elements [begin, end) of the last dimension of a
// 1 x 1 x N half-precision array (the logits). The range is clamped to 0 ..< N;
// another shape or element type is refused (std::invalid_argument).
void fillLastDimension(const MLMultiArray& array, std::int64_t begin, std::int64_t end, Float16 value);

// Writes `value` at each index that has one component per dimension, each in
// range; other indices are skipped. T must be the array's element type
// (std::logic_error otherwise).
template <typename T>
void fill(const MLMultiArray& array, const std::vector<std::vector<std::int64_t>>& indexes, T value) {
    T* data = array.data<T>();
    const auto& shape = array.shape();
    for (const auto& index : indexes) {
        if (index.size() != shape.size()) continue;
        bool inside = true;
        for (std::size_t i = 0; i < index.size() && inside; ++i) inside = index[i] >= 0 && index[i] < shape[i];
        if (inside) data[linearOffset(array, std::span<const std::int64_t>(index))] = value;
    }
}

template <typename T>
void fill(const MLMultiArray& array, const std::vector<std::vector<double>>& indexes, T value) {
    std::vector<std::vector<std::int64_t>> whole;
    whole.reserve(indexes.size());
    for (const auto& index : indexes) whole.emplace_back(index.begin(), index.end());
    fill(array, whole, value);
}

}  // namespace pellomar
