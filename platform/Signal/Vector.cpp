/*
 * Provides element-wise float arithmetic, strided copies, block transposition and a maximum
 * search. The functions that take several spans compare lengths first and throw before writing,
 * while stridedCopy and transpose take raw pointers and rely on the caller's counts and strides.
 * Only transpose has SSE code, with scalar loops for the rows and columns that do not fill a group
 * of four.
 */
#include "platform/Signal/Vector.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace orvanta::platform::signal {

namespace {

void sameLength(std::size_t a, std::size_t b) {
    if (a != b) throw std::invalid_argument("vector operation: lengths differ");
}

#if defined(__SSE__)
// Four rows of four at `s` become four columns at `d`.
inline void transpose4x4(const float* s, std::ptrdiff_t sourceRowStride, float* d, std::ptrdiff_t destinationRowStride) {
    // Rows may start at any float, hence the unaligned loads. Strides count floats, not bytes.
    __m128 a = _mm_loadu_ps(s);
    __m128 b = _mm_loadu_ps(s + sourceRowStride);
    __m128 e = _mm_loadu_ps(s + 2 * sourceRowStride);
    __m128 f = _mm_loadu_ps(s + 3 * sourceRowStride);
    _MM_TRANSPOSE4_PS(a, b, e, f);
    _mm_storeu_ps(d, a);
    _mm_storeu_ps(d + destinationRowStride, b);
    _mm_storeu_ps(d + 2 * destinationRowStride, e);
    _mm_storeu_ps(d + 3 * destinationRowStride, f);
}
#endif

}  // namespace

void clear(std::span<float> out) {
    // An empty span may hold a null pointer, which memset must not be given even for zero bytes.
    // All-zero bytes read back as +0.0f.
    if (!out.empty()) std::memset(out.data(), 0, out.size_bytes());
}

void copy(std::span<const float> from, std::span<float> to) {
    sameLength(from.size(), to.size());
    if (!from.empty()) std::memmove(to.data(), from.data(), from.size_bytes());
}

void add(std::span<const float> a, std::span<const float> b, std::span<float> out) {
    sameLength(a.size(), b.size());
    sameLength(a.size(), out.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] + b[i];
}

void multiply(std::span<const float> a, std::span<const float> b, std::span<float> out) {
    sameLength(a.size(), b.size());
    sameLength(a.size(), out.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] * b[i];
}

void square(std::span<const float> a, std::span<float> out) {
    sameLength(a.size(), out.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] * a[i];
}

void multiplyScalarAdd(std::span<const float> a, float scalar, std::span<const float> c, std::span<float> out) {
    sameLength(a.size(), c.size());
    sameLength(a.size(), out.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const float product = a[i] * scalar;
        out[i] = product + c[i];
    }
}

void stridedCopy(std::size_t count, const float* x, std::ptrdiff_t incX, float* y, std::ptrdiff_t incY) {
    if (count == 0) return;
    if (incX == 1 && incY == 1) {
        std::memmove(y, x, count * sizeof(float));
        return;
    }
    const auto n = static_cast<std::ptrdiff_t>(count);
    // A negative stride starts at the far end so offsets stay at zero or above: count 3 with incX
    // -1 reads x[2], x[1], x[0]. With incX 0, x[0] is repeated; with incY 0, y[0] keeps the last
    // value.
    std::ptrdiff_t ix = incX < 0 ? (1 - n) * incX : 0;
    std::ptrdiff_t iy = incY < 0 ? (1 - n) * incY : 0;
    for (std::ptrdiff_t i = 0; i < n; ++i, ix += incX, iy += incY) y[iy] = x[ix];
}

void transpose(std::size_t rows, std::size_t columns, const float* source, std::ptrdiff_t sourceRowStride, float* destination,
               std::ptrdiff_t destinationRowStride) {
    // Strides are signed, so indices are cast to match; multiplying by a size_t would turn a
    // negative stride into a huge unsigned number.
    const auto at = [](std::size_t i) { return static_cast<std::ptrdiff_t>(i); };
#if defined(__SSE__)
    if (columns <= 16) {
        // A narrow strip (a few frames of many rows): four source rows at a
        // time, all their columns at once, so each source line is read once.
        std::size_t r = 0;
        // With 10 rows and 6 columns, rows 0 to 7 go in two bands, columns 0 to 3 through
        // registers and 4 and 5 singly; rows 8 and 9 fall to the loop after.
        for (; r + 4 <= rows; r += 4) {
            const float* s = source + at(r) * sourceRowStride;
            std::size_t c = 0;
            for (; c + 4 <= columns; c += 4) {
                transpose4x4(s + c, sourceRowStride, destination + at(c) * destinationRowStride + at(r), destinationRowStride);
            }
            for (; c < columns; ++c) {
                for (std::size_t k = r; k < r + 4; ++k) destination[at(c) * destinationRowStride + at(k)] = source[at(k) * sourceRowStride + at(c)];
            }
        }
        for (; r < rows; ++r) {
            for (std::size_t c = 0; c < columns; ++c) destination[at(c) * destinationRowStride + at(r)] = source[at(r) * sourceRowStride + at(c)];
        }
        return;
    }
#endif
    // 64 source rows at a time: their cache lines stay in the first-level
    // cache while every column group of the block is read from them.
    constexpr std::size_t kRowBlock = 64;
    for (std::size_t r0 = 0; r0 < rows; r0 += kRowBlock) {
        // The last block may be short: 130 rows give blocks starting at 0, 64 and 128, the last
        // with two rows.
        const std::size_t r1 = std::min(rows, r0 + kRowBlock);
        std::size_t c = 0;
#if defined(__SSE__)
        for (; c + 4 <= columns; c += 4) {
            std::size_t r = r0;
            for (; r + 4 <= r1; r += 4) {
                transpose4x4(source + at(r) * sourceRowStride + at(c), sourceRowStride, destination + at(c) * destinationRowStride + at(r),
                             destinationRowStride);
            }
            for (; r < r1; ++r) {
                for (std::size_t k = c; k < c + 4; ++k) destination[at(k) * destinationRowStride + at(r)] = source[at(r) * sourceRowStride + at(k)];
            }
        }
#endif
        // c carries on from the SSE loop, so 18 columns leave 16 and 17; without SSE it starts at
        // 0 and covers every column.
        for (; c < columns; ++c) {
            float* d = destination + at(c) * destinationRowStride;
            for (std::size_t r = r0; r < r1; ++r) d[r] = source[at(r) * sourceRowStride + at(c)];
        }
    }
}

MaximumAndIndex maximumWithIndex(std::span<const float> values) {
    MaximumAndIndex best{-std::numeric_limits<float>::infinity(), 0};
    bool found = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The first pick uses >= so that -infinity can be chosen: {NaN, -infinity} gives index 1,
        // not 0. After that, strict > keeps the earliest of equal values. NaN fails both tests.
        if (!found ? values[i] >= best.value : values[i] > best.value) {
            best = {values[i], i};
            found = true;
        }
    }
    return best;
}

}  // namespace orvanta::platform::signal
