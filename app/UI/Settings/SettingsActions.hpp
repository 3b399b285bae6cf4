#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/UI/Settings/UpdateCheck.hpp"
#include "platform/Concurrency/Signal.hpp"

namespace orvanta {

// The controller's callbacks that the settings pages call, on the main thread.
// The controller fills every member; one it left empty (a test, or a
// controller that is gone) answers its neutral value: nothing, 0, no value or
// the empty string, saveCalendarFeed calls back with the empty string and
// checkForUpdates never calls back.
struct SettingsActions {
    std::function<void()> testInvisibility;
    std::function<void()> manualShareTest;
    std::function<int()> reloadContext;
    std::function<void()> regenerateCompanionToken;
    std::function<std::optional<std::string>()> companionURL;
    std::function<int()> companionClients;
    // Calls `changed` on the main thread each time a device connects or
    // leaves, for as long as the connection returned is kept.
    std::function<platform::Connection(std::function<void()> changed)> watchCompanionClients;
    std::function<std::string()> costSummary;
    std::function<void()> openLog;
    std::function<void()> editSystemPrompt;
    std::function<void()> clearHistory;
    std::function<void()> clearDictations;
    std::function<void()> eraseEverything;
    std::function<void()> testPaste;
    std::function<void()> diagnose;
    std::function<void()> requestAccessibility;
    // Asks the site for a newer version; `done` runs once, on the main thread,
    // with what the check found (never with `checking`).
    std::function<void(std::function<void(const UpdateCheck&)> done)> checkForUpdates;
    std::function<std::string()> calendarStatus;
    std::function<void()> connectCalendar;
    std::function<void(const std::string& address, std::function<void(const std::string& line)> done)>
        saveCalendarFeed;

    // Calls a member, or answers the neutral value when it is empty.
    static void run(const std::function<void()>& fn) {
        if (fn) fn();
    }
    template <class R>
    static R ask(const std::function<R()>& fn) {
        return fn ? fn() : R{};
    }
    // Starts the update check; false when nobody answers it.
    bool checkUpdates(std::function<void(const UpdateCheck&)> done) const {
        if (!checkForUpdates) return false;
        checkForUpdates(std::move(done));
        return true;
    }
    void feed(const std::string& address, std::function<void(const std::string&)> done) const {
        if (saveCalendarFeed)
            saveCalendarFeed(address, std::move(done));
        else if (done)
            done(std::string());
    }
};

}  // namespace orvanta
