#pragma once

#include <cmath>
#include <cstdint>

namespace nimbrel {

// The seeded normal source of the synthesisers' latents and noise inputs:
// SplitMix64 outputs turned into pairs by Box-Muller, cosine first. The same
// seed always gives the same values, so a synthesis can be repeated exactly.
class SeededGaussianNoise {
public:
    static constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;

    // Seed 0 starts from the same state as `golden`.
    explicit SeededGaussianNoise(std::uint64_t seed) noexcept : state_(seed == 0 ? golden : seed) {}

    // One SplitMix64 step: advances `state` by the golden gamma and returns
    // the mixed value. Also seeds other generators.
    static constexpr std::uint64_t splitMix64(std::uint64_t& state) noexcept {
        state += golden;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    std::uint64_t nextUInt64() noexcept { return splitMix64(state_); }

    // In (0, 1], never 0, so its logarithm is finite.
    float nextUniform() noexcept {
        return static_cast<float>((nextUInt64() >> 40) + 1) / 16777216.0f;
    }

    float nextGaussian() noexcept {
        if (hasSpare_) {
            hasSpare_ = false;
            return spare_;
        }
        const float u1 = nextUniform();
        const float u2 = nextUniform();
        const float r = std::sqrt(-2.0f * std::log(u1));
        const float theta = u2 * 6.283185f;
        spare_ = r * std::sin(theta);
        hasSpare_ = true;
        return r * std::cos(theta);
    }

private:
    std::uint64_t state_;
    float spare_ = 0;
    bool hasSpare_ = false;
};

}  // namespace nimbrel
