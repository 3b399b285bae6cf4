#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "nimbrel/TTS/Shared/SeededGaussianNoise.hpp"

namespace nimbrel {

// The seeded engines' generator: one SplitMix64 state, seeded as each engine
// says; uniforms are the top 53 bits of a draw, Gaussians one Box-Muller
// cosine value per two uniforms (no spare kept), so the order of draws is
// the engine's own.
struct SplitMix64 {
    std::uint64_t state;

    explicit constexpr SplitMix64(std::uint64_t seed) noexcept : state(seed) {}

    constexpr std::uint64_t next() noexcept { return SeededGaussianNoise::splitMix64(state); }

    // In [0, 1).
    constexpr double nextUniform() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    float nextGaussian() noexcept {
        const double u1 = nextUniform();
        const double u2 = nextUniform();
        constexpr double twoPi = 6.283185307179586476925286766559;
        return static_cast<float>(std::sqrt(-2.0 * std::log(std::max(u1, 1e-12))) * std::cos(twoPi * u2));
    }
};

}  // namespace nimbrel
