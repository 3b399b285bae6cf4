#include "platform/Signal/Vector.hpp"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace orvanta::platform::signal {

namespace {

void sameLength(std::size_t a, std::size_t b) {
    if (a != b) throw std::invalid_argument("vector operation: lengths differ");
}

}  // namespace

void clear(std::span<float> out) {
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
    std::ptrdiff_t ix = incX < 0 ? (1 - n) * incX : 0;
    std::ptrdiff_t iy = incY < 0 ? (1 - n) * incY : 0;
    for (std::ptrdiff_t i = 0; i < n; ++i, ix += incX, iy += incY) y[iy] = x[ix];
}

MaximumAndIndex maximumWithIndex(std::span<const float> values) {
    MaximumAndIndex best{-std::numeric_limits<float>::infinity(), 0};
    bool found = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!found ? values[i] >= best.value : values[i] > best.value) {
            best = {values[i], i};
            found = true;
        }
    }
    return best;
}

}  // namespace orvanta::platform::signal
