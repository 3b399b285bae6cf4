#pragma once

#include <functional>
#include <string>

#include "core/Settings/SettingsData.hpp"

class QWidget;

namespace orvanta {
class AccountManager;
class SettingsStore;
class SettingsView;
class KeyPressMonitor;
}  // namespace orvanta

class QImage;

namespace orvanta::ui {

class SettingsPage;

// The desktop pieces the window's pages draw with beyond the kit.
struct SettingsWindowParts {
    // Receives the application's key presses while a shortcut is recorded.
    KeyPressMonitor* keys = nullptr;
    // The pairing code of a companion address at a side in pixels; a null
    // image leaves the code out.
    std::function<QImage(const std::string& text, int side)> pairingImage;
};

// The pages of the settings window, each drawn from its own state.
SettingsPage* makeAccountPage(SettingsView& view);
SettingsPage* makeCallsPage(const SettingsView& view);
SettingsPage* makeDictationPage(const SettingsView& view, const SettingsWindowParts& parts);
SettingsPage* makeAgendaPage(const SettingsView& view);
SettingsPage* makeConnectionsPage(const SettingsView& view);
SettingsPage* makeDisplayPage(const SettingsView& view, const SettingsWindowParts& parts);
SettingsPage* makeGeneralPage(const SettingsView& view);
SettingsPage* makeAudioPage(const SettingsView& view);
SettingsPage* makeAdvancedPage(const SettingsView& view);

// A shortcut button bound to a setting: shows the shortcut, records a new
// one after a click, and stops recording when it leaves the screen.
QWidget* hotKeyRecorderButton(SettingsPage* page, KeyPressMonitor& keys, HotKeySpec SettingsData::*field,
                              const std::string& name);

}  // namespace orvanta::ui
