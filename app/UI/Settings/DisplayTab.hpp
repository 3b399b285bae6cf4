#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/UI/Settings/SettingsActions.hpp"
#include "app/UI/Settings/SettingsBinding.hpp"
#include "app/UI/Settings/SettingsEnvironment.hpp"
#include "platform/Concurrency/Signal.hpp"

namespace orvanta {

// A slider row of the overlay's look.
struct SliderRow {
    std::string label;
    double SettingsData::*field;
    double minimum;
    double maximum;
};

// A shortcut row: its title and the shortcut it edits.
struct ShortcutRow {
    std::string title;
    HotKeySpec SettingsData::*field;
};

// What the companion section shows while the server is on and has an address.
struct CompanionPairing {
    std::string url;
    int clients = 0;
};

// The "Affichage" page: where answers show, the overlay's look, the menu
// icon and login item, the global shortcuts and the companion server.
class DisplayTab {
public:
    // `expert` is the window's flag as of the page's creation.
    DisplayTab(SettingsStore& store, SettingsActions actions, bool expert, SettingsEnvironment environment = {});

    SettingsStore& store() const noexcept { return store_; }
    bool expert() const noexcept { return expert_; }

    static const std::vector<PickerChoice<DisplayMode>>& displayChoices();
    // The screen picker belongs to the modes that place the overlay by screen.
    static bool showsScreenPicker(DisplayMode mode);
    // "Automatique" (0), then the connected screens in the system's order.
    std::vector<PickerChoice<std::uint32_t>> screenChoices() const;
    static std::vector<PickerChoice<OverlayCorner>> cornerChoices();
    static const std::vector<SliderRow>& sliders();
    // "jamais" for exactly 0, else the whole seconds cut toward zero and " s".
    static std::string autoHideText(double seconds);
    static const std::vector<ShortcutRow>& shortcuts();

    // Why launch at login cannot work here, shown beside its switch, which
    // then reads off and cannot be changed (the stored choice is kept for an
    // installed program); none when it can.
    std::optional<std::string> launchAtLoginNote() const;

    // Read when drawn; the companion actions are not called while it is off.
    std::optional<CompanionPairing> pairing() const;
    int tick() const noexcept { return tick_; }
    // "Régénérer le lien": a new secret, then the section is drawn again.
    void regenerateLink();

    void testInvisibility() const { SettingsActions::run(actions_.testInvisibility); }
    void manualShareTest() const { SettingsActions::run(actions_.manualShareTest); }

    platform::Signal<> changed;

private:
    SettingsStore& store_;
    SettingsActions actions_;
    bool expert_;
    SettingsEnvironment environment_;
    int tick_ = 0;
    platform::Connection clientsWatch_;
};

}  // namespace orvanta
