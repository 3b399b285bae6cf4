#pragma once

#include <cstdint>
#include <string>

#include "core/Settings/HotKeySpec.hpp"
#include "core/Settings/SettingsData.hpp"

namespace orvanta::ui {

// Shortcuts as text: the held keys' names, then the key's, joined by "+".
namespace HotKeyFormat {

// "Ctrl", "Alt", "Maj", "Super" for the modifiers present, in that order, then
// keyName: "Ctrl+Alt+S".
std::string describe(const HotKeySpec& spec);
// The text of a shortcut's default setting, for views that name it before
// (or without) reading the settings.
std::string describeDefault(HotKeySpec SettingsData::*shortcut);
// The name of a key position ("A", "Espace", "Entrée", "F5"…), else "#" and the code.
std::string keyName(std::uint32_t keyCode);
// The stored modifier mask of the desktop's modifier state (X11: Control,
// Alt, Shift, Super); other bits are dropped.
std::uint32_t carbonModifiers(std::uint32_t platformFlags);

}  // namespace HotKeyFormat

}  // namespace orvanta::ui
