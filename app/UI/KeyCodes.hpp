#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace orvanta {

// Stored shortcuts keep the virtual key codes and modifier mask of HotKeySpec
// (ANSI key positions; command 0x100, shift 0x200, option 0x800, control
// 0x1000). This is their translation from the key events Qt delivers; the
// X11 side (key codes and state bits the global shortcuts grab) is
// platform::keyboard::keycodes.
namespace keycodes {

struct Entry {
    std::uint32_t keyCode;  // stored virtual key code
    int qtKey;              // Qt::Key it reports on a US layout, unshifted
    bool keypad;            // reported with Qt::KeypadModifier
};

// Every key the recorder can store, by stored key code.
std::span<const Entry> table();

// From Qt's key and keypad flag; shifted US symbols ("!", "?"…) give the key
// that bears them, Backtab gives Tab.
std::optional<std::uint32_t> keyCodeFromQt(int qtKey, bool keypad);

// From a Qt::KeyboardModifiers value: control, Alt (option), shift and Meta
// (command; Qt reports Super as Meta on X11). Keypad and group flags drop.
std::uint32_t modifiersFromQt(int qtModifiers);

// True for the keys that are only modifiers or locks (Shift, Control, Alt,
// Super, Caps Lock…): on their own they never form a shortcut.
bool isModifierKey(int qtKey);

}  // namespace keycodes
}  // namespace orvanta
