/*
 * Turns pairs of uniform draws into Gaussian samples in a fixed order, so the seed alone decides
 * the sequence.
 */
#include "nimbrel/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace nimbrel {

float StyleTTS2NoiseSource::gaussian(double u1, double u2) noexcept {
    constexpr double smallest = std::numeric_limits<double>::min();
    // log(0) would make the radius infinite; the negated test also catches NaN.
    if (!(u1 > 0)) u1 = smallest;
    if (!(u2 > 0)) u2 = smallest;
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double theta = 2.0 * std::numbers::pi * u2;
    return static_cast<float>(r * std::cos(theta));
}

float StyleTTS2NoiseSource::nextGaussian() noexcept {
    // Separate statements fix the draw order, which function arguments would leave open.
    const double u1 = generator.nextUniform();
    const double u2 = generator.nextUniform();
    return gaussian(u1, u2);
}

std::vector<float> StyleTTS2NoiseSource::nextGaussianArray(int count) {
    if (count < 0) throw std::invalid_argument("StyleTTS2NoiseSource: negative sample count");
    std::vector<float> values(static_cast<std::size_t>(count));
    for (float& v : values) v = nextGaussian();
    return values;
}

}  // namespace nimbrel
