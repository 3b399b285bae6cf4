#pragma once

#include <cstddef>
#include <span>

#include "platform/Signal/Float16.hpp"

namespace tarrowind::logitMath {

// Whole-vocabulary passes run at every decoder step, so they are written to
// vectorise: branch-free bodies and eight independent accumulators.

// Half-precision logits widened to single precision; the spans have the same length.
void widen(std::span<const orvanta::platform::signal::Float16> from, std::span<float> to);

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

// The softmax normaliser of one logits array as a pass left it: its maximum and
// the sum of exp(v - maximum). `data` names the array it belongs to.
struct Normaliser {
    const void* data = nullptr;
    float maximum = 0;
    float sum = 0;
};

}  // namespace tarrowind::logitMath
