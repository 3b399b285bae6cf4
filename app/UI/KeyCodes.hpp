#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace orvanta {

// Stored shortcuts keep the virtual key codes and modifier mask of HotKeySpec
// (ANSI key positions; command 0x100, shift 0x200, option 0x800, control
// 0x1000). This is their one translation to the X11 keyboard the global
// shortcuts grab, and from the key events Qt delivers.
//
// X11 key codes are the evdev codes plus 8 of the standard PC keyboard; the
// modifier masks are the core protocol's state bits (Shift, Control, Mod1 for
// Alt, Mod4 for Super). Option is Alt and command is Super.
namespace keycodes {

struct Entry {
    std::uint32_t keyCode;  // stored virtual key code
    std::uint32_t x11;      // X11 key code of the same key
    int qtKey;              // Qt::Key it reports on a US layout, unshifted
    bool keypad;            // reported with Qt::KeypadModifier
};

// X11 core state bits.
inline constexpr std::uint32_t x11Shift = 0x01;
inline constexpr std::uint32_t x11Lock = 0x02;
inline constexpr std::uint32_t x11Control = 0x04;
inline constexpr std::uint32_t x11Mod1 = 0x08;  // Alt
inline constexpr std::uint32_t x11Mod2 = 0x10;  // Num Lock
inline constexpr std::uint32_t x11Mod4 = 0x40;  // Super

// Every key with a counterpart, by stored key code.
std::span<const Entry> table();

std::optional<std::uint32_t> x11FromKeyCode(std::uint32_t keyCode);
std::optional<std::uint32_t> keyCodeFromX11(std::uint32_t x11);
// From Qt's key and keypad flag; shifted US symbols ("!", "?"…) give the key
// that bears them, Backtab gives Tab.
std::optional<std::uint32_t> keyCodeFromQt(int qtKey, bool keypad);

// Modifier masks: only the four modifiers pass, every other bit is dropped.
std::uint32_t x11FromModifiers(std::uint32_t carbon);
std::uint32_t modifiersFromX11(std::uint32_t state);
// From a Qt::KeyboardModifiers value: control, Alt (option), shift and Meta
// (command; Qt reports Super as Meta on X11). Keypad and group flags drop.
std::uint32_t modifiersFromQt(int qtModifiers);

// True for the keys that are only modifiers or locks (Shift, Control, Alt,
// Super, Caps Lock…): on their own they never form a shortcut.
bool isModifierKey(int qtKey);

}  // namespace keycodes
}  // namespace orvanta
