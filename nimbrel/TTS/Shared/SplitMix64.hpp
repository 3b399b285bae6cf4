#pragma once

#include <cstdint>

#include "nimbrel/TTS/Shared/SeededGaussianNoise.hpp"

namespace nimbrel {

// The seeded generator of the token samplers: one SplitMix64 state, used as
// given (seed 0 included), and uniforms built from the top 53 bits of each
// draw, so a seed reproduces a synthesis on any machine.
struct SplitMix64 {
    std::uint64_t state = 0;

    std::uint64_t next() noexcept { return SeededGaussianNoise::splitMix64(state); }
    // In [0, 1).
    double nextUniform() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

}  // namespace nimbrel
