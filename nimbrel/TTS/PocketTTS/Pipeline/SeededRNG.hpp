#pragma once

#include <array>
#include <cstdint>
#include <limits>

namespace nimbrel {

// The reproducible noise source of PocketTTS: xoshiro256** seeded from four
// SplitMix64 outputs. A synthesis made with the same seed draws the same
// sequence from its first frame to its last. Usable wherever the standard
// library wants a uniform random bit generator.
struct SeededRNG {
    using result_type = std::uint64_t;

    std::array<std::uint64_t, 4> state{};

    explicit SeededRNG(std::uint64_t seed) noexcept;

    std::uint64_t next() noexcept;
    // Uniform in [0, upperBound) without modulo bias (rejects and redraws).
    // Throws std::invalid_argument for a bound of 0.
    std::uint32_t next(std::uint32_t upperBound);

    static constexpr result_type min() noexcept { return 0; }
    static constexpr result_type max() noexcept { return std::numeric_limits<result_type>::max(); }
    result_type operator()() noexcept { return next(); }

    bool operator==(const SeededRNG&) const = default;
};

}  // namespace nimbrel
