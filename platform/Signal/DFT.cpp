/*
 * Computes forward Fourier transforms between planar real and imaginary spans, using tables and
 * buffers set up once per length. ComplexDFT zips its input into interleaved KissFFT buffers and
 * splits the result again. RealDFT picks its engine in the constructor: a power of two gets the
 * packed FFT below, another even length gets KissFFT's real transform, and forward follows that
 * choice. Span lengths are checked before data is touched. Both classes work in buffers held by
 * their Impl, so calls on one instance must not overlap.
 */
#include "platform/Signal/DFT.hpp"

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#include <emmintrin.h>
#endif

namespace orvanta::platform::signal {

namespace {

// The transform loops index without bounds checks, so each forward calls this for its spans first.
// `what` puts the class name in the message.
void requireLength(std::size_t expected, std::size_t actual, const char* what) {
    if (actual != expected) throw std::invalid_argument(std::string(what) + ": wrong buffer length");
}

}  // namespace

// config is a raw handle that ~ComplexDFT must free; the two vectors hold length elements each and
// are reused by every forward call.
struct ComplexDFT::Impl {
    std::size_t length;
    kiss_fft_cfg config;
    std::vector<kiss_fft_cpx> in, out;
};

ComplexDFT::ComplexDFT(std::size_t length) {
    // kiss_fft_alloc takes an int, so a length above INT32_MAX could not be passed on intact.
    if (length == 0 || length > static_cast<std::size_t>(INT32_MAX)) throw std::invalid_argument("ComplexDFT: bad length");
    // The 0 selects the forward direction. The null pointers make KissFFT allocate the memory
    // itself, so a null result means failure and kiss_fft_free is the matching release.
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

// Power-of-two lengths skip KissFFT (the mel front ends spend most of their
// time here): the n real samples are packed as n/2 complex ones, transformed
// by an iterative radix-2 FFT on split real and imaginary arrays (stages two
// at a time, SSE2 butterflies over contiguous per-stage twiddles), then
// unpacked into the n/2 + 1 bins. Everything is precomputed; forward does
// not allocate.
class PackedRealFFT {
public:
    // length must be a power of two, at least 2; RealDFT checks that before building one. With
    // length 2, half_ is 1 and no stage table is filled.
    explicit PackedRealFFT(std::size_t length)
        : half_(length / 2), reversed_(half_), stageTwiddles_(2 * half_), unpackTwiddles_(2 * (half_ + 1)), re_(half_), im_(half_) {
        unsigned bits = 0;
        while ((std::size_t{1} << bits) < half_) ++bits;
        for (std::size_t j = 0; j < half_; ++j) {
            // Mirrors the low `bits` bits of j: with half_ = 8, bits is 3 and j = 3 (011) becomes
            // 6 (110).
            std::size_t r = 0;
            for (unsigned b = 0; b < bits; ++b) r |= ((j >> b) & 1u) << (bits - 1 - b);
            reversed_[j] = static_cast<std::uint32_t>(r);
        }
        // Stage with span h uses exp(-i pi j / h), j < h; stored at offset 2 * (h - 1): real parts, then imaginary.
        for (std::size_t h = 1; h < half_; h *= 2) {
            // Spans 1, 2 and 4 take 2, 4 and 8 floats and start at 0, 2 and 6, so the tables lie
            // end to end.
            float* table = stageTwiddles_.data() + 2 * (h - 1);
            for (std::size_t j = 0; j < h; ++j) {
                // Each angle is computed afresh in double and narrowed last, so no error builds up
                // along the table.
                const double angle = -std::numbers::pi * static_cast<double>(j) / static_cast<double>(h);
                table[j] = static_cast<float>(std::cos(angle));
                table[h + j] = static_cast<float>(std::sin(angle));
            }
        }
        // These are exp(-2 pi i k / length), cosines first, then sines from slot half_ + 1.
        for (std::size_t k = 0; k <= half_; ++k) {
            const double angle = -std::numbers::pi * static_cast<double>(k) / static_cast<double>(half_);
            unpackTwiddles_[k] = static_cast<float>(std::cos(angle));
            unpackTwiddles_[half_ + 1 + k] = static_cast<float>(std::sin(angle));
        }
    }

    // The first step loads re_ and im_ in bit-reversed order, later stages run in place there, and
    // unpacking writes the outputs. h is the span of the next stage, and the stages are done when
    // it reaches m. For length 512, m is 256 and h goes 4, 16, 64, 256; for length 256 the double
    // passes stop at h = 64 and a single stage finishes.
    void forward(const float* in, float* realOut, float* imagOut) {
        const std::size_t m = half_;
        float* __restrict re = re_.data();
        float* __restrict im = im_.data();
        const std::uint32_t* rev = reversed_.data();
        std::size_t h = 1;
#if defined(__SSE2__)
        // firstStagesVector takes offsets four at a time from the first quarter, so m / 4 must be
        // a multiple of four; for powers of two that starts at 16.
        const bool vectorStart = m >= 16;
#else
        const bool vectorStart = false;
#endif
        if (vectorStart) {
            firstStagesVector(in, re, im);
            h = 4;
        } else if (m >= 4) {
            // The first two stages together: their twiddles are 1 and -i.
            for (std::size_t b = 0; b < m; b += 4) {
                // The four indices are q, q + m/2, q + m/4 and q + 3m/4; with m = 8 and b = 0 they
                // are 0, 4, 2, 6. The factor 2 steps over sample pairs: the even-indexed sample
                // serves as real part, the next one as imaginary part.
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
                // -i times (d1r, d1i) is (d1i, -d1r), so d0 - i d1 needs no multiplication; b + 3
                // gets d0 + i d1.
                re[b + 1] = d0r + d1i;
                im[b + 1] = d0i - d1r;
                re[b + 3] = d0r - d1i;
                im[b + 3] = d0i + d1r;
            }
            h = 4;
        } else {
            // Only m = 1 and m = 2 get here. h stays 1, so m = 2 still gets its one stage from
            // butterflies below, and m = 1 needs none.
            for (std::size_t j = 0; j < m; ++j) {
                re[j] = in[2 * rev[j]];
                im[j] = in[2 * rev[j] + 1];
            }
        }
        // Two radix-2 stages per pass while two remain: half the trips through the data, same arithmetic.
        for (; 2 * h < m; h *= 4) {
            // w1 is the table of span h, w2 that of span 2h. w2 holds 2h cosines before its sines,
            // so its imaginary part starts at w2r + 2h, though just the first h of each are read.
            const float* __restrict w1r = stageTwiddles_.data() + 2 * (h - 1);
            const float* __restrict w2r = stageTwiddles_.data() + 2 * (2 * h - 1);
            for (std::size_t b = 0; b < m; b += 4 * h) doubleButterflies(re + b, im + b, w1r, w1r + h, w2r, w2r + 2 * h, h);
        }
        // One stage is left when log2(m) is odd, as with m = 8 or 128. Its span is m / 2, so one
        // call covers the whole array.
        if (h < m) {
            const float* __restrict wr = stageTwiddles_.data() + 2 * (h - 1);
            butterflies(re, im, wr, wr + h, h);
        }

        // Z = FFT of x[2j] + i x[2j+1]; X[k] = (Z[k] + conj Z[m-k]) / 2 - i W^k (Z[k] - conj Z[m-k]) / 2.
        realOut[0] = re[0] + im[0];
        // Bins 0 and m both come from Z[0], since Z[m] wraps round to it, and both are real.
        // Samples 3 and 1 with length 2 give re[0] = 3, im[0] = 1 and the bins 4 and 2.
        imagOut[0] = 0.0f;
        realOut[m] = re[0] - im[0];
        imagOut[m] = 0.0f;
        const float* __restrict wr = unpackTwiddles_.data();
        const float* __restrict wi = wr + m + 1;
        float* __restrict outRe = realOut;
        float* __restrict outIm = imagOut;
        std::size_t k = 1;
#if defined(__SSE2__)
        const __m128 half = _mm_set1_ps(0.5f);
        // The bound keeps the mirrored load at index 1 or higher. With m = 16, k = 1 pairs Z[1..4]
        // with Z[15..12], k = 5 and 9 follow, and bins 13 to 15 are left to the scalar loop.
        for (; k + 4 <= m; k += 4) {
            // Z[m-k-3 .. m-k], turned round to line up with Z[k .. k+3].
            const __m128 cr = _mm_shuffle_ps(_mm_loadu_ps(re + m - k - 3), _mm_loadu_ps(re + m - k - 3), _MM_SHUFFLE(0, 1, 2, 3));
            const __m128 ci = _mm_shuffle_ps(_mm_loadu_ps(im + m - k - 3), _mm_loadu_ps(im + m - k - 3), _MM_SHUFFLE(0, 1, 2, 3));
            const __m128 ar = _mm_loadu_ps(re + k), ai = _mm_loadu_ps(im + k);
            // even and odd are the spectra of the even- and odd-indexed samples. The conjugate
            // shows up as the sign of ci, and the factor -i swaps the parts of odd, which is why
            // oddIm is cr - ar.
            const __m128 evenRe = _mm_mul_ps(half, _mm_add_ps(ar, cr)), evenIm = _mm_mul_ps(half, _mm_sub_ps(ai, ci));
            const __m128 oddRe = _mm_mul_ps(half, _mm_add_ps(ai, ci)), oddIm = _mm_mul_ps(half, _mm_sub_ps(cr, ar));
            const __m128 twr = _mm_loadu_ps(wr + k), twi = _mm_loadu_ps(wi + k);
            _mm_storeu_ps(outRe + k, _mm_add_ps(evenRe, _mm_sub_ps(_mm_mul_ps(twr, oddRe), _mm_mul_ps(twi, oddIm))));
            _mm_storeu_ps(outIm + k, _mm_add_ps(evenIm, _mm_add_ps(_mm_mul_ps(twr, oddIm), _mm_mul_ps(twi, oddRe))));
        }
#endif
        // Without SSE2 this covers bins 1 to m - 1. It must keep the same formulas as the vector
        // loop, or bins of one transform would be computed differently.
        for (; k < m; ++k) {
            const float ar = re[k], ai = im[k], cr = re[m - k], ci = im[m - k];
            const float evenRe = 0.5f * (ar + cr), evenIm = 0.5f * (ai - ci);
            const float oddRe = 0.5f * (ai + ci), oddIm = 0.5f * (cr - ar);
            outRe[k] = evenRe + (wr[k] * oddRe - wi[k] * oddIm);
            outIm[k] = evenIm + (wr[k] * oddIm + wi[k] * oddRe);
        }
    }

private:
    // The first two stages, reading the input in order: quarter-length
    // offset p feeds the block of four at rev[p] (bit reversal keeps the
    // pairs p, p + m/2 and p + m/4, p + 3m/4 together in that block).
    void firstStagesVector([[maybe_unused]] const float* in, [[maybe_unused]] float* __restrict re, [[maybe_unused]] float* __restrict im) const {
#if defined(__SSE2__)
        const std::size_t quarter = half_ / 4;
        const std::uint32_t* rev = reversed_.data();
        // Splits r0 i0 r1 i1 and r2 i2 r3 i3 into four real and four imaginary parts. The loads
        // are unaligned because a caller's span promises no alignment.
        auto load = [in](std::size_t p, __m128& r, __m128& i) {
            const __m128 lo = _mm_loadu_ps(in + 2 * p), hi = _mm_loadu_ps(in + 2 * p + 4);
            r = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
            i = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
        };
        for (std::size_t p = 0; p < quarter; p += 4) {
            __m128 a0r, a0i, a1r, a1i, a2r, a2i, a3r, a3i;
            load(p, a0r, a0i);
            // a1 comes from half way and a2 from a quarter, the same order as in the scalar
            // version; swapping these offsets would pair the wrong samples.
            load(p + 2 * quarter, a1r, a1i);
            load(p + quarter, a2r, a2i);
            load(p + 3 * quarter, a3r, a3i);
            const __m128 s0r = _mm_add_ps(a0r, a1r), s0i = _mm_add_ps(a0i, a1i), d0r = _mm_sub_ps(a0r, a1r), d0i = _mm_sub_ps(a0i, a1i);
            const __m128 s1r = _mm_add_ps(a2r, a3r), s1i = _mm_add_ps(a2i, a3i), d1r = _mm_sub_ps(a2r, a3r), d1i = _mm_sub_ps(a2i, a3i);
            __m128 r0 = _mm_add_ps(s0r, s1r), r1 = _mm_add_ps(d0r, d1i), r2 = _mm_sub_ps(s0r, s1r), r3 = _mm_sub_ps(d0r, d1i);
            __m128 i0 = _mm_add_ps(s0i, s1i), i1 = _mm_sub_ps(d0i, d1r), i2 = _mm_sub_ps(s0i, s1i), i3 = _mm_add_ps(d0i, d1r);
            // Until here r0 holds output 0 of four different blocks, r1 output 1, and so on. The
            // transpose leaves one block in each register, ready to be stored whole.
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _MM_TRANSPOSE4_PS(i0, i1, i2, i3);
            // Below m / 4 the top two index bits of p are zero, so rev[p] is a multiple of four,
            // the start of a block. With m = 16, p = 0 to 3 store at 0, 8, 4 and 12.
            _mm_storeu_ps(re + rev[p], r0);
            _mm_storeu_ps(im + rev[p], i0);
            _mm_storeu_ps(re + rev[p + 1], r1);
            _mm_storeu_ps(im + rev[p + 1], i1);
            _mm_storeu_ps(re + rev[p + 2], r2);
            _mm_storeu_ps(im + rev[p + 2], i2);
            _mm_storeu_ps(re + rev[p + 3], r3);
            _mm_storeu_ps(im + rev[p + 3], i3);
        }
#endif
    }

    // One radix-2 stage in place on 2h points: a and the point b, h further on, become a + w b and
    // a - w b. With SSE2 the scalar loop has work only for h = 1, as the larger spans passed in
    // are multiples of four.
    static void butterflies(float* __restrict re, float* __restrict im, const float* __restrict wr, const float* __restrict wi,
                            std::size_t h) {
        float* __restrict hr = re + h;
        float* __restrict hi = im + h;
        std::size_t j = 0;
#if defined(__SSE2__)
        for (; j + 4 <= h; j += 4) {
            const __m128 xr = _mm_loadu_ps(hr + j), xi = _mm_loadu_ps(hi + j), cr = _mm_loadu_ps(wr + j), ci = _mm_loadu_ps(wi + j);
            const __m128 tr = _mm_sub_ps(_mm_mul_ps(cr, xr), _mm_mul_ps(ci, xi));
            const __m128 ti = _mm_add_ps(_mm_mul_ps(cr, xi), _mm_mul_ps(ci, xr));
            const __m128 ar = _mm_loadu_ps(re + j), ai = _mm_loadu_ps(im + j);
            _mm_storeu_ps(hr + j, _mm_sub_ps(ar, tr));
            _mm_storeu_ps(hi + j, _mm_sub_ps(ai, ti));
            _mm_storeu_ps(re + j, _mm_add_ps(ar, tr));
            _mm_storeu_ps(im + j, _mm_add_ps(ai, ti));
        }
#endif
        for (; j < h; ++j) {
            const float tr = wr[j] * hr[j] - wi[j] * hi[j];
            const float ti = wr[j] * hi[j] + wi[j] * hr[j];
            // The difference is stored first because re[j] and im[j] are still needed unchanged;
            // the sums then overwrite them.
            hr[j] = re[j] - tr;
            hi[j] = im[j] - ti;
            re[j] = re[j] + tr;
            im[j] = im[j] + ti;
        }
    }

    // Stages h and 2h on a block of 4h points; the second stage's odd half uses w2 times -i.
    static void doubleButterflies(float* __restrict re, float* __restrict im, const float* __restrict w1r, const float* __restrict w1i,
                                  const float* __restrict w2r, const float* __restrict w2i, std::size_t h) {
        // Stage h pairs quarter 0 with 1 and 2 with 3; stage 2h then pairs 0 with 2 and 1 with 3.
        // Each j involves the same four points in both stages, so one visit can finish them.
        float* __restrict r1 = re + h;
        float* __restrict i1 = im + h;
        float* __restrict r2 = re + 2 * h;
        float* __restrict i2 = im + 2 * h;
        float* __restrict r3 = re + 3 * h;
        float* __restrict i3 = im + 3 * h;
        std::size_t j = 0;
#if defined(__SSE2__)
        for (; j + 4 <= h; j += 4) {
            const __m128 c1r = _mm_loadu_ps(w1r + j), c1i = _mm_loadu_ps(w1i + j), c2r = _mm_loadu_ps(w2r + j), c2i = _mm_loadu_ps(w2i + j);
            const __m128 x1r = _mm_loadu_ps(r1 + j), x1i = _mm_loadu_ps(i1 + j), x3r = _mm_loadu_ps(r3 + j), x3i = _mm_loadu_ps(i3 + j);
            const __m128 t1r = _mm_sub_ps(_mm_mul_ps(c1r, x1r), _mm_mul_ps(c1i, x1i));
            const __m128 t1i = _mm_add_ps(_mm_mul_ps(c1r, x1i), _mm_mul_ps(c1i, x1r));
            const __m128 t3r = _mm_sub_ps(_mm_mul_ps(c1r, x3r), _mm_mul_ps(c1i, x3i));
            const __m128 t3i = _mm_add_ps(_mm_mul_ps(c1r, x3i), _mm_mul_ps(c1i, x3r));
            const __m128 x0r = _mm_loadu_ps(re + j), x0i = _mm_loadu_ps(im + j), x2r = _mm_loadu_ps(r2 + j), x2i = _mm_loadu_ps(i2 + j);
            // b0 to b3 are the values stage h alone would have left in the four quarters.
            const __m128 b0r = _mm_add_ps(x0r, t1r), b0i = _mm_add_ps(x0i, t1i), b1r = _mm_sub_ps(x0r, t1r), b1i = _mm_sub_ps(x0i, t1i);
            const __m128 b2r = _mm_add_ps(x2r, t3r), b2i = _mm_add_ps(x2i, t3i), b3r = _mm_sub_ps(x2r, t3r), b3i = _mm_sub_ps(x2i, t3i);
            const __m128 u2r = _mm_sub_ps(_mm_mul_ps(c2r, b2r), _mm_mul_ps(c2i, b2i));
            const __m128 u2i = _mm_add_ps(_mm_mul_ps(c2r, b2i), _mm_mul_ps(c2i, b2r));
            // The twiddle at j + h in the span 2h table equals the one at j times -i, so the parts
            // are swapped and one sign changed instead of reading the table's second half.
            const __m128 u3r = _mm_add_ps(_mm_mul_ps(c2r, b3i), _mm_mul_ps(c2i, b3r));
            const __m128 u3i = _mm_sub_ps(_mm_mul_ps(c2i, b3i), _mm_mul_ps(c2r, b3r));
            _mm_storeu_ps(re + j, _mm_add_ps(b0r, u2r));
            _mm_storeu_ps(im + j, _mm_add_ps(b0i, u2i));
            _mm_storeu_ps(r2 + j, _mm_sub_ps(b0r, u2r));
            _mm_storeu_ps(i2 + j, _mm_sub_ps(b0i, u2i));
            _mm_storeu_ps(r1 + j, _mm_add_ps(b1r, u3r));
            _mm_storeu_ps(i1 + j, _mm_add_ps(b1i, u3i));
            _mm_storeu_ps(r3 + j, _mm_sub_ps(b1r, u3r));
            _mm_storeu_ps(i3 + j, _mm_sub_ps(b1i, u3i));
        }
#endif
        // h is 4, 16, 64 and so on here, so this loop has work only in builds without SSE2.
        for (; j < h; ++j) {
            const float t1r = w1r[j] * r1[j] - w1i[j] * i1[j], t1i = w1r[j] * i1[j] + w1i[j] * r1[j];
            const float t3r = w1r[j] * r3[j] - w1i[j] * i3[j], t3i = w1r[j] * i3[j] + w1i[j] * r3[j];
            const float b0r = re[j] + t1r, b0i = im[j] + t1i, b1r = re[j] - t1r, b1i = im[j] - t1i;
            const float b2r = r2[j] + t3r, b2i = i2[j] + t3i, b3r = r2[j] - t3r, b3i = i2[j] - t3i;
            const float u2r = w2r[j] * b2r - w2i[j] * b2i, u2i = w2r[j] * b2i + w2i[j] * b2r;
            // (w2 * b3) * -i
            const float u3r = w2r[j] * b3i + w2i[j] * b3r, u3i = w2i[j] * b3i - w2r[j] * b3r;
            re[j] = b0r + u2r;
            im[j] = b0i + u2i;
            r2[j] = b0r - u2r;
            i2[j] = b0i - u2i;
            r1[j] = b1r + u3r;
            i1[j] = b1i + u3i;
            r3[j] = b1r - u3r;
            i3[j] = b1i - u3i;
        }
    }

    // Must stay declared before the vectors, because their initialisers read it for their sizes.
    std::size_t half_;
    std::vector<std::uint32_t> reversed_;
    // re_ and im_ are scratch that each forward overwrites; the twiddles stay unchanged after
    // construction.
    std::vector<float> stageTwiddles_, unpackTwiddles_, re_, im_;
};

}  // namespace

// Either packed is set, or config together with out; forward and the destructor tell the case by
// testing for null.
struct RealDFT::Impl {
    std::size_t length;
    kiss_fftr_cfg config = nullptr;  // lengths that are not powers of two
    std::vector<kiss_fft_cpx> out;
    std::unique_ptr<PackedRealFFT> packed;
};

RealDFT::RealDFT(std::size_t length) {
    // Both engines treat neighbouring samples as one complex value, so the length must be even.
    // Length 6 goes to KissFFT and gives 4 bins; length 8 goes to the packed FFT and gives 5.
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
    // KissFFT writes interleaved bins, so they pass through out before being split; the packed
    // engine writes to the spans directly.
    kiss_fftr(impl_->config, in.data(), impl_->out.data());
    for (std::size_t k = 0; k < binCount(); ++k) {
        realOut[k] = impl_->out[k].r;
        imagOut[k] = impl_->out[k].i;
    }
}

}  // namespace orvanta::platform::signal
