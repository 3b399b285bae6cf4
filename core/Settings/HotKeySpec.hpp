#pragma once

#include <cstdint>

namespace orvanta {

// One global keyboard shortcut, kept in its stored form: the virtual key code of
// the ANSI layout position and the modifier mask below. The desktop layer maps
// these numbers to the local key model; the numbers themselves never change.
struct HotKeySpec {
    // Modifier bits, or-ed together.
    static constexpr std::uint32_t command = 0x100;
    static constexpr std::uint32_t shift = 0x200;
    static constexpr std::uint32_t option = 0x800;
    static constexpr std::uint32_t control = 0x1000;

    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;

    bool operator==(const HotKeySpec&) const = default;
};

}  // namespace orvanta
