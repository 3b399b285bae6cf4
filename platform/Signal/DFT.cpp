#include "platform/Signal/DFT.hpp"

#include <kiss_fft.h>
#include <kiss_fftr.h>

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

struct RealDFT::Impl {
    std::size_t length;
    kiss_fftr_cfg config;
    std::vector<kiss_fft_cpx> out;
};

RealDFT::RealDFT(std::size_t length) {
    if (length == 0 || length % 2 != 0 || length > static_cast<std::size_t>(INT32_MAX)) {
        throw std::invalid_argument("RealDFT: the length must be even and above zero");
    }
    kiss_fftr_cfg config = kiss_fftr_alloc(static_cast<int>(length), 0, nullptr, nullptr);
    if (config == nullptr) throw std::bad_alloc();
    impl_ = std::make_unique<Impl>(Impl{length, config, std::vector<kiss_fft_cpx>(length / 2 + 1)});
}

RealDFT::~RealDFT() {
    if (impl_) kiss_fftr_free(impl_->config);
}

std::size_t RealDFT::length() const noexcept { return impl_->length; }

void RealDFT::forward(std::span<const float> in, std::span<float> realOut, std::span<float> imagOut) {
    requireLength(impl_->length, in.size(), "RealDFT");
    requireLength(binCount(), realOut.size(), "RealDFT");
    requireLength(binCount(), imagOut.size(), "RealDFT");
    kiss_fftr(impl_->config, in.data(), impl_->out.data());
    for (std::size_t k = 0; k < binCount(); ++k) {
        realOut[k] = impl_->out[k].r;
        imagOut[k] = impl_->out[k].i;
    }
}

}  // namespace orvanta::platform::signal
