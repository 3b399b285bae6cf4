#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Controller/CallLifecycle.hpp"
#include "app/Controller/ControllerKeychain.hpp"
#include "app/Controller/ControllerRuntime.hpp"
#include "app/Controller/DashboardLink.hpp"
#include "app/Controller/DictationLink.hpp"
#include "app/Controller/MeetingAgenda.hpp"
#include "app/Controller/SpeechEngines.hpp"
#include "app/Controller/TrayMenu.hpp"
#include "app/Controller/UpdateWatch.hpp"
#include "core/PendingSaves.hpp"
#include "platform/Concurrency/Signal.hpp"

namespace orvanta {

class AppController;
class CallDetector;
class SuggestionEngine;
struct AppControllerServices;

// Builds the controller's role objects and connects them: what the program
// does at launch, and the roads data takes through it, each read in one
// place and in order. The controller holds one and delegates to its roles.
class AppWiring {
public:
    AppWiring(AppController& controller, AppControllerServices& services);
    ~AppWiring();
    AppWiring(const AppWiring&) = delete;
    AppWiring& operator=(const AppWiring&) = delete;

    ControllerRuntime& runtime() noexcept { return runtime_; }
    // The saves that failed, waiting in memory to be written again.
    PendingSaves& saves() noexcept { return saves_; }
    // Writes them again now; true when none is left waiting.
    bool saveWaitingNow();
    // The last try as the program ends, once whatever calls it; what still
    // fails is logged.
    void flushSaves();
    // Failures and recovery are no longer shown (the program is ending).
    void quietSaves();
    // Quitting was asked about and answered: the end of the program writes nothing more.
    void savesSettled();
    DashboardLink& dashboard() noexcept { return dashboard_; }
    SpeechEngines& engines() noexcept { return engines_; }
    ControllerKeychain& keychain() noexcept { return keychain_; }
    CallLifecycle& call() noexcept { return call_; }
    MeetingAgenda& meetings() noexcept { return meetings_; }
    UpdateWatch& updates() noexcept { return updates_; }
    DictationLink& dictation() noexcept { return dictation_; }
    TrayMenu& tray() noexcept { return tray_; }
    SuggestionEngine* suggestions() noexcept { return suggestions_.get(); }

    // The start-up sequence; once.
    void launch();
    bool launched() const noexcept { return launched_; }
    // Stops what runs on its own (watchdog, session, detector, pools) before
    // the controller's state goes.
    void shutdown();

private:
    // What the dashboard's controls reach of the controller and the roles.
    DashboardLink::Hooks dashboardHooks(AppController& controller);
    TrayMenu::Hooks trayHooks(AppController& controller);
    // The call's road: captured audio → speech engine → transcript line →
    // suggestion engine → overlay, dashboard and phone page.
    void wireCallRoad();
    // The dictation's road: hot key → dictation → text insertion.
    void wireDictationRoad();
    void wireNotifications();
    void startWatchdog();
    void wireKeychainAndPhone();
    void wireCallDetector();
    void wireSettings();
    void wireAccount();
    // Failed saves are told, kept and tried again every `saveRetrySeconds`.
    void wireSaves();

    AppController& controller_;
    AppControllerServices& services_;
    ControllerRuntime runtime_;
    // Before the roles that save through it.
    PendingSaves saves_;
    std::function<void()> showWritten_;  // lists read again after a save went through
    std::vector<std::string> toldFailures_;  // shown since the last recovery
    platform::Connection settingsSaveFailed_;
    // Before the roles that write the dashboard's state.
    DashboardLink dashboard_;
    SpeechEngines engines_;
    ControllerKeychain keychain_;
    CallLifecycle call_;
    MeetingAgenda meetings_;
    UpdateWatch updates_;
    DictationLink dictation_;
    TrayMenu tray_;
    std::unique_ptr<SuggestionEngine> suggestions_;
    std::unique_ptr<CallDetector> detector_;
    bool launched_ = false;
    bool flushed_ = false;
    std::jthread watchdog_;
};

}  // namespace orvanta
