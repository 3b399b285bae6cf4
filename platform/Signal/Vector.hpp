#pragma once

#include <cstddef>
#include <span>

namespace orvanta::platform::signal {

// Element-wise operations on single-precision vectors. Each output element is
// formed with the one operation written beside it, in single precision, in
// index order; nothing is fused or reordered, so results are reproducible
// bit for bit. Spans of different lengths are refused (std::invalid_argument).
// An output may be the same span as an input.

void clear(std::span<float> out);                                   // out[i] = 0
void copy(std::span<const float> from, std::span<float> to);        // to[i] = from[i] (overlap-safe)
void add(std::span<const float> a, std::span<const float> b, std::span<float> out);       // a[i] + b[i]
void multiply(std::span<const float> a, std::span<const float> b, std::span<float> out);  // a[i] * b[i]
void square(std::span<const float> a, std::span<float> out);                               // a[i] * a[i]
// out[i] = a[i] * scalar + c[i] (the product is rounded before the sum).
void multiplyScalarAdd(std::span<const float> a, float scalar, std::span<const float> c, std::span<float> out);

// Copies `count` elements from x[0], x[incX], x[2 incX]… to y[0], y[incY]…
// Strides may be negative or zero as in the usual BLAS copy (then the runs
// start from the far end); contiguous runs are moved in one overlap-safe move.
void stridedCopy(std::size_t count, const float* x, std::ptrdiff_t incX, float* y, std::ptrdiff_t incY);

// Transposes a block: destination[c * destinationRowStride + r] = source[r *
// sourceRowStride + c] for r < rows, c < columns (each row of the source is
// contiguous). Works in cache-sized blocks with 4 x 4 register transposes where
// the processor has them; the blocks must not overlap.
void transpose(std::size_t rows, std::size_t columns, const float* source, std::ptrdiff_t sourceRowStride, float* destination,
               std::ptrdiff_t destinationRowStride);

struct MaximumAndIndex {
    float value;
    std::size_t index;
};
// The largest element and its index; among equal maxima the lowest index.
// NaN elements are never chosen. An empty span gives {-infinity, 0}.
MaximumAndIndex maximumWithIndex(std::span<const float> values);

}  // namespace orvanta::platform::signal
