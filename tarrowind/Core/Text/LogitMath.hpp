#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "platform/Signal/Float16.hpp"

namespace tarrowind::logitMath {

// Whole-vocabulary passes run at every decoder step, so they are written to
// vectorise: branch-free bodies and eight independent accumulators (sixteen
// lanes where the processor has them, adding the same terms in the same order).

// Half-precision logits widened to single precision; the spans have the same length.
void widen(std::span<const orvanta::platform::signal::Float16> from, std::span<float> to);

// widen, returning maximum(to) from the same pass.
float widenMaximum(std::span<const orvanta::platform::signal::Float16> from, std::span<float> to);

// Each value times `scale`, rounded to the nearest half-precision value
// (ties to even, beyond the half range to infinity), kept in single precision.
void scaleToHalf(std::span<float> values, float scale);

// The largest value; NaN entries are skipped, -inf when there is none.
float maximum(std::span<const float> values);

// The first index at or after `from` whose value is above `threshold`
// (NaN never is); the size when there is none.
std::size_t firstAbove(std::span<const float> values, std::size_t from, float threshold);
// exp(x) within two units in the last place; exactly 0 below -87.
float exp(float x);

// Sum of exp(v - shift) over the values; with `out`, each term is kept there too.
float sumOfExp(std::span<const float> values, float shift);
float sumOfExp(std::span<const float> values, float shift, std::span<float> out);

// scaleToHalf of `from` into `to` and sumOfExp(to, shift), in one pass and
// to the same bits as the two passes; the spans have the same length.
float scaleToHalfSumOfExp(std::span<const float> from, float scale, std::span<float> to, float shift);

// Each (v - first) - second, rounded to the nearest half-precision value,
// into `to`; the spans have the same length.
void shiftToHalf(std::span<const float> from, float first, float second, std::span<float> to);

// The softmax normaliser of one logits array as a pass left it: its maximum and
// the sum of exp(v - maximum). `data` names the array it belongs to.
// `widened`, when set, holds the array in single precision as the pass read
// it, valid until the pass runs again. `sum` is left out when the pass did
// not need it; it is then sumOfExp(widened, maximum).
struct Normaliser {
    const void* data = nullptr;
    float maximum = 0;
    std::optional<float> sum;
    const float* widened = nullptr;
};

}  // namespace tarrowind::logitMath
