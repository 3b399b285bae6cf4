/*
 * Checks how the display mode, screen sharing, the connected screens and the chosen screen
 * together decide where the overlay goes, whether the companion is needed and which label is
 * reported. Each table row passes through a fake screen list and settings into resolve, and all
 * three results are compared. A separate test covers how output names become numbers.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/Platform/Display/Screens.hpp"
#include "app/UI/DisplayCoordinator.hpp"

namespace display = orvanta::platform::display;
namespace DisplayCoordinator = orvanta::ui::DisplayCoordinator;
using orvanta::DisplayMode;

namespace {

TEST(DisplayCoordinatorTest, ModeSharingAndScreensDecideWhereTheOverlayGoes) {
    const display::Screen first{11, "eDP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1050}};
    const display::Screen second{22, "HDMI-1", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}};
    const display::Screen third{33, "DP-2", {3200, 0, 1280, 1024}, {3200, 0, 1280, 1024}};
    struct Case {
        const char* name;
        DisplayMode mode;
        bool sharing;
        std::vector<display::Screen> screens;
        // A screen id from the list, or 0 for no choice.
        std::uint32_t chosen;
        std::optional<std::string> screen;
        // Not simply the absence of a screen: on-screen mode with an empty list expects neither a
        // screen nor the companion.
        bool companion;
        std::string label;
    };
    // A chosen screen that is connected beats the mode's default, even the first screen in
    // second-screen mode, while the unplugged 99 falls back to that default. In automatic mode,
    // sharing moves the overlay from the first screen to the second, or to the companion when
    // there is just one. Companion mode ignores the choice of 22.
    const std::vector<Case> cases = {
        {"on screen", DisplayMode::onScreen, true, {first, second}, 0, "eDP-1", false, "overlay écran"},
        {"on screen, chosen", DisplayMode::onScreen, false, {first, second}, 22, "HDMI-1", false, "overlay écran"},
        {"on screen, chosen one unplugged", DisplayMode::onScreen, false, {first, second}, 99, "eDP-1", false,
         "overlay écran"},
        {"on screen, no screen", DisplayMode::onScreen, false, {}, 0, std::nullopt, false, "overlay écran"},
        {"second screen", DisplayMode::secondScreen, false, {first, second, third}, 0, "HDMI-1", false,
         "overlay 2ᵉ écran"},
        {"second screen, explicit first", DisplayMode::secondScreen, false, {first, second}, 11, "eDP-1", false,
         "overlay 2ᵉ écran"},
        {"second screen missing", DisplayMode::secondScreen, false, {first}, 0, std::nullopt, true,
         "2ᵉ écran introuvable → compagnon"},
        {"companion", DisplayMode::companion, false, {first, second}, 22, std::nullopt, true, "compagnon"},
        {"auto, no sharing", DisplayMode::automatic, false, {first, second}, 0, "eDP-1", false,
         "overlay écran (pas de partage)"},
        {"auto, sharing, two screens", DisplayMode::automatic, true, {first, second}, 0, "HDMI-1", false,
         "partage détecté → overlay 2ᵉ écran"},
        {"auto, sharing, one screen", DisplayMode::automatic, true, {first}, 0, std::nullopt, true,
         "partage détecté → compagnon"},
        {"auto, sharing, chosen third", DisplayMode::automatic, true, {first, second, third}, 33, "DP-2", false,
         "partage détecté → overlay 2ᵉ écran"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // List and settings are made anew for each row, so no choice carries over into the next.
        display::FakeScreenList screens;
        screens.list = c.screens;
        orvanta::SettingsData settings;
        settings.displayMode = c.mode;
        settings.overlayScreenID = c.chosen;
        const auto result = DisplayCoordinator::resolve(settings, c.sharing, screens);
        EXPECT_EQ(result.screen ? std::optional(result.screen->name) : std::nullopt, c.screen);
        EXPECT_EQ(result.companionNeeded, c.companion);
        EXPECT_EQ(result.label, c.label);
    }
}

TEST(DisplayCoordinatorTest, DisplayNumbersComeFromOutputNames) {
    display::Screen unnamed;
    // A screen without a name yields no value, rather than a number that could be stored as a
    // choice.
    EXPECT_FALSE(DisplayCoordinator::screenID(unnamed).has_value());
    EXPECT_EQ(display::displayNumber("HDMI-1"), display::displayNumber("HDMI-1"));
    EXPECT_NE(display::displayNumber("HDMI-1"), display::displayNumber("HDMI-2"));
    // Zero must stay free, because overlayScreenID uses it for no choice.
    EXPECT_NE(display::displayNumber(""), 0u);
}

}  // namespace
