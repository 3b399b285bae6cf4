#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace orvanta::platform::signal {

// Forward discrete Fourier transform of one length, unscaled:
// X[k] = sum over n of x[n] * exp(-2 pi i k n / N). Any length above zero.
// One instance serves one transform at a time (it owns scratch buffers);
// threads that work in parallel keep one each.
class ComplexDFT {
public:
    explicit ComplexDFT(std::size_t length);
    ~ComplexDFT();
    ComplexDFT(const ComplexDFT&) = delete;
    ComplexDFT& operator=(const ComplexDFT&) = delete;

    std::size_t length() const noexcept;
    // Every span holds length() values; outputs may not alias inputs.
    void forward(std::span<const float> realIn, std::span<const float> imagIn,
                 std::span<float> realOut, std::span<float> imagOut);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Forward transform of a real signal of even length N, giving the N/2 + 1
// non-redundant bins (the rest mirror them), unscaled as above.
class RealDFT {
public:
    explicit RealDFT(std::size_t length);
    ~RealDFT();
    RealDFT(const RealDFT&) = delete;
    RealDFT& operator=(const RealDFT&) = delete;

    std::size_t length() const noexcept;
    std::size_t binCount() const noexcept { return length() / 2 + 1; }
    // `in` holds length() samples, the outputs binCount() values each.
    void forward(std::span<const float> in, std::span<float> realOut, std::span<float> imagOut);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvanta::platform::signal
