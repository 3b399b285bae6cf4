#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Dictation/DictationPort.hpp"
#include "app/Platform/Display/Screens.hpp"
#include "core/Models.hpp"
#include "core/Settings/HotKeySpec.hpp"
#include "core/Settings/ModeEnums.hpp"

namespace orvanta {

// What the controller asks of the desktop. The Linux backend works over Qt
// and the X11 and PulseAudio layers; tests use a fake that records calls.
//
// Permissions of the original platform map to what Linux needs:
// - accessibility (synthetic keys, global keys, other windows' titles):
//   an X11 display the program can open;
// - microphone: a PulseAudio server that answers (Linux has no per-program
//   microphone permission);
// - screen recording: a window list and root picture that can be read
//   (X11; Wayland refuses both to ordinary clients).
class Desktop {
public:
    enum class AlertStyle { informational, warning };

    virtual ~Desktop() = default;
    virtual bool accessibilityTrusted() = 0;
    virtual bool microphoneAuthorized() = 0;
    virtual bool screenCaptureAllowed() = 0;
    // The display and sound-server checks made again, each missing piece
    // with the reason, in French; empty when nothing is missing.
    virtual std::vector<std::string> accessProblems() = 0;
    virtual bool openURL(const std::string& url) = 0;
    virtual bool openFile(const std::filesystem::path& file) = 0;
    // One clipboard item that clipboard managers are asked neither to show
    // nor to keep.
    virtual void copySensitive(const std::string& text) = 0;
    virtual void copyPlain(const std::string& text) = 0;
    virtual std::optional<std::filesystem::path> chooseFolder(const std::string& prompt, const std::string& message) = 0;
    // Modal; the index of the button pressed.
    virtual int alert(const std::string& message, const std::string& informative, AlertStyle style,
                      const std::vector<std::string>& buttons) = 0;
    // Brings the program forward (the Dock policy has no Linux counterpart).
    virtual void activate() = 0;
    virtual void quit() = 0;
    virtual double uptimeSeconds() = 0;
    virtual std::string systemVersion() = 0;
    // The light or dark look asked by ORVA_UI_APPEARANCE.
    virtual void setAppearance(std::optional<bool> dark) = 0;
};

// One entry of the status menu, rebuilt each time the menu opens.
struct MenuItem {
    std::string title;
    std::function<void()> action;  // none: a disabled line
    bool enabled = true;
    bool separator = false;
    bool checked = false;
    std::string shortcut;  // "q" and the like
    std::vector<MenuItem> submenu;

    static MenuItem line(std::string title) { return MenuItem{std::move(title), {}, false}; }
    static MenuItem divider() {
        MenuItem item;
        item.separator = true;
        item.enabled = false;
        return item;
    }
};

// The status-bar (tray) item: its drawn icon, a short title and a menu that
// the controller fills when it is about to open.
class StatusItem {
public:
    virtual ~StatusItem() = default;
    virtual void setIcon(bool listening, bool loading) = 0;
    virtual void setTitle(const std::string& title) = 0;
};

class StatusBar {
public:
    virtual ~StatusBar() = default;
    virtual std::unique_ptr<StatusItem> makeItem(std::function<std::vector<MenuItem>()> menu) = 0;
};

// The controller's two windows. Both are hidden, never closed; `hidden`
// tells the controller when one was.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual void showDashboard() = 0;
    // With a tab, a visible settings window is replaced by one on that tab.
    virtual void showPreferences(const std::optional<std::string>& tab) = 0;
    virtual bool dashboardVisible() const = 0;
    virtual bool preferencesVisible() const = 0;
    // Name, version and the notices of what the program ships.
    virtual void showAbout() {}
    std::function<void()> hidden;
};

// The program's own entry in the session's autostart list.
class LoginItem {
public:
    enum class Status { enabled, notRegistered };
    virtual ~LoginItem() = default;
    virtual Status status() = 0;
    // Throw std::runtime_error with a French description on failure.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
    // Why this program can never be registered as it runs now (French, shown
    // beside the setting); none when it can.
    virtual std::optional<std::string> unavailableReason() { return std::nullopt; }
};

// The floating suggestion panel as the controller drives it.
class Overlay {
public:
    virtual ~Overlay() = default;
    virtual void apply(const SuggestionEvent& event) = 0;
    virtual void showBanner(const std::string& text, double seconds) = 0;
    virtual void clear() = 0;
    virtual void applySettings() = 0;
    virtual void relayout() = 0;
    virtual void refreshVisibility() = 0;
    // Keeps the panel out of screen captures (where the desktop can).
    virtual void excludeFromCapture() = 0;
    virtual void setTargetScreen(std::optional<platform::display::Screen> screen) = 0;
    virtual bool userVisible() const = 0;
    // Flips userVisible: shows the panel or fades it out.
    virtual void toggleVisibility() = 0;
    virtual std::vector<Suggestion> lastDismissedItems() const = 0;
    virtual void recallLastNotification(double seconds) = 0;
    virtual void moveToNextCorner() = 0;
    virtual void setTestMarker(bool on) = 0;
};

}  // namespace orvanta
