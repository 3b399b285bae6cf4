/*
 * Multiplies dense row-major matrices, either through Eigen or with a plain triple loop whose
 * fixed order of additions decides the rounding; the dimensions are checked against the spans
 * before either path runs.
 */
#include "platform/Signal/Matrix.hpp"

#include <Eigen/Core>

#include <stdexcept>

namespace orvanta::platform::signal {

void matrixMultiply(std::span<const float> a, std::span<const float> b, std::span<float> c,
                    std::size_t m, std::size_t n, std::size_t p, Summation summation) {
    if (a.size() != m * p || b.size() != p * n || c.size() != m * n) {
        throw std::invalid_argument("matrixMultiply: spans do not match the dimensions");
    }
    if (m == 0 || n == 0) return;
    if (summation == Summation::fast) {
        using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
        const auto rows = static_cast<Eigen::Index>(m), cols = static_cast<Eigen::Index>(n), inner = static_cast<Eigen::Index>(p);
        Eigen::Map<const RowMajor> ma(a.data(), rows, inner);
        Eigen::Map<const RowMajor> mb(b.data(), inner, cols);
        Eigen::Map<RowMajor> mc(c.data(), rows, cols);
        // noalias lets Eigen write into c without a temporary, so a c that overlapped a or b would
        // spoil the product.
        mc.noalias() = ma * mb;
        return;
    }
    for (std::size_t i = 0; i < m; ++i) {
        const float* row = a.data() + i * p;
        for (std::size_t j = 0; j < n; ++j) {
            // With p = 0 the sum stays 0 and c is filled with zeros.
            float sum = 0.0f;
            for (std::size_t k = 0; k < p; ++k) {
                const float product = row[k] * b[k * n + j];
                sum = sum + product;
            }
            c[i * n + j] = sum;
        }
    }
}

}  // namespace orvanta::platform::signal
