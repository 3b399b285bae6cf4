/*
 * Checks half-precision conversion, Fourier transforms, vector operations and matrix products
 * against values found another way: by hand, by a plain loop in the test, or by NumPy run as a
 * separate program. Seeded random numbers feed the transforms and the larger matrix product.
 * Results that must be exact are compared for equality or bit by bit, while those whose rounding
 * may differ get a tolerance. Output goes into buffers the tests size beforehand, and where a test
 * passes a wrong size or shape it expects std::invalid_argument.
 */
#include "platform/Signal/DFT.hpp"
#include "platform/Signal/Float16.hpp"
#include "platform/Signal/Matrix.hpp"
#include "platform/Signal/Vector.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <fstream>
#include <string>
#include <limits>
#include <numbers>
#include <utility>
#include <random>
#include <vector>

namespace signalMathsTests {

using namespace orvanta::platform::signal;

namespace {

// The generator is built anew from the seed on each call, so the same length and seed give the
// same values and a failure can be repeated. Callers that need independent signals must pass
// different seeds.
std::vector<float> randomFloats(std::size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> values(n);
    for (auto& v : values) v = uniform(generator);
    return values;
}

// Reference transform in double precision.
std::vector<std::complex<double>> naiveDFT(const std::vector<float>& re, const std::vector<float>& im) {
    const std::size_t n = re.size();
    std::vector<std::complex<double>> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t t = 0; t < n; ++t) {
            // The factor repeats every n steps of k * t, so taking the remainder first changes
            // nothing in theory but keeps the angle within one turn, where it loses less
            // precision. With n = 400 and k = t = 399, the product 159201 becomes 1.
            const double angle = -2.0 * std::numbers::pi * static_cast<double>(k * t % n) / static_cast<double>(n);
            out[k] += std::complex<double>(re[t], im[t]) * std::polar(1.0, angle);
        }
    }
    return out;
}

}  // namespace

TEST(Float16, ConvertsWithRoundingToNearestEven) {
    struct Case {
        float value;
        std::uint16_t bits;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The largest finite half is 65504 and the next step would be 65536, so the midpoint 65520
    // decides: 65519 rounds down to 0x7bff, while 65520 is a tie and goes to the even side,
    // infinity. The same rule holds at the small end, where 2^-25 is half the smallest subnormal
    // and ties to zero. Just above 1 the spacing is 2^-10, so 1 + 2^-11 ties down to 0x3c00 and 1
    // + 3 * 2^-11 ties up to 0x3c02.
    for (const auto& c : {Case{0.0f, 0x0000}, Case{-0.0f, 0x8000}, Case{1.0f, 0x3c00}, Case{-2.5f, 0xc100}, Case{65504.0f, 0x7bff},
                          Case{65519.0f, 0x7bff}, Case{65520.0f, 0x7c00}, Case{1e9f, 0x7c00}, Case{-inf, 0xfc00},
                          Case{0x1p-24f, 0x0001}, Case{0x1p-25f, 0x0000}, Case{0x1.8p-25f, 0x0001}, Case{0x1p-14f, 0x0400},
                          Case{1.0f + 0x1p-11f, 0x3c00}, Case{1.0f + 0x3p-11f, 0x3c02}}) {
        EXPECT_EQ(Float16(c.value).bits, c.bits) << c.value;
    }
    EXPECT_EQ(Float16(std::numeric_limits<float>::quiet_NaN()).bits & 0x7c00, 0x7c00);
    EXPECT_TRUE(std::isnan(static_cast<float>(Float16::fromBits(0x7e00))));
}

TEST(Float16, EveryHalfValueSurvivesARoundTripThroughSinglePrecision) {
    std::vector<Float16> halves;
    for (std::uint32_t bits = 0; bits <= 0xffff; ++bits) {
        // An exponent of all ones with a zero fraction is an infinity, so both infinities stay in
        // the round trip.
        if ((bits & 0x7c00) == 0x7c00 && (bits & 0x3ff) != 0) continue;  // NaN payloads are not kept
        halves.push_back(Float16::fromBits(static_cast<std::uint16_t>(bits)));
    }
    std::vector<float> floats(halves.size());
    std::vector<Float16> back(halves.size());
    convertToFloat32(halves, floats);
    convertToFloat16(floats, back);
    EXPECT_EQ(back, halves);
    EXPECT_EQ(static_cast<float>(Float16::fromBits(0x0001)), 0x1p-24f);
    // The output has room for 3 values, fewer than the input holds, and the call must refuse
    // rather than convert a part.
    EXPECT_THROW(convertToFloat32(halves, std::span<float>(floats).first(3)), std::invalid_argument);
}

TEST(DFT, ComplexTransformMatchesTheDefinition) {
    // A power of two, a composite length, a prime and the single-point case, where the output
    // equals the input.
    for (std::size_t n : {512u, 400u, 7u, 1u}) {
        auto re = randomFloats(n, 1), im = randomFloats(n, 2);
        std::vector<float> outRe(n), outIm(n);
        ComplexDFT dft(n);
        dft.forward(re, im, outRe, outIm);
        const auto expected = naiveDFT(re, im);
        for (std::size_t k = 0; k < n; ++k) {
            // Rounding errors add up over the n terms, so the tolerance grows with the square root
            // of n: 2e-4 for n = 1, 4e-3 for n = 400.
            EXPECT_NEAR(outRe[k], expected[k].real(), 2e-4 * std::sqrt(static_cast<double>(n))) << n << " bin " << k;
            EXPECT_NEAR(outIm[k], expected[k].imag(), 2e-4 * std::sqrt(static_cast<double>(n))) << n << " bin " << k;
        }
    }
}

TEST(DFT, RealTransformGivesTheFirstHalfOfTheComplexOne) {
    const std::size_t n = 512;
    auto signal = randomFloats(n, 3);
    // A real signal is a complex one with a zero imaginary part. Its upper bins are the conjugates
    // of the lower ones, so bins 0 to n / 2 hold everything: 257 of 512 here.
    std::vector<float> zeros(n, 0.0f), fullRe(n), fullIm(n), re(n / 2 + 1), im(n / 2 + 1);
    ComplexDFT(n).forward(signal, zeros, fullRe, fullIm);
    RealDFT real(n);
    EXPECT_EQ(real.binCount(), 257u);
    real.forward(signal, re, im);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        EXPECT_NEAR(re[k], fullRe[k], 1e-3) << k;
        EXPECT_NEAR(im[k], fullIm[k], 1e-3) << k;
    }
}

// Every power of two up to 4096 (the fast path) and two other lengths
// (KissFFT) against NumPy in double precision. Each instance transforms two
// signals in turn, so state left over from the first call would show.
TEST(DFT, RealTransformMatchesNumPy) {
    namespace t = orvanta::testing;
    t::TempDir dir;
    std::vector<std::size_t> lengths{6, 400};
    for (std::size_t n = 2; n <= 4096; n *= 2) lengths.push_back(n);
    std::vector<std::string> args{"/usr/bin/python3", t::sourcePath("platform/tests/support/rfft_reference.py").string()};
    std::vector<std::vector<float>> signals;
    for (std::size_t n : lengths) {
        for (unsigned seed : {10u, 11u}) {
            signals.push_back(randomFloats(n, seed + static_cast<unsigned>(n)));
            const std::string name = std::to_string(n) + "-" + std::to_string(seed);
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before the tool is started. The arguments go on in pairs, an input path and then an
            // output path.
            std::ofstream(dir / (name + ".in"), std::ios::binary)
                .write(reinterpret_cast<const char*>(signals.back().data()), static_cast<std::streamsize>(n * sizeof(float)));
            args.push_back((dir / (name + ".in")).string());
            args.push_back((dir / (name + ".out")).string());
        }
    }
    t::runTool(args);

    std::size_t next = 0;
    for (std::size_t n : lengths) {
        RealDFT dft(n);
        ASSERT_EQ(dft.binCount(), n / 2 + 1);
        for (unsigned seed : {10u, 11u}) {
            // This walks the signals in the order they were stored, so both loops must visit
            // lengths and seeds exactly as the writing loops did.
            const auto& signal = signals[next++];
            // The reference holds all real parts first, then all imaginary parts. For n = 6 that
            // is 8 doubles, with the imaginary part of bin k at index 4 + k.
            std::vector<double> expected(2 * (n / 2 + 1));
            std::ifstream(dir / (std::to_string(n) + "-" + std::to_string(seed) + ".out"), std::ios::binary)
                .read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size() * sizeof(double)));
            // Filled with 7 rather than 0, so that a bin the transform fails to write does not
            // pass for a computed zero.
            std::vector<float> re(n / 2 + 1, 7.0f), im(n / 2 + 1, 7.0f);
            dft.forward(signal, re, im);
            double total = 0, worst = 0;
            for (float v : signal) total += std::fabs(v);
            for (std::size_t k = 0; k <= n / 2; ++k) {
                worst = std::max({worst, std::fabs(re[k] - expected[k]), std::fabs(im[k] - expected[n / 2 + 1 + k])});
            }
            // No bin can be larger than the sum of the absolute input values, so the error is
            // measured against that sum and one factor serves for all lengths.
            EXPECT_LE(worst, 1e-5 * total) << "length " << n << ", seed " << seed;
        }
    }
}

TEST(DFT, RefusesBadLengthsAndBuffers) {
    EXPECT_THROW(ComplexDFT(0), std::invalid_argument);
    // The real transform needs an even length, whereas the complex one accepts 7 above.
    EXPECT_THROW(RealDFT(7), std::invalid_argument);
    ComplexDFT dft(8);
    std::vector<float> eight(8), four(4);
    EXPECT_THROW(dft.forward(eight, eight, eight, four), std::invalid_argument);
}

TEST(Vector, ElementWiseOperationsRoundEachStep) {
    const std::vector<float> a{1, 2, -3, 4}, b{0.5f, -1, 2, 0};
    std::vector<float> out(4);
    add(a, b, out);
    EXPECT_EQ(out, (std::vector<float>{1.5f, 1, -1, 4}));
    multiply(a, b, out);
    EXPECT_EQ(out, (std::vector<float>{0.5f, -2, -6, 0}));
    square(a, out);
    EXPECT_EQ(out, (std::vector<float>{1, 4, 9, 16}));
    // Each result is a times the scalar plus b: the third is -3 * -2 + 2 = 8.
    multiplyScalarAdd(a, -2.0f, b, out);
    EXPECT_EQ(out, (std::vector<float>{-1.5f, -5, 8, -8}));
    clear(out);
    EXPECT_EQ(out, (std::vector<float>(4, 0.0f)));
    copy(a, out);
    EXPECT_EQ(out, a);

    // (1 + 2^-12)^2 - (1 + 2^-11) is 2^-24 when fused, 0 when the product is rounded first.
    const std::vector<float> x{1.0f + 0x1p-12f}, c{-(1.0f + 0x1p-11f)};
    std::vector<float> r(1);
    // The exact square is 1 + 2^-11 + 2^-24. That last term is half the float spacing above 1, so
    // the tie rounds it away and adding c leaves exactly 0.
    multiplyScalarAdd(x, 1.0f + 0x1p-12f, c, r);
    EXPECT_EQ(r[0], 0.0f);

    EXPECT_THROW(add(a, std::vector<float>(3), out), std::invalid_argument);
}

TEST(Vector, MaximumTakesTheLowestIndexAndSkipsNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> values;
        float value;
        std::size_t index;
    };
    // The tie between the two 7s goes to index 2, the first of them. A NaN is passed over even in
    // first place, and a run of negative infinities still has a maximum, at index 0.
    for (const auto& c : {Case{{0, 2, 7, 7, 1}, 7, 2}, Case{{-5, -3, -3}, -3, 1}, Case{{nan, 1, nan, 3}, 3, 3},
                          Case{{-INFINITY, -INFINITY}, -INFINITY, 0}}) {
        const auto best = maximumWithIndex(c.values);
        EXPECT_EQ(best.value, c.value);
        EXPECT_EQ(best.index, c.index);
    }
    // An empty input gives index 0 too, so a caller cannot tell it from a maximum in first place
    // by the index alone.
    EXPECT_EQ(maximumWithIndex({}).index, 0u);
}

TEST(Vector, StridedCopyFollowsBothStrides) {
    const std::vector<float> x{0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<float> y(8, -1);
    // Takes x[0], x[2] and x[4] to y[0], y[3] and y[6]; the places between must keep their -1.
    stridedCopy(3, x.data(), 2, y.data(), 3);
    EXPECT_EQ(y, (std::vector<float>{0, -1, -1, 2, -1, -1, 4, -1}));
    std::vector<float> reversed(4, -1);
    // With a negative stride the pointer still names the start of the buffer, not its last
    // element: x[0] lands in reversed[3] and x[3] in reversed[0].
    stridedCopy(4, x.data(), 1, reversed.data(), -1);
    EXPECT_EQ(reversed, (std::vector<float>{3, 2, 1, 0}));
}

TEST(Vector, TransposeMovesEveryElementAndNothingElse) {
    // Sizes on and off the 4 x 4 and 64-row blocks, strides wider than the blocks.
    for (const auto& [rows, columns] : {std::pair<std::size_t, std::size_t>{1, 1}, {4, 4}, {7, 3}, {70, 16}, {129, 13}, {64, 5}}) {
        const std::ptrdiff_t sourceStride = static_cast<std::ptrdiff_t>(columns) + 3;
        const std::ptrdiff_t destinationStride = static_cast<std::ptrdiff_t>(rows) + 2;
        std::vector<float> source(rows * static_cast<std::size_t>(sourceStride));
        // Each element holds its own index, so a wrong value in the output shows where it was
        // taken from.
        for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<float>(i);
        std::vector<float> destination(columns * static_cast<std::size_t>(destinationStride), -1.0f);
        transpose(rows, columns, source.data(), sourceStride, destination.data(), destinationStride);
        for (std::size_t c = 0; c < columns; ++c) {
            for (std::size_t r = 0; r < static_cast<std::size_t>(destinationStride); ++r) {
                const float got = destination[c * static_cast<std::size_t>(destinationStride) + r];
                // Past the last row lies the padding of the destination, which must still be -1.
                // For 7 x 3 the strides are 6 and 9, so row 2, column 1 moves from source[13] to
                // destination[11].
                const float expected = r < rows ? source[r * static_cast<std::size_t>(sourceStride) + c] : -1.0f;
                ASSERT_EQ(got, expected) << rows << "x" << columns << " at column " << c << ", row " << r;
            }
        }
    }
}

TEST(Matrix, SequentialSummationIsTheInOrderSingleSum) {
    const std::size_t m = 128, n = 1, p = 257;  // a mel filterbank times one power spectrum
    auto a = randomFloats(m * p, 4), b = randomFloats(p * n, 5);
    std::vector<float> c(m * n), fast(m * n);
    // The sizes go in as m, n, p, with the shared dimension last: a is m x p, b is p x n and c is
    // m x n.
    matrixMultiply(a, b, c, m, n, p);
    for (std::size_t i = 0; i < m; ++i) {
        float sum = 0.0f;
        for (std::size_t k = 0; k < p; ++k) {
            const float product = a[i * p + k] * b[k];
            sum = sum + product;
        }
        // Comparing bits demands the same rounding at each step, so a sum taken in another order
        // or in wider precision would fail. The fast mode below is held only to a tolerance.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(c[i]), std::bit_cast<std::uint32_t>(sum)) << i;
    }
    matrixMultiply(a, b, fast, m, n, p, Summation::fast);
    for (std::size_t i = 0; i < m; ++i) EXPECT_NEAR(fast[i], c[i], 1e-4);
}

TEST(Matrix, GeneralProductsAgreeAndBadShapesAreRefused) {
    const std::vector<float> a{1, 2, 3, 4, 5, 6};  // 2 x 3
    const std::vector<float> b{7, 8, 9, 10, 11, 12};  // 3 x 2
    for (auto summation : {Summation::sequential, Summation::fast}) {
        std::vector<float> c(4);
        matrixMultiply(a, b, c, 2, 2, 3, summation);
        // The first entry is 1 * 7 + 2 * 9 + 3 * 11 = 58. Small whole numbers are exact in a
        // float, so the order of summation cannot matter and both modes must agree exactly.
        EXPECT_EQ(c, (std::vector<float>{58, 64, 139, 154}));
    }
    std::vector<float> c(4);
    // With a shared dimension of 2 each input should hold 4 values, but both hold 6.
    EXPECT_THROW(matrixMultiply(a, b, c, 2, 2, 2), std::invalid_argument);
}

}  // namespace signalMathsTests
