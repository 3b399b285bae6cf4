/*
 * Supplies the display page with its choices, ranges and texts, and with the state of the
 * companion server. The fixed tables are built once and shared by reference, whereas the screens,
 * the login note and the pairing are asked for at each call. `changed` is emitted when something
 * not kept in the settings moves, such as the device count or the link, so that the page asks
 * again.
 */
#include "app/UI/Settings/DisplayTab.hpp"

#include <cmath>

namespace orvanta {

DisplayTab::DisplayTab(SettingsStore& store, SettingsActions actions, bool expert, SettingsEnvironment environment)
    : store_(store), actions_(std::move(actions)), expert_(expert), environment_(environment.completed()) {
    // The count of connected devices changes with nothing stored: the
    // section is drawn again as a phone comes or goes.
    if (actions_.watchCompanionClients) clientsWatch_ = actions_.watchCompanionClients([this] { changed.emit(); });
}

const std::vector<PickerChoice<DisplayMode>>& DisplayTab::displayChoices() {
    static const std::vector<PickerChoice<DisplayMode>> choices{
        {DisplayMode::automatic, "Automatique (recommandé)"},
        {DisplayMode::onScreen, "Overlay sur l'écran"},
        {DisplayMode::secondScreen, "Overlay sur un écran non partagé"},
        {DisplayMode::companion, "Téléphone / iPad uniquement"},
    };
    return choices;
}

bool DisplayTab::showsScreenPicker(DisplayMode mode) {
    return mode == DisplayMode::automatic || mode == DisplayMode::secondScreen;
}

// Queried afresh at each call, so a screen plugged in since the last drawing is listed.
std::vector<PickerChoice<std::uint32_t>> DisplayTab::screenChoices() const {
    std::vector<PickerChoice<std::uint32_t>> choices{{0, "Automatique"}};
    for (const auto& screen : environment_.screens()) choices.push_back({screen.id, screen.name});
    return choices;
}

std::vector<PickerChoice<OverlayCorner>> DisplayTab::cornerChoices() {
    std::vector<PickerChoice<OverlayCorner>> choices;
    // The labels are the raw values of the enum, so changing a raw value also changes what the
    // user reads.
    for (OverlayCorner corner : allCases<OverlayCorner>()) choices.push_back({corner, std::string(toRaw(corner))});
    return choices;
}

const std::vector<SliderRow>& DisplayTab::sliders() {
    // The bounds are in the units of the fields they edit. Opacity starts at 0.3, so the slider
    // cannot make the overlay invisible.
    static const std::vector<SliderRow> rows{
        {"Opacité", &SettingsData::overlayOpacity, 0.3, 1.0},
        {"Largeur", &SettingsData::overlayWidth, 260, 640},
        {"Taille du texte", &SettingsData::overlayFontSize, 12, 26},
        {"Disparition auto", &SettingsData::overlayAutoHideSeconds, 0, 40},
    };
    return rows;
}

// Only an exact 0 reads as "jamais": 0.4 is cut to "0 s" and 12.9 to "12 s".
std::string DisplayTab::autoHideText(double seconds) {
    if (seconds == 0) return "jamais";
    // Must come before the cast: converting an infinity or a NaN to an integer is undefined.
    if (!std::isfinite(seconds)) return "jamais";
    return std::to_string(static_cast<long long>(std::trunc(seconds))) + " s";
}

const std::vector<ShortcutRow>& DisplayTab::shortcuts() {
    static const std::vector<ShortcutRow> rows{
        {"Démarrer / arrêter l'écoute", &SettingsData::hotkeyToggleListening},
        {"Afficher / masquer l'overlay", &SettingsData::hotkeyToggleOverlay},
        {"Déplacer l'overlay", &SettingsData::hotkeyMoveOverlay},
        {"Changer de mode d'affichage", &SettingsData::hotkeyCycleDisplayMode},
        {"Ouvrir les réglages", &SettingsData::hotkeyPreferences},
    };
    return rows;
}

std::optional<std::string> DisplayTab::launchAtLoginNote() const {
    if (!environment_.launchAtLoginUnavailable) return std::nullopt;
    return environment_.launchAtLoginUnavailable();
}

// Gives nothing when the server is off or has no address yet, an empty address counting as none.
// The client count is asked for last, once there is a pairing to show.
std::optional<CompanionPairing> DisplayTab::pairing() const {
    if (!store_.data().companionEnabled) return std::nullopt;
    auto url = SettingsActions::ask(actions_.companionURL);
    if (!url || url->empty()) return std::nullopt;
    return CompanionPairing{*url, SettingsActions::ask(actions_.companionClients)};
}

void DisplayTab::regenerateLink() {
    SettingsActions::run(actions_.regenerateCompanionToken);
    ++tick_;
    // Emitted after the action has run, so the page that redraws asks pairing() for the address
    // once the new link has been requested.
    changed.emit();
}

}  // namespace orvanta
