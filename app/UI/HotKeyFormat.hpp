#pragma once

#include <cstdint>
#include <string>

#include "core/Settings/HotKeySpec.hpp"

namespace orvanta {

// How a shortcut is written for the user: the held modifiers as ⌃ ⌥ ⇧ ⌘, in
// that order, then the key's name ("⌃⌥S", "⌃⌥Espace").
struct HotKeyFormat {
    static std::string describe(const HotKeySpec& spec);
    // The name of a stored key code; "#" and the code for a key without one.
    static std::string keyName(std::uint32_t keyCode);
};

}  // namespace orvanta
