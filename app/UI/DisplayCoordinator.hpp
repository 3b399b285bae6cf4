#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/Platform/Display/Screens.hpp"
#include "core/Settings/SettingsData.hpp"

namespace orvanta::ui {

// Where the overlay goes for the display mode, the screen-sharing state and
// the connected screens: a screen, or the companion devices instead, with
// the status label that says so. Pure: it moves nothing and starts nothing.
namespace DisplayCoordinator {

struct Resolution {
    std::optional<platform::display::Screen> screen;
    bool companionNeeded = false;
    std::string label;
};

Resolution resolve(const SettingsData& settings, bool sharing, const platform::display::ScreenList& screens);
// The chosen screen when it is connected, else the first one.
std::optional<platform::display::Screen> primaryChoice(const SettingsData& settings,
                                                       const platform::display::ScreenList& screens);
// The chosen screen (even the first one), else the first screen after the
// first when two or more are connected.
std::optional<platform::display::Screen> secondaryScreen(const SettingsData& settings,
                                                         const platform::display::ScreenList& screens);
std::optional<std::uint32_t> screenID(const platform::display::Screen& screen);

}  // namespace DisplayCoordinator

}  // namespace orvanta::ui
