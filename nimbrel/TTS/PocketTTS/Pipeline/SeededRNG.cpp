/*
 * Produces a repeatable stream of 64-bit values from four state words and derives bounded 32-bit
 * draws from it. Each draw advances the state, and a bounded one may use several steps, so results
 * depend on the order of calls.
 */
#include "nimbrel/TTS/PocketTTS/Pipeline/SeededRNG.hpp"

#include <bit>
#include <stdexcept>

#include "nimbrel/TTS/Shared/SeededGaussianNoise.hpp"

namespace nimbrel {

SeededRNG::SeededRNG(std::uint64_t seed) noexcept {
    std::uint64_t splitMix = seed;
    for (auto& word : state) word = SeededGaussianNoise::splitMix64(splitMix);
}

std::uint64_t SeededRNG::next() noexcept {
    auto& [s0, s1, s2, s3] = state;
    const std::uint64_t result = std::rotl(s1 * 5, 7) * 9;
    const std::uint64_t t = s1 << 17;
    s2 ^= s0;
    s3 ^= s1;
    s1 ^= s2;
    s0 ^= s3;
    s2 ^= t;
    s3 = std::rotl(s3, 45);
    return result;
}

std::uint32_t SeededRNG::next(std::uint32_t upperBound) {
    if (upperBound == 0) throw std::invalid_argument("SeededRNG: upper bound must be above 0");
    // Multiply-and-shift with rejection of the biased low products.
    auto draw = [&] { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(next())) * upperBound; };
    std::uint64_t m = draw();
    if (static_cast<std::uint32_t>(m) < upperBound) {
        // The unsigned wrap yields 2^32 mod upperBound: for a bound of 6 it is 4, so low halves 0
        // to 3 are redrawn.
        const std::uint32_t threshold = (0u - upperBound) % upperBound;
        while (static_cast<std::uint32_t>(m) < threshold) m = draw();
    }
    return static_cast<std::uint32_t>(m >> 32);
}

}  // namespace nimbrel
