#pragma once

#include <cstdint>
#include <vector>

#include "nimbrel/TTS/Shared/SplitMix64.hpp"

namespace nimbrel {

// The seeded Gaussian source of the StyleTTS2 diffusion noise: SplitMix64
// uniforms, one Box-Muller cosine value per two draws (first the radius,
// then the angle). Equal seeds give equal sequences; copying the value
// copies the generator.
struct StyleTTS2NoiseSource {
    // Seed 0 is replaced by this, so both give the same sequence.
    static constexpr std::uint64_t zeroSeedSubstitute = 0xDEADBEEFCAFEBABEull;

    SplitMix64 generator;

    explicit constexpr StyleTTS2NoiseSource(std::uint64_t seed) noexcept
        : generator(seed == 0 ? zeroSeedSubstitute : seed) {}

    std::uint64_t state() const noexcept { return generator.state; }

    // One standard normal sample; advances the state by two steps.
    float nextGaussian() noexcept;
    // `count` successive nextGaussian() values; throws std::invalid_argument
    // for a negative count.
    std::vector<float> nextGaussianArray(int count);

    // r cos(theta) with r = sqrt(-2 ln u1), theta = 2 pi u2, in double
    // precision; a uniform of 0 counts as the smallest normal double.
    static float gaussian(double u1, double u2) noexcept;
};

}  // namespace nimbrel
