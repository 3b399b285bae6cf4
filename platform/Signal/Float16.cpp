/*
 * Converts between float and 16-bit half precision by integer and float arithmetic on the bit
 * patterns. halfBits and floatOf do the work, and both the Float16 members and the span loops go
 * through them, so single values and whole runs agree bit for bit.
 */
#include "platform/Signal/Float16.hpp"

#include <bit>
#include <stdexcept>

namespace orvanta::platform::signal {

namespace {

std::uint16_t halfBits(float value) noexcept {
    std::uint32_t x = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = x & 0x80000000u;
    x ^= sign;
    constexpr std::uint32_t infinity = 255u << 23;
    constexpr std::uint32_t halfOverflow = (127u + 16u) << 23;  // 2^16: every value from here is infinite
    std::uint16_t out;
    if (x >= halfOverflow) {
        // A NaN becomes one quiet NaN that keeps just its sign.
        out = x > infinity ? 0x7e00 : 0x7c00;
    } else if (x < (113u << 23)) {
        // Subnormal or zero: adding the magic number lets the float unit round.
        constexpr std::uint32_t magic = ((127u - 15u) + (23u - 10u) + 1u) << 23;
        // The magic number is 0.5, where neighbouring floats lie 2^-24 apart, the step of half
        // subnormals. So 2^-24 yields 1, and a value just under 2^-14 can round up to 0x400, the
        // smallest normal.
        const float sum = std::bit_cast<float>(x) + std::bit_cast<float>(magic);
        out = static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(sum) - magic);
    } else {
        const std::uint32_t odd = (x >> 13) & 1u;
        // 65520 is a tie with odd set: it carries into the exponent and gives 0x7c00, infinity.
        x += ((15u - 127u) << 23) + 0xfffu + odd;  // rebias and round to nearest even
        out = static_cast<std::uint16_t>(x >> 13);
    }
    return static_cast<std::uint16_t>(out | (sign >> 16));
}

float floatOf(std::uint16_t h) noexcept {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1fu;
    const std::uint32_t mantissa = h & 0x3ffu;
    if (exponent == 0) {
        const float magnitude = static_cast<float>(mantissa) * 0x1p-24f;
        // ORing the sign in afterwards preserves -0.
        return std::bit_cast<float>(std::bit_cast<std::uint32_t>(magnitude) | sign);
    }
    if (exponent == 31) return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
    return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (mantissa << 13));
}

}  // namespace

Float16::Float16(float value) noexcept : bits(halfBits(value)) {}

Float16::operator float() const noexcept { return floatOf(bits); }

void convertToFloat16(std::span<const float> from, std::span<Float16> to) {
    if (from.size() != to.size()) throw std::invalid_argument("convertToFloat16: lengths differ");
    for (std::size_t i = 0; i < from.size(); ++i) to[i].bits = halfBits(from[i]);
}

void convertToFloat32(std::span<const Float16> from, std::span<float> to) {
    if (from.size() != to.size()) throw std::invalid_argument("convertToFloat32: lengths differ");
    for (std::size_t i = 0; i < from.size(); ++i) to[i] = floatOf(from[i].bits);
}

}  // namespace orvanta::platform::signal
