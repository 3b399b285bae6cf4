#pragma once

#include <cstdint>
#include <span>

namespace orvanta::platform::signal {

// An IEEE 754 half-precision number, stored as its 16 bits. Conversions round
// to nearest, ties to even; infinities and NaN carry over, values beyond the
// half range become infinities.
struct Float16 {
    std::uint16_t bits = 0;

    constexpr Float16() = default;
    explicit Float16(float value) noexcept;
    static constexpr Float16 fromBits(std::uint16_t raw) noexcept {
        Float16 h;
        h.bits = raw;
        return h;
    }
    explicit operator float() const noexcept;

    // Bitwise equality: +0 and -0 differ, NaN equals itself.
    bool operator==(const Float16&) const = default;
};

// Planar conversions of whole runs; the spans must have the same length.
void convertToFloat16(std::span<const float> from, std::span<Float16> to);
void convertToFloat32(std::span<const Float16> from, std::span<float> to);

}  // namespace orvanta::platform::signal
