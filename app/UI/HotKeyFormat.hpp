#pragma once

#include <cstdint>
#include <string>

#include "core/Settings/HotKeySpec.hpp"

namespace orvanta::ui {

// Shortcuts as text: modifier signs then the key's name.
namespace HotKeyFormat {

// "⌃", "⌥", "⇧", "⌘" for the modifiers present, in that order, then keyName.
std::string describe(const HotKeySpec& spec);
// The name of a key position ("A", "Espace", "↩", "F5"…), else "#" and the code.
std::string keyName(std::uint32_t keyCode);
// The stored modifier mask of the desktop's modifier state (X11: Control,
// Alt, Shift, Super); other bits are dropped.
std::uint32_t carbonModifiers(std::uint32_t platformFlags);

}  // namespace HotKeyFormat

}  // namespace orvanta::ui
