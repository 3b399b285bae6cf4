/*
 * Ties the dashboard's state to the callbacks of its controls. The owner fills `Hooks` and passes
 * it to the constructor, then changes what is shown through `state()` and gives the window the
 * table from `actions()`. A control's callback may write the state and then call a hook such as
 * `publish`; nothing here refreshes the window by itself.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Controller/DashboardState.hpp"
#include "app/UI/Dashboard/DashboardActions.hpp"

namespace orvanta {

class AccountManager;
class CallStore;
class ControllerRuntime;
class Desktop;
class DictationPort;
class LibraryStore;
class SettingsStore;
struct CallRecord;
struct UpcomingMeeting;

// The dashboard: the state its window shows and what its controls call.
// The controls reach the rest of the controller only through the hooks;
// every one does nothing once the controller is gone. Main thread.
class DashboardLink {
public:
    // Where a call can be sent; the three send buttons share the `sendToCrm` hook and differ only
    // in this value.
    enum class Crm { hubspot, pipedrive, webhook };

    // To be filled before construction, as the hooks are moved in and later copied into the
    // callbacks. Apart from `forgetUnsavedCall`, they are called without a test, and an empty
    // `std::function` throws when called.
    struct Hooks {
        std::function<void()> publish;
        std::function<void()> refreshState;
        std::function<void()> refreshHistory;
        std::function<void()> showDashboard;
        std::function<void(const std::optional<std::string>&)> showPreferences;
        std::function<void()> toggleListening;
        // The second argument receives the outcome and may itself be empty.
        std::function<void(const std::string&, std::function<void(DashboardActions::KeySave)>)> saveKey;
        std::function<void(bool silent)> importEnvKey;
        std::function<void()> resetScreenPermission;
        std::function<void()> relaunch;
        std::function<void(const std::string&)> askTest;
        std::function<void(const std::string&)> askAnything;
        std::function<void(const std::string&)> askCalls;
        std::function<void(const std::string&)> searchHistory;
        std::function<void()> menuUpdate;
        std::function<void()> chooseContextFolder;
        std::function<void()> askAccessibility;
        std::function<void()> connectCalendar;
        std::function<void(const CallRecord&)> persist;
        std::function<void(Crm)> sendToCrm;
        std::function<void(const CallRecord&, const std::string& notePrefix)> generateSummary;
        std::function<void(const std::string&)> saveToLibrary;
        std::function<void(const UpcomingMeeting&)> prepareBrief;
        // Returns a reference that is searched in place, so the list must outlive the call.
        std::function<const std::vector<UpcomingMeeting>&()> knownMeetings;
        std::function<void(const Uuid&, std::int64_t)> toggleTask;
        std::function<void(const Uuid&)> openFollowUp;
        std::function<void(const Uuid&)> generateAdvisory;
        std::function<void(const Uuid&)> exportAdvisory;
        std::function<void(const std::string& clientID, const std::string& instruction)> draftRelance;
        // Its result goes back to the window as the result of the button's callback.
        std::function<bool(const std::string&, const std::string&, const std::string&)> openDraftMail;
        std::function<void(const std::string& received, const std::string& instruction)> draftReply;
        std::function<void(const std::string& reply, const std::string& received)> openReplyMail;
        std::function<void()> tryExample;
        std::function<void()> applyOverlaySettings;
        std::function<void(const std::optional<std::string>&)> triggerInstantHelp;
        std::function<void()> recallLastNotification;
        std::function<void(const Uuid&)> markMailHandled;
        std::function<void()> testPaste;
        std::function<void()> diagnoseDictation;
        // What the voice buttons drive; none when there is no dictation.
        std::function<DictationPort*()> dictation;
        // A call deleted (every call when none): what waited to be written of it goes too.
        std::function<void(const std::optional<Uuid>&)> forgetUnsavedCall;
    };

    DashboardLink(ControllerRuntime& runtime, std::shared_ptr<SettingsStore> store, CallStore& calls,
                  LibraryStore& library, AccountManager& account, std::shared_ptr<Desktop> desktop, Hooks hooks);
    // Not copyable, because the callbacks in `actions_` capture `this`: in a copy they would still
    // act on the first object.
    DashboardLink(const DashboardLink&) = delete;
    DashboardLink& operator=(const DashboardLink&) = delete;

    // Writing through this reference doesn't show anything until the state is published.
    DashboardState& state() noexcept { return state_; }
    // Made once, then the same.
    const DashboardActions& actions();

private:
    ControllerRuntime& runtime_;
    std::shared_ptr<SettingsStore> store_;
    CallStore& calls_;
    LibraryStore& library_;
    AccountManager& account_;
    std::shared_ptr<Desktop> desktop_;
    Hooks hooks_;
    DashboardState state_;
    // Empty until the first call of `actions()`.
    std::optional<DashboardActions> actions_;
};

}  // namespace orvanta
