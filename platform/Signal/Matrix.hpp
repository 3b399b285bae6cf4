#pragma once

#include <cstddef>
#include <span>

namespace orvanta::platform::signal {

// How the sums of a product are formed.
enum class Summation {
    // Each output element is one single-precision sum over k = 0, 1, 2…
    // in that order, products rounded before each addition. Bit-reproducible;
    // the mel front end's arithmetic is defined with it.
    sequential,
    // Blocked and vectorised (Eigen); the order of additions is unspecified,
    // so the last bits may differ from the sequential sum. For large products.
    fast,
};

// C (m x n) = A (m x p) * B (p x n); all three dense and row-major, C distinct
// from A and B. Wrong span lengths are refused (std::invalid_argument).
void matrixMultiply(std::span<const float> a, std::span<const float> b, std::span<float> c,
                    std::size_t m, std::size_t n, std::size_t p, Summation summation = Summation::sequential);

}  // namespace orvanta::platform::signal
