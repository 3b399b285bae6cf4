#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvanta {

// The controller's callbacks that the settings pages call, on the main thread.
// The controller fills every member; one it left empty (a test, or a
// controller that is gone) answers its neutral value: nothing, 0, no value or
// the empty string, and saveCalendarFeed calls back with the empty string.
struct SettingsActions {
    std::function<void()> testInvisibility;
    std::function<void()> manualShareTest;
    std::function<int()> reloadContext;
    std::function<void()> regenerateCompanionToken;
    std::function<std::optional<std::string>()> companionURL;
    std::function<int()> companionClients;
    std::function<std::string()> costSummary;
    std::function<void()> openLog;
    std::function<void()> editSystemPrompt;
    std::function<void()> clearHistory;
    std::function<void()> clearDictations;
    std::function<void()> eraseEverything;
    std::function<void()> testPaste;
    std::function<void()> diagnose;
    std::function<void()> requestAccessibility;
    std::function<void()> checkForUpdates;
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
    void feed(const std::string& address, std::function<void(const std::string&)> done) const {
        if (saveCalendarFeed)
            saveCalendarFeed(address, std::move(done));
        else if (done)
            done(std::string());
    }
};

}  // namespace orvanta
