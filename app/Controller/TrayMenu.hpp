/*
 * Declares the tray item's owner, which holds no call or engine state of its own and asks for it
 * through `Hooks` whenever it needs it. `setup` has to run before `updateIcon` has an effect,
 * while `menu` and `line` work without an item.
 */
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Controller/ControllerPorts.hpp"
#include "app/Transcription/SpeechEngine.hpp"
#include "app/UI/Settings/UpdateCheck.hpp"

namespace orvanta {

class AccountManager;
class ControllerRuntime;
class CostTracker;
class SettingsStore;
struct DashboardState;

namespace platform {
class Preferences;
}

// The tray's status item: its icon and title, and the menu it opens, made
// anew each time it opens. Main thread.
class TrayMenu {
public:
    using Issue = std::pair<std::string, std::chrono::system_clock::time_point>;

    // Apart from `quit`, which may be empty, these are called without a test and so must be set.
    // `engineState` and `overlay` return references, whose targets must stay alive while the
    // caller uses them.
    struct Hooks {
        std::function<bool()> listening;
        std::function<bool()> pendingStart;
        std::function<bool()> inCall;
        std::function<std::string()> callLabel;
        std::function<const EngineLoadState&()> engineState;
        std::function<std::string()> displayLabel;
        std::function<bool()> hotkeysAvailable;
        std::function<std::optional<Issue>()> lastIssue;
        std::function<bool()> expert;
        std::function<Overlay&()> overlay;
        std::function<void()> publish;
        std::function<void()> showDashboard;
        std::function<void()> toggleListening;
        std::function<void(const std::optional<std::string>&)> showPreferences;
        std::function<void()> runInvisibilityTest;
        std::function<void(std::function<void(const UpdateCheck&)>)> checkRemoteVersion;
        std::function<void()> quit;
    };

    TrayMenu(ControllerRuntime& runtime, std::shared_ptr<SettingsStore> store, StatusBar* bar, CostTracker& cost,
             AccountManager& account, std::shared_ptr<Desktop> desktop, WindowHost* windows,
             DashboardState& dashboard, Hooks hooks);
    TrayMenu(const TrayMenu&) = delete;
    TrayMenu& operator=(const TrayMenu&) = delete;

    // Makes the item again, or none when the settings hide it.
    void setup();
    bool hasItem() const noexcept { return item_ != nullptr; }
    // The icon for listening and loading; the title counts overdue tasks.
    void updateIcon();
    std::vector<MenuItem> menu();
    std::string line() const;

private:
    ControllerRuntime& runtime_;
    std::shared_ptr<SettingsStore> store_;
    // May be null; `setup` then makes no item.
    StatusBar* bar_;
    CostTracker& cost_;
    AccountManager& account_;
    std::shared_ptr<Desktop> desktop_;
    // May be null; the about entry then does nothing.
    WindowHost* windows_;
    DashboardState& dashboard_;
    Hooks hooks_;
    // Null until `setup` makes an item, and again when the settings hide it.
    std::unique_ptr<StatusItem> item_;
};

}  // namespace orvanta
