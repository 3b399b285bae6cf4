/*
 * Turns the display settings, the sharing state and the connected screens into one placement for
 * the overlay. Both choice functions try the screen saved in the settings first and differ only in
 * their fallback. Nothing is kept between calls, so a changed screen list takes effect at the next
 * resolve().
 */
#include "app/UI/DisplayCoordinator.hpp"

namespace orvanta::ui::DisplayCoordinator {

using platform::display::Screen;
using platform::display::ScreenList;

namespace {

std::optional<Screen> chosen(const SettingsData& settings, const std::vector<Screen>& list) {
    // An ID of 0 means no screen was chosen. A chosen screen that is no longer connected also
    // gives nothing, and the caller's fallback applies.
    if (settings.overlayScreenID == 0) return std::nullopt;
    for (const Screen& screen : list)
        if (screenID(screen) == settings.overlayScreenID) return screen;
    return std::nullopt;
}

}  // namespace

// May be empty; an empty number never equals a saved ID, so such a screen cannot be matched as the
// chosen one.
std::optional<std::uint32_t> screenID(const Screen& screen) { return screen.number; }

std::optional<Screen> primaryChoice(const SettingsData& settings, const ScreenList& screens) {
    const auto list = screens.screens();
    if (auto screen = chosen(settings, list)) return screen;
    if (list.empty()) return std::nullopt;
    return list.front();
}

std::optional<Screen> secondaryScreen(const SettingsData& settings, const ScreenList& screens) {
    const auto list = screens.screens();
    if (auto screen = chosen(settings, list)) return screen;
    // With no chosen screen, one connected screen gives nothing, while a list of A and B gives B.
    if (list.size() < 2) return std::nullopt;
    return list[1];  // the first screen that is not the first one
}

Resolution resolve(const SettingsData& settings, bool sharing, const ScreenList& screens) {
    switch (settings.displayMode) {
    case DisplayMode::onScreen: return {primaryChoice(settings, screens), false, "overlay écran"};
    case DisplayMode::secondScreen:
        if (auto screen = secondaryScreen(settings, screens)) return {screen, false, "overlay 2ᵉ écran"};
        return {std::nullopt, true, "2ᵉ écran introuvable → compagnon"};
    case DisplayMode::companion: return {std::nullopt, true, "compagnon"};
    case DisplayMode::automatic:
        if (!sharing) return {primaryChoice(settings, screens), false, "overlay écran (pas de partage)"};
        // While sharing, the overlay never falls back to the first screen: without a second or
        // chosen one, the companion takes over.
        if (auto screen = secondaryScreen(settings, screens))
            return {screen, false, "partage détecté → overlay 2ᵉ écran"};
        return {std::nullopt, true, "partage détecté → compagnon"};
    }
    // Reached only if the mode holds a value that matches no case; the result has no screen, no
    // companion and an empty label.
    return {};
}

}  // namespace orvanta::ui::DisplayCoordinator
