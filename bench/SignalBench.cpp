// FFT and matrix kernels of the signal layer against plain loops.
//   build/bench/bench/signal_bench
#include "platform/Signal/DFT.hpp"
#include "platform/Signal/Matrix.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace orvanta::platform::signal;

namespace {

// The generator is rebuilt with the same seed on each call, so a given length yields the same
// values every time. Runs are therefore repeatable, and two calls of equal length, as for the 256
// by 256 factors below, return identical data.
std::vector<float> noise(std::size_t n) {
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> uniform(-1, 1);
    std::vector<float> values(n);
    for (auto& v : values) v = uniform(generator);
    return values;
}

void BM_ComplexDFT(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    // The input is purely real, its imaginary part left at zero. Buffers and transform object are
    // made before the loop, so their set-up stays out of the measured time.
    auto re = noise(n), im = std::vector<float>(n), outRe = std::vector<float>(n), outIm = std::vector<float>(n);
    ComplexDFT dft(n);
    for (auto _ : state) {
        dft.forward(re, im, outRe, outIm);
        benchmark::DoNotOptimize(outRe.data());
    }
}
// 400 is 2^4 times 5^2 and 512 is 2^9, so both a mixed-radix length and a pure power of two are
// measured.
BENCHMARK(BM_ComplexDFT)->Arg(400)->Arg(512);

void BM_RealDFT(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    // The spectrum of real input is conjugate symmetric, so n / 2 + 1 bins hold all of it: 201 for
    // n = 400, 257 for n = 512.
    auto in = noise(n), re = std::vector<float>(n / 2 + 1), im = std::vector<float>(n / 2 + 1);
    RealDFT dft(n);
    for (auto _ : state) {
        dft.forward(in, re, im);
        benchmark::DoNotOptimize(re.data());
    }
}
BENCHMARK(BM_RealDFT)->Arg(400)->Arg(512);

// The definition, with a precomputed table of twiddles.
void BM_NaiveDFT(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    auto re = noise(n);
    std::vector<float> cosines(n), sines(n), outRe(n), outIm(n);
    for (std::size_t k = 0; k < n; ++k) {
        // Angles are computed in double and narrowed only once stored, which keeps the table
        // accurate to float precision.
        cosines[k] = static_cast<float>(std::cos(2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n)));
        sines[k] = static_cast<float>(-std::sin(2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n)));
    }
    for (auto _ : state) {
        for (std::size_t k = 0; k < n; ++k) {
            float sr = 0, si = 0;
            for (std::size_t t = 0; t < n; ++t) {
                // The twiddles repeat after n steps, so the exponent k * t is reduced modulo n to
                // index the table: with n = 400, k = 3 and t = 200, 600 becomes 200.
                sr += re[t] * cosines[k * t % n];
                si += re[t] * sines[k * t % n];
            }
            outRe[k] = sr;
            outIm[k] = si;
        }
        benchmark::DoNotOptimize(outRe.data());
    }
}
BENCHMARK(BM_NaiveDFT)->Arg(400)->Arg(512);

// m x p times p x n, as {m, n, p}: one mel frame (128 bands, 257 bins) and a square product.
void matrixArgs(benchmark::internal::Benchmark* b) {
    b->Args({128, 1, 257})->Args({128, 101, 257})->Args({256, 256, 256});
}

template <Summation summation>
void BM_MatrixMultiply(benchmark::State& state) {
    const auto m = static_cast<std::size_t>(state.range(0)), n = static_cast<std::size_t>(state.range(1)), p = static_cast<std::size_t>(state.range(2));
    // Both factors are row-major: a has m rows of p values, b has p rows of n.
    auto a = noise(m * p), b = noise(p * n);
    std::vector<float> c(m * n);
    for (auto _ : state) {
        matrixMultiply(a, b, c, m, n, p, summation);
        benchmark::DoNotOptimize(c.data());
    }
    // Each inner step counts as two operations, a multiply and an add. For {256, 256, 256} that is
    // about 33.6 million per iteration, which kIsRate turns into a rate over time.
    state.counters["MFLOP/s"] = benchmark::Counter(2.0 * static_cast<double>(m * n * p) * static_cast<double>(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MatrixMultiply<Summation::sequential>)->Apply(matrixArgs);
BENCHMARK(BM_MatrixMultiply<Summation::fast>)->Apply(matrixArgs);

void BM_NaiveMatrixLoop(benchmark::State& state) {
    const auto m = static_cast<std::size_t>(state.range(0)), n = static_cast<std::size_t>(state.range(1)), p = static_cast<std::size_t>(state.range(2));
    auto a = noise(m * p), b = noise(p * n);
    std::vector<float> c(m * n);
    for (auto _ : state) {
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                float sum = 0;
                // Here k steps through b by n floats at a time, down a column, while a is read
                // contiguously.
                for (std::size_t k = 0; k < p; ++k) sum += a[i * p + k] * b[k * n + j];
                c[i * n + j] = sum;
            }
        benchmark::DoNotOptimize(c.data());
    }
    state.counters["MFLOP/s"] = benchmark::Counter(2.0 * static_cast<double>(m * n * p) * static_cast<double>(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NaiveMatrixLoop)->Apply(matrixArgs);

}  // namespace

BENCHMARK_MAIN();
