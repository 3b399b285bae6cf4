#pragma once

#include <vector>

namespace nimbrel {

// Noise levels of the style diffusion. The fused sampler model has its
// schedule built in; this gives the same levels for inspection and tests.
struct StyleTTS2DiffusionSchedule {
    // numSteps + 1 descending levels, (a + i / (n - 1) (b - a))^rho for
    // i < n with a = sigmaMax^(1/rho), b = sigmaMin^(1/rho), then 0.
    // Throws std::invalid_argument below 2 steps (the spacing divides by
    // n - 1).
    static std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho);
};

}  // namespace nimbrel
