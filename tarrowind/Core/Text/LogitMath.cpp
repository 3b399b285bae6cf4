/*
 * Does bulk arithmetic on arrays of scores: widens half-precision values, rounds floats to values
 * a half can hold, finds maxima and entries above a threshold, and sums exponentials. Apart from
 * exp and the sumOfExp that also stores its terms, the public functions choose a kernel: on x86-64
 * with GCC by processor checks made once and cached, elsewhere the portable one directly. The wide
 * arithmetic kernels take whole blocks and pass the leftover elements to the four-lane or scalar
 * helpers, so those helpers also shape results on wide machines. Where input and output are
 * separate spans, only as many elements as the shorter one holds are handled.
 */
#include "tarrowind/Core/Text/LogitMath.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

namespace tarrowind::logitMath {

namespace {

// Block size of the plain loops that keep one result per lane, so the lanes do not depend on each
// other; it is separate from kWidth, the size of the four-wide vectors.
constexpr std::size_t kLanes = 8;

// Four-wide vectors, so the plain instruction set already runs them whole.
using Floats = float __attribute__((vector_size(16)));
using Ints = std::int32_t __attribute__((vector_size(16)));
constexpr std::size_t kWidth = 4;

inline Floats splat(float value) {
    return Floats{value, value, value, value};
}

inline Ints splat(std::int32_t value) {
    return Ints{value, value, value, value};
}

// Copying through memcpy puts no alignment demand on the pointer, so kernels may start at any
// element.
inline Floats load(const float* from) {
    Floats v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

// Shifting by 13 lines up the 10-bit half fraction with the 23-bit float fraction, but leaves the
// exponent biased by 15 instead of 127; multiplying by 2^112 makes up the difference. For 1.0,
// 0x3c00 becomes 0x07800000, which reads as 2^-112 and scales to 1. The smallest subnormal,
// 0x0001, reads as 2^-136 and scales to 2^-24.
inline float widenOne(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t magnitude = h & 0x7fffu;
    // Normals and subnormals alike: move the bits into place and rescale the exponent.
    const float finite = std::bit_cast<float>(magnitude << 13) * 0x1p112f;
    // A half exponent of all ones means infinity or NaN, which scaling would turn into an ordinary
    // number. Setting the whole float exponent keeps infinity (0x7c00 gives 0x7f800000) and
    // carries a NaN's fraction bits along.
    const std::uint32_t special = 0x7f800000u | (magnitude << 13);
    const std::uint32_t bits = magnitude >= 0x7c00u ? special : std::bit_cast<std::uint32_t>(finite);
    return std::bit_cast<float>(bits | sign);
}

// The same steps as widenOne, lane by lane. A vector comparison yields a mask per lane, so the
// conditional selects per lane and both branches are always computed. Keep the two in step, since
// widenFourWide uses both on one array.
inline Floats widenFour(const std::uint16_t* h) {
    const Ints raw{h[0], h[1], h[2], h[3]};
    const Ints sign = (raw & 0x8000) << 16;
    const Ints magnitude = raw & 0x7fff;
    const Floats finite = std::bit_cast<Floats>(magnitude << 13) * splat(0x1p112f);
    const Ints special = splat(0x7f800000) | (magnitude << 13);
    const Ints bits = magnitude >= 0x7c00 ? special : std::bit_cast<Ints>(finite);
    return std::bit_cast<Floats>(bits | sign);
}

// Rounds to the half grid without leaving single precision. Below the
// smallest normal half, adding 0.5 lands on a grid of 2^-24 steps.
inline Floats toHalfGrid(Floats x) {
    // The sign is set aside so that rounding works on magnitudes alone; nonnegative floats also
    // order like their bit patterns, which is what lets the range tests below compare integers.
    const Ints bits = std::bit_cast<Ints>(x);
    const Ints sign = bits & static_cast<std::int32_t>(0x80000000u);
    const Ints magnitude = bits & 0x7fffffff;
    const Floats absolute = std::bit_cast<Floats>(magnitude);
    // Floats from 0.5 up to 1 are 2^-24 apart, the step of half subnormals, so the addition does
    // the rounding and the subtraction recovers the value. The two operations must stay separate:
    // simplified to the plain value, nothing would be rounded.
    const Ints tiny = std::bit_cast<Ints>((absolute + splat(0.5F)) - splat(0.5F));
    // Rounds to nearest, ties to even, by dropping 13 bits. On a tie the dropped bits are 0x1000:
    // with an even last kept bit, adding 0xfff gives 0x1fff and no carry, so it rounds down; with
    // an odd one the extra 1 makes 0x2000 and carries up.
    const Ints odd = (magnitude >> 13) & 1;
    const Ints normal = (magnitude + 0xfff + odd) & ~0x1fff;
    const Ints infinity = splat(0x7f800000);
    // 113 << 23 is the bit pattern of 2^-14, the smallest normal half; smaller magnitudes take the
    // result on the subnormal grid.
    Ints out = magnitude < (113 << 23) ? tiny : normal;
    // 143 << 23 is 65536, one step past the largest half, 65504. The test comes after rounding, so
    // 65519 still becomes 65504 while 65520, a tie, rounds up to 65536 and turns into infinity.
    out = out >= (143 << 23) ? infinity : out;
    out = magnitude > infinity ? magnitude : out;  // NaN stays NaN
    return std::bit_cast<Floats>(out | sign);
}

// Cephes-style: 2^n · e^r with |r| <= ln2/2, r's exponential by a degree-6
// polynomial; below -87 the result is 0 (NaN stays NaN).
inline Floats expFour(Floats x) {
    // The clamp keeps n between -126 and 127, so the exponent field built below stays between 1
    // and 254 and the scale is a normal number. Inputs above 88, infinity included, therefore give
    // about e^88 and not infinity. Both comparisons are false for NaN, which passes through.
    const Floats low = splat(-87.0F);
    const Floats high = splat(88.0F);
    Floats clamped = x < low ? low : x;
    clamped = clamped > high ? high : clamped;
    const Floats round = splat(12582912.0F);  // 1.5 · 2^23: adding it rounds to an integer
    const Floats shifted = clamped * splat(1.44269504088896341F) + round;
    const Floats n = shifted - round;
    // Near 1.5 · 2^23 neighbouring floats differ by 1, so the difference of the bit patterns is n
    // itself, negative values included. For x = 1, the product 1.4427 rounds to n = 1, leaving r =
    // 0.3069; e^r is about 1.3591, and doubling gives 2.7183.
    const Ints power = std::bit_cast<Ints>(shifted) - std::bit_cast<Ints>(round);
    // ln2 is subtracted in two parts. The first, 0.693359375, has so few significant bits that its
    // product with n is exact; the second corrects it to 0.69314718. A single multiplication by a
    // rounded ln2 would lose accuracy in r as n grows.
    Floats r = clamped - n * splat(0.693359375F);
    r = r - n * splat(-2.12194440e-4F);
    Floats y = splat(1.9875691500e-4F);
    y = y * r + splat(1.3981999507e-3F);
    y = y * r + splat(8.3334519073e-3F);
    y = y * r + splat(4.1665795894e-2F);
    y = y * r + splat(1.6666665459e-1F);
    y = y * r + splat(5.0000001201e-1F);
    y = y * r * r + r + splat(1.0F);
    // Writes n + 127 into the exponent field, which makes the float 2^n without calling a power
    // function.
    const Floats scale = std::bit_cast<Floats>((power + splat(127)) << 23);
    // Tests the original x because the clamped one is never below the limit; without this, minus
    // infinity would give a tiny positive term instead of 0.
    return x < low ? splat(0.0F) : y * scale;
}

// Goes through the vector version so that single leftover elements get the same polynomial and
// limits as full blocks.
inline float expOne(float x) {
    return expFour(splat(x))[0];
}

inline float total(Floats v) {
    return (v[0] + v[1]) + (v[2] + v[3]);
}

}  // namespace

namespace {

void widenFourWide(const std::uint16_t* bits, float* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + kWidth <= n; i += kWidth) {
        const Floats v = widenFour(bits + i);
        std::memcpy(out + i, &v, sizeof v);
    }
    for (; i < n; ++i) out[i] = widenOne(bits[i]);
}

// Rounds in place: the results remain floats, but each is a value a half can represent. Leftover
// elements go through the same toHalfGrid, using one lane of a splat.
void scaleToHalfFourWide(float* v, std::size_t n, float scale) {
    const Floats by = splat(scale);
    std::size_t i = 0;
    for (; i + kWidth <= n; i += kWidth) {
        const Floats rounded = toHalfGrid(load(v + i) * by);
        std::memcpy(v + i, &rounded, sizeof rounded);
    }
    for (; i < n; ++i) v[i] = toHalfGrid(splat(v[i] * scale))[0];
}

}  // namespace

namespace {

// Starting from minus infinity makes that the answer for an empty span or one holding only NaN. A
// comparison with NaN is false, so NaN entries never replace a lane's best.
float maximumScalarLanes(std::span<const float> values) {
    float lanes[kLanes];
    for (float& lane : lanes) lane = -std::numeric_limits<float>::infinity();
    // Rounds the count down to whole blocks: 19 values give 16 here, and the last 3 are compared
    // one by one at the end.
    const std::size_t blocks = values.size() / kLanes * kLanes;
    for (std::size_t i = 0; i < blocks; i += kLanes) {
        for (std::size_t j = 0; j < kLanes; ++j) {
            const float v = values[i + j];
            lanes[j] = v > lanes[j] ? v : lanes[j];
        }
    }
    float best = -std::numeric_limits<float>::infinity();
    for (float lane : lanes) best = lane > best ? lane : best;
    for (std::size_t i = blocks; i < values.size(); ++i) best = values[i] > best ? values[i] : best;
    return best;
}

}  // namespace

namespace {

// Returns the first index at or after from whose value exceeds the threshold, or the size when
// there is none, which also covers a start at or past the end. Equal values and NaN do not count
// as above.
std::size_t firstAboveScalarLanes(std::span<const float> values, std::size_t from, float threshold) {
    const std::size_t n = values.size();
    std::size_t i = from;
    // Whole blocks are skipped on one branch-free test.
    while (i + kLanes <= n) {
        bool any = false;
        for (std::size_t j = 0; j < kLanes; ++j) any |= values[i + j] > threshold;
        // Leaves i at the start of the block with the hit, and the loop below finds the exact
        // index. From 3 with the first hit at 14 and enough values, block 3 to 10 is skipped,
        // block 11 to 18 stops the loop, and the scan from 11 returns 14.
        if (any) break;
        i += kLanes;
    }
    for (; i < n; ++i) {
        if (values[i] > threshold) return i;
    }
    return n;
}

}  // namespace

// Shares the limits of expFour: 0 below -87, and a finite ceiling of about e^88 for large inputs.
float exp(float x) {
    return expOne(x);
}

namespace {

// Sums e^(v - shift). With the largest value as shift, the top term is 1 and the upper clamp is
// never reached: for 2 and 1 with shift 2, the sum is 1 + 0.368 = 1.368. No elements give 0.
float sumOfExpFourWide(const float* v, std::size_t n, float shift) {
    const Floats by = splat(shift);
    Floats first = splat(0.0F), second = splat(0.0F);
    std::size_t i = 0;
    for (; i + 2 * kWidth <= n; i += 2 * kWidth) {
        first += expFour(load(v + i) - by);
        second += expFour(load(v + i + kWidth) - by);
    }
    float sum = total(first + second);
    for (; i < n; ++i) sum += expOne(v[i] - shift);
    return sum;
}

// The exponentials are taken of the scaled and rounded values in to, not of the input, so shift
// must be on the scaled range.
float scaleToHalfSumOfExpFourWide(const float* from, float* to, std::size_t n, float scale, float shift) {
    std::copy(from, from + n, to);
    scaleToHalfFourWide(to, n, scale);
    return sumOfExpFourWide(to, n, shift);
}

// Subtracts one after the other, since adding first and second beforehand could round differently.
// The eight-lane version keeps this order too, and the leftover elements of both follow it.
void shiftToHalfFourWide(const float* from, float* to, std::size_t n, float first, float second) {
    std::size_t i = 0;
    for (; i + kWidth <= n; i += kWidth) {
        const Floats rounded = toHalfGrid((load(from + i) - splat(first)) - splat(second));
        std::memcpy(to + i, &rounded, sizeof rounded);
    }
    for (; i < n; ++i) to[i] = toHalfGrid(splat((from[i] - first) - second))[0];
}

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
namespace {

// The exponential of expFour over any lane count: V floats, I their integers.
// Inlined into each caller, it takes the caller's instruction set; every lane
// does the same operations, so any width gives the same bits. By reference:
// wide vectors by value outside their instruction set change the calling
// convention.
template <typename V, typename I>
[[gnu::always_inline]] inline void expLanes(const V& x, V& out) {
    // Adding a constant to a zero vector fills every lane whatever the width, which splat cannot
    // do for a generic V. The limits, constants and order of operations mirror expFour; change
    // both together, because the wide sums finish their leftover elements with expFour.
    const V low = V{} - 87.0F;
    const V high = V{} + 88.0F;
    V clamped = x < low ? low : x;
    clamped = clamped > high ? high : clamped;
    const V round = V{} + 12582912.0F;
    const V shifted = clamped * 1.44269504088896341F + round;
    const V n = shifted - round;
    const I power = __builtin_bit_cast(I, shifted) - __builtin_bit_cast(I, round);
    V r = clamped - n * 0.693359375F;
    r = r - n * -2.12194440e-4F;
    V y = V{} + 1.9875691500e-4F;
    y = y * r + 1.3981999507e-3F;
    y = y * r + 8.3334519073e-3F;
    y = y * r + 4.1665795894e-2F;
    y = y * r + 1.6666665459e-1F;
    y = y * r + 5.0000001201e-1F;
    y = y * r * r + r + 1.0F;
    const V scale = __builtin_bit_cast(V, (power + 127) << 23);
    out = x < low ? V{} : y * scale;
}

}  // namespace
#endif

// GCC's target pragma and its processor-feature names; other compilers (the
// sanitizer build's) take the four-lane road.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// The same pass eight lanes at a time where the processor has the wider
// registers; it runs over the whole vocabulary twice per decoder step.
#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")
namespace {

using Floats8 = float __attribute__((vector_size(32)));
using Ints8 = std::int32_t __attribute__((vector_size(32)));

inline Floats8 splat8(float value) {
    return Floats8{} + value;
}

inline Floats8 expEight(Floats8 x) {
    Floats8 out;
    expLanes<Floats8, Ints8>(x, out);
    return out;
}

// Takes sixteen values per turn in two accumulators and leaves up to fifteen. With n = 30, the
// first 16 are summed here; of the other 14, sumOfExpFourWide takes 8 as vectors and 6 singly.
float sumOfExpEightWide(const float* v, std::size_t n, float shift) {
    Floats8 first = splat8(0.0F), second = splat8(0.0F);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        Floats8 a, b;
        std::memcpy(&a, v + i, sizeof a);
        std::memcpy(&b, v + i + 8, sizeof b);
        first += expEight(a - shift);
        second += expEight(b - shift);
    }
    const Floats8 both = first + second;
    // Float addition depends on its order, so this pairing is part of the result; totalOfHalves
    // uses the same one to match it.
    float sum = ((both[0] + both[1]) + (both[2] + both[3])) + ((both[4] + both[5]) + (both[6] + both[7]));
    return sum + sumOfExpFourWide(v + i, n - i, shift);
}

// The processor's own half conversions: exact when widening, to nearest
// (ties to even, overflow to infinity) when narrowing.
void widenEightWide(const std::uint16_t* bits, float* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + i));
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(halves));
    }
    widenFourWide(bits + i, out + i, n - i);
}

float maximumEightWide(std::span<const float> values) {
    const std::size_t n = values.size();
    // max(v, acc) keeps acc where v is NaN, so NaN entries are skipped.
    __m256 first = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    __m256 second = first;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        first = _mm256_max_ps(_mm256_loadu_ps(values.data() + i), first);
        second = _mm256_max_ps(_mm256_loadu_ps(values.data() + i + 8), second);
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, _mm256_max_ps(first, second));
    // The leftover maximum is minus infinity when nothing is left, so it can seed the comparison
    // with the lanes without a special case.
    float best = maximumScalarLanes(values.subspan(i));
    for (const float lane : lanes) best = lane > best ? lane : best;
    return best;
}

void scaleToHalfEightWide(float* v, std::size_t n, float scale) {
    const __m256 by = _mm256_set1_ps(scale);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // Narrowing to half and widening again performs the rounding. The rounding mode is given
        // in the instruction, so the thread's current rounding setting does not affect it.
        const __m128i halves =
            _mm256_cvtps_ph(_mm256_mul_ps(_mm256_loadu_ps(v + i), by), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        _mm256_storeu_ps(v + i, _mm256_cvtph_ps(halves));
    }
    scaleToHalfFourWide(v + i, n - i, scale);
}

// The rounding of scaleToHalfEightWide and the sums of sumOfExpEightWide,
// block by block.
float scaleToHalfSumOfExpEightWide(const float* from, float* to, std::size_t n, float scale, float shift) {
    const __m256 by = _mm256_set1_ps(scale);
    Floats8 first = splat8(0.0F), second = splat8(0.0F);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 a = _mm256_cvtph_ps(
            _mm256_cvtps_ph(_mm256_mul_ps(_mm256_loadu_ps(from + i), by), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
        const __m256 b = _mm256_cvtph_ps(
            _mm256_cvtps_ph(_mm256_mul_ps(_mm256_loadu_ps(from + i + 8), by), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
        _mm256_storeu_ps(to + i, a);
        _mm256_storeu_ps(to + i + 8, b);
        first += expEight(__builtin_bit_cast(Floats8, a) - shift);
        second += expEight(__builtin_bit_cast(Floats8, b) - shift);
    }
    const Floats8 both = first + second;
    float sum = ((both[0] + both[1]) + (both[2] + both[3])) + ((both[4] + both[5]) + (both[6] + both[7]));
    return sum + scaleToHalfSumOfExpFourWide(from + i, to + i, n - i, scale, shift);
}

void shiftToHalfEightWide(const float* from, float* to, std::size_t n, float first, float second) {
    const __m256 a = _mm256_set1_ps(first), b = _mm256_set1_ps(second);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 shifted = _mm256_sub_ps(_mm256_sub_ps(_mm256_loadu_ps(from + i), a), b);
        _mm256_storeu_ps(to + i, _mm256_cvtph_ps(_mm256_cvtps_ph(shifted, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)));
    }
    shiftToHalfFourWide(from + i, to + i, n - i, first, second);
}

float widenMaximumEightWide(const std::uint16_t* bits, float* out, std::size_t n) {
    // max(v, acc) keeps acc where v is NaN, as maximumEightWide does.
    __m256 best = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + i)));
        _mm256_storeu_ps(out + i, v);
        best = _mm256_max_ps(v, best);
    }
    // The leftover elements must be widened before the maximum below, which reads them back from
    // out.
    widenFourWide(bits + i, out + i, n - i);
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, best);
    float result = maximumScalarLanes(std::span<const float>(out + i, n - i));
    for (const float lane : lanes) result = lane > result ? lane : result;
    return result;
}

// Sixteen values per test: most of the vocabulary is passed over here.
std::size_t firstAboveEightWide(std::span<const float> values, std::size_t from, float threshold) {
    const std::size_t n = values.size();
    const __m256 limit = _mm256_set1_ps(threshold);
    std::size_t i = from;
    for (; i + 16 <= n; i += 16) {
        // Ordered comparison: NaN is never above.
        const __m256 a = _mm256_cmp_ps(_mm256_loadu_ps(values.data() + i), limit, _CMP_GT_OQ);
        const __m256 b = _mm256_cmp_ps(_mm256_loadu_ps(values.data() + i + 8), limit, _CMP_GT_OQ);
        // Joining both masks needs just one branch per sixteen values. On a hit i is not advanced,
        // so the loop below both locates the hit and covers a short tail.
        if (_mm256_movemask_ps(_mm256_or_ps(a, b)) != 0) break;
    }
    for (; i < n; ++i) {
        if (values[i] > threshold) return i;
    }
    return n;
}

}  // namespace
#pragma GCC pop_options

// Sixteen lanes where the processor has them. The two eight-lane
// accumulators of the passes above become the two halves of one register, so
// every lane adds the same terms in the same order and the sums keep their bits.
#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma,f16c")
namespace {

using Floats16 = float __attribute__((vector_size(64)));
using Ints16 = std::int32_t __attribute__((vector_size(64)));

inline Floats16 splat16(float value) {
    return Floats16{} + value;
}

inline Floats16 expSixteen(Floats16 x) {
    Floats16 out;
    expLanes<Floats16, Ints16>(x, out);
    return out;
}

// Lanes 0 to 7 stand for the first eight-lane accumulator and lanes 8 to 15 for the second. They
// are added to each other first and then across, as in sumOfExpEightWide; a plain sum over sixteen
// lanes could round differently.
inline float totalOfHalves(Floats16 sums) {
    Floats8 first, second;
    std::memcpy(&first, &sums, sizeof first);
    std::memcpy(&second, reinterpret_cast<const char*>(&sums) + sizeof first, sizeof second);
    const Floats8 both = first + second;
    return ((both[0] + both[1]) + (both[2] + both[3])) + ((both[4] + both[5]) + (both[6] + both[7]));
}

float sumOfExpSixteenWide(const float* v, std::size_t n, float shift) {
    Floats16 sums = splat16(0.0F);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        Floats16 a;
        std::memcpy(&a, v + i, sizeof a);
        sums += expSixteen(a - shift);
    }
    return totalOfHalves(sums) + sumOfExpFourWide(v + i, n - i, shift);
}

// The sixteen-lane form of scaleToHalfSumOfExpEightWide; fewer than sixteen elements are left for
// the four-lane version, which writes and sums them.
float scaleToHalfSumOfExpSixteenWide(const float* from, float* to, std::size_t n, float scale, float shift) {
    const __m512 by = _mm512_set1_ps(scale);
    Floats16 sums = splat16(0.0F);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // The zero-masked forms: the plain ones start from an undefined register.
        const __m512 a = _mm512_maskz_cvtph_ps(
            0xFFFF, _mm512_maskz_cvtps_ph(0xFFFF, _mm512_mul_ps(_mm512_loadu_ps(from + i), by),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
        _mm512_storeu_ps(to + i, a);
        sums += expSixteen(__builtin_bit_cast(Floats16, a) - shift);
    }
    return totalOfHalves(sums) + scaleToHalfSumOfExpFourWide(from + i, to + i, n - i, scale, shift);
}

}  // namespace
#pragma GCC pop_options

namespace {

// All three features are required because the eight-lane kernels are compiled for all of them;
// running one on a processor that lacks any could stop the program with an illegal instruction.
// The static keeps the answer after the first call.
bool wideLanes() {
    static const bool wide =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
    return wide;
}

// Includes wideLanes because the sixteen-lane block is compiled for the eight-lane features as
// well as avx512f.
bool widestLanes() {
    static const bool widest = wideLanes() && __builtin_cpu_supports("avx512f");
    return widest;
}

}  // namespace

// The choice of kernel does not change the answer, as both find the first strictly greater value.
std::size_t firstAbove(std::span<const float> values, std::size_t from, float threshold) {
    return wideLanes() ? firstAboveEightWide(values, from, threshold) : firstAboveScalarLanes(values, from, threshold);
}

// Reads the halves as raw 16-bit patterns. Elements of to beyond the shorter length keep their old
// contents.
void widen(std::span<const orvanta::platform::signal::Float16> from, std::span<float> to) {
    const std::size_t n = from.size() < to.size() ? from.size() : to.size();
    const auto* bits = reinterpret_cast<const std::uint16_t*>(from.data());
    if (wideLanes()) {
        widenEightWide(bits, to.data(), n);
    } else {
        widenFourWide(bits, to.data(), n);
    }
}

float maximum(std::span<const float> values) {
    return wideLanes() ? maximumEightWide(values) : maximumScalarLanes(values);
}

float widenMaximum(std::span<const orvanta::platform::signal::Float16> from, std::span<float> to) {
    const std::size_t n = from.size() < to.size() ? from.size() : to.size();
    const auto* bits = reinterpret_cast<const std::uint16_t*>(from.data());
    if (wideLanes()) return widenMaximumEightWide(bits, to.data(), n);
    widenFourWide(bits, to.data(), n);
    // Limited to the n elements just written, so older values further along in to cannot win.
    return maximumScalarLanes(to.first(n));
}

void scaleToHalf(std::span<float> values, float scale) {
    if (wideLanes()) {
        scaleToHalfEightWide(values.data(), values.size(), scale);
    } else {
        scaleToHalfFourWide(values.data(), values.size(), scale);
    }
}

// The sixteen- and eight-lane kernels group their additions alike, while the four-lane one groups
// them differently, so its sum may differ in the last bits.
float sumOfExp(std::span<const float> values, float shift) {
    if (widestLanes()) return sumOfExpSixteenWide(values.data(), values.size(), shift);
    return wideLanes() ? sumOfExpEightWide(values.data(), values.size(), shift)
                : sumOfExpFourWide(values.data(), values.size(), shift);
}

float scaleToHalfSumOfExp(std::span<const float> from, float scale, std::span<float> to, float shift) {
    const std::size_t n = from.size() < to.size() ? from.size() : to.size();
    if (widestLanes()) return scaleToHalfSumOfExpSixteenWide(from.data(), to.data(), n, scale, shift);
    return wideLanes() ? scaleToHalfSumOfExpEightWide(from.data(), to.data(), n, scale, shift)
                       : scaleToHalfSumOfExpFourWide(from.data(), to.data(), n, scale, shift);
}

void shiftToHalf(std::span<const float> from, float first, float second, std::span<float> to) {
    const std::size_t n = from.size() < to.size() ? from.size() : to.size();
    if (wideLanes()) {
        shiftToHalfEightWide(from.data(), to.data(), n, first, second);
    } else {
        shiftToHalfFourWide(from.data(), to.data(), n, first, second);
    }
}
#else
// From here to the end of the branch are the portable counterparts of the dispatching functions
// above. They keep the same treatment of lengths, empty spans and NaN, so a change to one set
// belongs in the other.
std::size_t firstAbove(std::span<const float> values, std::size_t from, float threshold) {
    return firstAboveScalarLanes(values, from, threshold);
}

float widenMaximum(std::span<const orvanta::platform::signal::Float16> from, std::span<float> to) {
    const std::size_t n = from.size() < to.size() ? from.size() : to.size();
    widenFourWide(reinterpret_cast<const std::uint16_t*>(from.data()), to.data(), n);
    return maximumScalarLanes(to.first(n));
}

float maximum(std::span<const float> values) {
    return maximumScalarLanes(values);
}

void widen(std::span<const orvanta::platform::signal::Float16> from, std::span<float> to) {
    const std::size_t n = from.size() < to.size() ? from.size() : to.size();
    widenFourWide(reinterpret_cast<const std::uint16_t*>(from.data()), to.data(), n);
}

void scaleToHalf(std::span<float> values, float scale) {
    scaleToHalfFourWide(values.data(), values.size(), scale);
}

float sumOfExp(std::span<const float> values, float shift) {
    return sumOfExpFourWide(values.data(), values.size(), shift);
}

float scaleToHalfSumOfExp(std::span<const float> from, float scale, std::span<float> to, float shift) {
    const std::size_t n = from.size() < to.size() ? from.size() : to.size();
    return scaleToHalfSumOfExpFourWide(from.data(), to.data(), n, scale, shift);
}

void shiftToHalf(std::span<const float> from, float first, float second, std::span<float> to) {
    const std::size_t n = from.size() < to.size() ? from.size() : to.size();
    shiftToHalfFourWide(from.data(), to.data(), n, first, second);
}
#endif

// Also stores each term, so a caller can divide out by the returned sum to get probabilities. Both
// builds use this four-lane version with a single accumulator, so its sum may differ in the last
// bits from the overload without out.
float sumOfExp(std::span<const float> values, float shift, std::span<float> out) {
    const Floats by = splat(shift);
    Floats sums = splat(0.0F);
    const float* v = values.data();
    const std::size_t n = values.size() < out.size() ? values.size() : out.size();
    std::size_t i = 0;
    // Each block is loaded before its results are stored, so out may be the very same memory as
    // values.
    for (; i + kWidth <= n; i += kWidth) {
        const Floats e = expFour(load(v + i) - by);
        std::memcpy(out.data() + i, &e, sizeof e);
        sums += e;
    }
    float sum = total(sums);
    for (; i < n; ++i) {
        out[i] = expOne(v[i] - shift);
        sum += out[i];
    }
    return sum;
}

}  // namespace tarrowind::logitMath
