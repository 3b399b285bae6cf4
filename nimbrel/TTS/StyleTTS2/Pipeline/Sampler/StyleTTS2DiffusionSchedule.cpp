/*
 * Steps evenly from sigmaMax to sigmaMin in the 1/rho power domain and raises each point back,
 * which for rho above 1 packs the levels closer near the small end.
 */
#include "nimbrel/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2DiffusionSchedule.hpp"

#include <cmath>
#include <stdexcept>

namespace nimbrel {

std::vector<double> StyleTTS2DiffusionSchedule::karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho) {
    if (numSteps < 2) throw std::invalid_argument("karrasSigmas: at least 2 steps are needed");
    const double a = std::pow(sigmaMax, 1.0 / rho);
    const double b = std::pow(sigmaMin, 1.0 / rho);
    // The loop leaves the extra last element at 0.
    std::vector<double> sigmas(static_cast<std::size_t>(numSteps) + 1, 0.0);
    for (int i = 0; i < numSteps; ++i)
        sigmas[static_cast<std::size_t>(i)] =
            std::pow(a + (static_cast<double>(i) / (numSteps - 1)) * (b - a), rho);
    return sigmas;
}

}  // namespace nimbrel
