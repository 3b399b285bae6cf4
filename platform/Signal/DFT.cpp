#include "platform/Signal/DFT.hpp"

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace orvanta::platform::signal {

namespace {

void requireLength(std::size_t expected, std::size_t actual, const char* what) {
    if (actual != expected) throw std::invalid_argument(std::string(what) + ": wrong buffer length");
}

}  // namespace

struct ComplexDFT::Impl {
    std::size_t length;
    kiss_fft_cfg config;
    std::vector<kiss_fft_cpx> in, out;
};

ComplexDFT::ComplexDFT(std::size_t length) {
    if (length == 0 || length > static_cast<std::size_t>(INT32_MAX)) throw std::invalid_argument("ComplexDFT: bad length");
    kiss_fft_cfg config = kiss_fft_alloc(static_cast<int>(length), 0, nullptr, nullptr);
    if (config == nullptr) throw std::bad_alloc();
    impl_ = std::make_unique<Impl>(Impl{length, config, std::vector<kiss_fft_cpx>(length), std::vector<kiss_fft_cpx>(length)});
}

ComplexDFT::~ComplexDFT() {
    if (impl_) kiss_fft_free(impl_->config);
}

std::size_t ComplexDFT::length() const noexcept { return impl_->length; }

void ComplexDFT::forward(std::span<const float> realIn, std::span<const float> imagIn,
                         std::span<float> realOut, std::span<float> imagOut) {
    const std::size_t n = impl_->length;
    requireLength(n, realIn.size(), "ComplexDFT");
    requireLength(n, imagIn.size(), "ComplexDFT");
    requireLength(n, realOut.size(), "ComplexDFT");
    requireLength(n, imagOut.size(), "ComplexDFT");
    for (std::size_t i = 0; i < n; ++i) impl_->in[i] = kiss_fft_cpx{realIn[i], imagIn[i]};
    kiss_fft(impl_->config, impl_->in.data(), impl_->out.data());
    for (std::size_t i = 0; i < n; ++i) {
        realOut[i] = impl_->out[i].r;
        imagOut[i] = impl_->out[i].i;
    }
}

namespace {

// Power-of-two lengths skip KissFFT: the n real samples are packed as n/2
// complex ones, transformed by an iterative radix-2 FFT on split real and
// imaginary arrays (contiguous twiddles per stage, so the butterflies
// vectorise), then unpacked into the n/2 + 1 bins.
class PackedRealFFT {
public:
    explicit PackedRealFFT(std::size_t length)
        : half_(length / 2), reversed_(half_), stageTwiddles_(2 * half_), unpackTwiddles_(2 * (half_ + 1)), re_(half_), im_(half_) {
        unsigned bits = 0;
        while ((std::size_t{1} << bits) < half_) ++bits;
        for (std::size_t j = 0; j < half_; ++j) {
            std::size_t r = 0;
            for (unsigned b = 0; b < bits; ++b) r |= ((j >> b) & 1u) << (bits - 1 - b);
            reversed_[j] = static_cast<std::uint32_t>(r);
        }
        // Stage with span h uses exp(-i pi j / h), j < h; stored at offset 2 * (h - 1): real parts, then imaginary.
        for (std::size_t h = 1; h < half_; h *= 2) {
            float* table = stageTwiddles_.data() + 2 * (h - 1);
            for (std::size_t j = 0; j < h; ++j) {
                const double angle = -std::numbers::pi * static_cast<double>(j) / static_cast<double>(h);
                table[j] = static_cast<float>(std::cos(angle));
                table[h + j] = static_cast<float>(std::sin(angle));
            }
        }
        for (std::size_t k = 0; k <= half_; ++k) {
            const double angle = -std::numbers::pi * static_cast<double>(k) / static_cast<double>(half_);
            unpackTwiddles_[k] = static_cast<float>(std::cos(angle));
            unpackTwiddles_[half_ + 1 + k] = static_cast<float>(std::sin(angle));
        }
    }

    void forward(const float* in, float* realOut, float* imagOut) {
        const std::size_t m = half_;
        float* __restrict re = re_.data();
        float* __restrict im = im_.data();
        const std::uint32_t* rev = reversed_.data();
        std::size_t h = 1;
        if (m >= 4) {
            // The first two stages together: their twiddles are 1 and -i.
            for (std::size_t b = 0; b < m; b += 4) {
                const float* a0 = in + 2 * rev[b];
                const float* a1 = in + 2 * rev[b + 1];
                const float* a2 = in + 2 * rev[b + 2];
                const float* a3 = in + 2 * rev[b + 3];
                const float s0r = a0[0] + a1[0], s0i = a0[1] + a1[1];
                const float d0r = a0[0] - a1[0], d0i = a0[1] - a1[1];
                const float s1r = a2[0] + a3[0], s1i = a2[1] + a3[1];
                const float d1r = a2[0] - a3[0], d1i = a2[1] - a3[1];
                re[b] = s0r + s1r;
                im[b] = s0i + s1i;
                re[b + 2] = s0r - s1r;
                im[b + 2] = s0i - s1i;
                re[b + 1] = d0r + d1i;
                im[b + 1] = d0i - d1r;
                re[b + 3] = d0r - d1i;
                im[b + 3] = d0i + d1r;
            }
            h = 4;
        } else {
            for (std::size_t j = 0; j < m; ++j) {
                re[j] = in[2 * rev[j]];
                im[j] = in[2 * rev[j] + 1];
            }
        }
        for (; h < m; h *= 2) {
            const float* __restrict wr = stageTwiddles_.data() + 2 * (h - 1);
            const float* __restrict wi = wr + h;
            for (std::size_t b = 0; b < m; b += 2 * h) butterflies(re + b, im + b, wr, wi, h);
        }

        // Z = FFT of x[2j] + i x[2j+1]; X[k] = (Z[k] + conj Z[m-k]) / 2 - i W^k (Z[k] - conj Z[m-k]) / 2.
        realOut[0] = re[0] + im[0];
        imagOut[0] = 0.0f;
        realOut[m] = re[0] - im[0];
        imagOut[m] = 0.0f;
        const float* __restrict wr = unpackTwiddles_.data();
        const float* __restrict wi = wr + m + 1;
        float* __restrict outRe = realOut;
        float* __restrict outIm = imagOut;
        for (std::size_t k = 1; k < m; ++k) {
            const float ar = re[k], ai = im[k], cr = re[m - k], ci = im[m - k];
            const float evenRe = 0.5f * (ar + cr), evenIm = 0.5f * (ai - ci);
            const float oddRe = 0.5f * (ai + ci), oddIm = 0.5f * (cr - ar);
            outRe[k] = evenRe + (wr[k] * oddRe - wi[k] * oddIm);
            outIm[k] = evenIm + (wr[k] * oddIm + wi[k] * oddRe);
        }
    }

private:
    static void butterflies(float* __restrict re, float* __restrict im, const float* __restrict wr, const float* __restrict wi,
                            std::size_t h) {
        float* __restrict hr = re + h;
        float* __restrict hi = im + h;
        for (std::size_t j = 0; j < h; ++j) {
            const float tr = wr[j] * hr[j] - wi[j] * hi[j];
            const float ti = wr[j] * hi[j] + wi[j] * hr[j];
            hr[j] = re[j] - tr;
            hi[j] = im[j] - ti;
            re[j] = re[j] + tr;
            im[j] = im[j] + ti;
        }
    }

    std::size_t half_;
    std::vector<std::uint32_t> reversed_;
    std::vector<float> stageTwiddles_, unpackTwiddles_, re_, im_;
};

}  // namespace

struct RealDFT::Impl {
    std::size_t length;
    kiss_fftr_cfg config = nullptr;  // lengths that are not powers of two
    std::vector<kiss_fft_cpx> out;
    std::unique_ptr<PackedRealFFT> packed;
};

RealDFT::RealDFT(std::size_t length) {
    if (length == 0 || length % 2 != 0 || length > static_cast<std::size_t>(INT32_MAX)) {
        throw std::invalid_argument("RealDFT: the length must be even and above zero");
    }
    impl_ = std::make_unique<Impl>();
    impl_->length = length;
    if (std::has_single_bit(length)) {
        impl_->packed = std::make_unique<PackedRealFFT>(length);
        return;
    }
    impl_->config = kiss_fftr_alloc(static_cast<int>(length), 0, nullptr, nullptr);
    if (impl_->config == nullptr) throw std::bad_alloc();
    impl_->out.resize(length / 2 + 1);
}

RealDFT::~RealDFT() {
    if (impl_ && impl_->config) kiss_fftr_free(impl_->config);
}

std::size_t RealDFT::length() const noexcept { return impl_->length; }

void RealDFT::forward(std::span<const float> in, std::span<float> realOut, std::span<float> imagOut) {
    requireLength(impl_->length, in.size(), "RealDFT");
    requireLength(binCount(), realOut.size(), "RealDFT");
    requireLength(binCount(), imagOut.size(), "RealDFT");
    if (impl_->packed) {
        impl_->packed->forward(in.data(), realOut.data(), imagOut.data());
        return;
    }
    kiss_fftr(impl_->config, in.data(), impl_->out.data());
    for (std::size_t k = 0; k < binCount(); ++k) {
        realOut[k] = impl_->out[k].r;
        imagOut[k] = impl_->out[k].i;
    }
}

}  // namespace orvanta::platform::signal
