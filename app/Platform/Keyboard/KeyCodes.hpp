#pragma once

#include <cstdint>
#include <optional>

namespace orvanta::platform::keyboard {

// Stored shortcuts name keys by their position on the ANSI keyboard (the
// virtual key codes the settings keep) and modifiers by the mask below. The
// desktop names the same positions by evdev codes; X11 key codes are the
// evdev codes plus 8 (the evdev keymap every current X server uses).
namespace keycodes {

// Modifier bits of a stored shortcut.
constexpr std::uint32_t command = 0x100;
constexpr std::uint32_t shift = 0x200;
constexpr std::uint32_t option = 0x800;
constexpr std::uint32_t control = 0x1000;

// X11 modifier state bits: Shift, Lock, Control, Mod1 (Alt), Mod2 (Num Lock), Mod4 (Super).
constexpr std::uint32_t x11Shift = 1 << 0;
constexpr std::uint32_t x11Lock = 1 << 1;
constexpr std::uint32_t x11Control = 1 << 2;
constexpr std::uint32_t x11Mod1 = 1 << 3;
constexpr std::uint32_t x11Mod2 = 1 << 4;
constexpr std::uint32_t x11Mod4 = 1 << 6;

// The position's evdev code, or nothing for a position the desktop lacks
// (the Fn key) or an unknown code.
std::optional<std::uint32_t> evdevCode(std::uint32_t virtualKeyCode);
// The stored code of an evdev position, or nothing.
std::optional<std::uint32_t> virtualKeyCode(std::uint32_t evdevCode);

std::optional<std::uint32_t> x11KeyCode(std::uint32_t virtualKeyCode);
std::optional<std::uint32_t> virtualKeyCodeFromX11(std::uint32_t x11KeyCode);

// Control ↔ Control, option ↔ Alt (Mod1), shift ↔ Shift, command ↔ Super (Mod4).
std::uint32_t x11Modifiers(std::uint32_t mask);
// The stored mask of an X11 modifier state; other bits (locks, mouse buttons) are dropped.
std::uint32_t maskFromX11(std::uint32_t state);

}  // namespace keycodes

}  // namespace orvanta::platform::keyboard
