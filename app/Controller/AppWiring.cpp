/*
 * Builds the long-lived parts of the application around one controller, connects them through
 * callbacks, then starts them and takes them down in a fixed order. The constructor hands each
 * part references to the stores and services it needs, with hooks that lead back into the
 * controller. `launch()` then wires suggestions, keychain, phone page, dictation, call detection,
 * settings and account, in an order where later steps use what earlier ones made. Events raised on
 * other threads are posted to the main thread, and a weak token from the runtime drops those that
 * arrive once it has expired. `shutdown()` tries the waiting saves one last time before it stops
 * the threads and frees the suggestion engine.
 */
#include "app/Controller/AppWiring.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "app/Account/AccountManager.hpp"
#include "app/Account/ReminderScheduler.hpp"
#include "app/Controller/AppController.hpp"
#include "app/Controller/FreezeWatch.hpp"
#include "app/Detection/CallDetector.hpp"
#include "app/Dictation/DictationController.hpp"
#include "app/Vision/ScreenVisionWatcher.hpp"
#include "core/AnswerLibrary.hpp"
#include "core/CompanionServer.hpp"
#include "core/CostTracker.hpp"
#include "core/DebugLog.hpp"
#include "core/PostCall/CallStore.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "core/SuggestionEngine.hpp"
#include "platform/Concurrency/MainQueue.hpp"
#include "platform/ML/ModelThreads.hpp"
#include "platform/Preferences/Preferences.hpp"
#include "platform/Notifications/NotificationCenter.hpp"

namespace orvanta {

namespace appWiringDetail {

// A main-thread freeze longer than this is logged.
constexpr double freezeThreshold = 0.4;

// How often a save that failed is tried again (a disk freed, a quota raised).
constexpr double saveRetrySeconds = 15;

}  // namespace appWiringDetail

// The controller's stores and several services are dereferenced here, so they must exist before
// this object is built. C++ initialises members in the order the class declares them, whatever the
// order of this list: `runtime_`, `engines_`, `keychain_` and `saves_` must be declared before the
// members that receive them. The hooks capture the controller or `this` by reference and are only
// meant to run later; `knownMeetings`, for one, reaches `meetings_`, which does not exist yet when
// `dashboard_` is built.
AppWiring::AppWiring(AppController& controller, AppControllerServices& services)
    : controller_(controller),
      services_(services),
      runtime_(*services.queue),
      dashboard_(runtime_, controller.store_, *controller.callStore_, *controller.library_, *controller.account_,
                 services.desktop, dashboardHooks(controller)),
      engines_(runtime_, controller.store_, services.primaryEngine, services.bridgeMaker, services.gate),
      keychain_(runtime_, services.keychain, services.keychainService, *controller.companion_, *services.preferences),
      call_(runtime_, controller.store_, *controller.callStore_, saves_, controller.cost_, dashboard_.state(), engines_,
            [&controller]() -> Overlay& { return controller.overlay(); },
            CallLifecycle::Hooks{
                [&controller](const std::string& text) { controller.report(text); },
                [&controller](const SuggestionEvent& event) { controller.deliver(event); },
                [&controller] { controller.refreshDisplay(); },
                [&controller] { controller.updateStatusIcon(); },
                [&controller] { controller.showDashboard(); },
                [&controller] { controller.refreshHistory(); },
                [&controller] { controller.publish(); },
                [&controller](const SettingsData& settings) { return controller.makeLLMBackend(settings); },
            }),
      meetings_(runtime_, controller.store_, keychain_, *controller.callStore_, controller.cost_, dashboard_.state(),
                [&controller]() -> Overlay& { return controller.overlay(); }, controller.eventStore_,
                *services.readClock, services.fetchFeed,
                MeetingAgenda::Hooks{
                    [&controller](const std::string& text) { controller.report(text); },
                    [&controller] { controller.publish(); },
                    [&controller] { controller.refreshTasks(); },
                    [&controller](const std::string& tab) { controller.showPreferences(tab); },
                    [&controller](const SettingsData& settings) { return controller.makeLLMBackend(settings); },
                }),
      updates_(runtime_, *services.http, *services.desktop, dashboard_.state(), services.program,
               UpdateWatch::Hooks{
                   [&controller](const std::string& text) { controller.report(text); },
                   [&controller] { controller.publish(); },
                   [&controller] { controller.showDashboard(); },
                   [this] { return call_.listening(); },
               }),
      dictation_(runtime_, controller.store_, engines_, controller.cost_, dashboard_.state(), *services.desktop,
                 services.holdMonitor, services.insertion, [&controller]() -> Overlay& { return controller.overlay(); },
                 DictationLink::Hooks{
                     [&controller](const std::string& text) { controller.report(text); },
                     [&controller] { controller.publish(); },
                     [this](const CallRecord& record, const std::string& notePrefix) {
                         // Goes straight to `call_`, the part that also writes the summaries of
                         // calls, so a dictated record and a call share one path.
                         call_.generateSummary(record, notePrefix);
                     },
                     [&controller](const SettingsData& settings) { return controller.makeLLMBackend(settings); },
                     [this] { return call_.listening(); },
                     [&controller] { controller.askAccessibility(); },
                 }),
      tray_(runtime_, controller.store_, services.statusBar, *controller.cost_, *controller.account_, services.desktop,
            services.windows, dashboard_.state(), trayHooks(controller)) {
    // A start that waited for the engine goes ahead once it is ready.
    engines_.stateChanged = [this](const EngineLoadState& state) { call_.engineStateChanged(state); };
    // What the keychain holds shows in the dashboard and paces the meetings.
    keychain_.read = [&controller](bool feedChanged) {
        // The dashboard is refreshed after each read, the meetings only when the feed itself
        // changed, which spares a fetch after reads that bring nothing new for them.
        controller.refreshDashboardState();
        if (feedChanged) controller.refreshMeetings();
    };
    // The phone page opens once its token is known.
    keychain_.tokenSettled = [&controller] { controller.refreshDisplay(); };
    // Comes last because the handlers set there reach `runtime_` and `dictation_`, which are
    // complete by now.
    wireSaves();
}

// Sets up the life of a failed save: it is handed to `saves_` with a closure that can try it
// again, the user is told, a timer retries it, and a recovery takes the message down again.
void AppWiring::wireSaves() {
    AppController& c = controller_;
    saves_.onFailure = [this, &c](const std::string& text) {
        DebugLog::shared().log("app", "enregistrement impossible : " + text);
        // Each text is kept exactly as it was reported, so that the recovery below can name the
        // messages it answers.
        toldFailures_.push_back(text);
        c.report(text);
    };
    // Good news, not a warning: the failures it answers are taken down.
    saves_.onRecovered = [this, &c](const std::string& text) {
        DebugLog::shared().log("app", text);
        // The list must be passed before it is cleared; otherwise the controller would receive no
        // message to take down.
        c.reportRecovered(text, toldFailures_);
        toldFailures_.clear();
    };
    // The settings stay in effect while their file cannot be written.
    settingsSaveFailed_ = c.store_->saveFailed.connect([this, store = std::weak_ptr<SettingsStore>(c.store_)](
                                                           const std::error_code& error) {
        // The retry holds the settings store weakly, so a waiting save does not keep it alive. If
        // the store is gone by then, the closure returns a default error code, which means no
        // error, and nothing is written.
        saves_.failed("settings", "Réglages non enregistrés", error, [store] {
            std::error_code again;
            if (auto settings = store.lock()) settings->saveAgain(again);
            return again;
        });
    });
    // The writes run off the main thread: a stalled or failing disk never
    // freezes the window, and rounds that write nothing come less often.
    // What went through belongs in the lists shown, which were read without it.
    showWritten_ = [this, &c] {
        // Kept as a member because two paths need it: the timed retry below and the immediate one
        // in `saveWaitingNow()`. The dictation controller may not have been made yet, hence the
        // check.
        c.refreshHistory();
        if (const auto& dictation = dictation_.controller()) dictation->refreshHistory("");
    };
    // The timer ticks every 15 seconds on the main thread, but `retryDue()` decides whether a tick
    // leads to a round, so the real pace can be slower than the timer.
    runtime_.repeatOnMain(appWiringDetail::saveRetrySeconds, [this] {
        if (!saves_.retryDue()) return;
        // `saves_` does not know about threads: it is given a runner that takes the disk work and
        // a completion, and a second callback that tells whether anything was written.
        saves_.retryInBackground(
            [this](std::function<void()> work, std::function<void()> done) {
                // `work` touches the disk in the background, then `done` is posted to the main
                // thread, so the bookkeeping after a round does not race with failures reported
                // there. Calling `done` directly from the background would break that.
                runtime_.background([this, work = std::move(work), done = std::move(done)] {
                    work();
                    runtime_.onMain(done);
                });
            },
            [this](bool wrote) {
                if (wrote) showWritten_();
            });
    });
}

// Tries the waiting saves at once, on the calling thread, and returns after the attempt. With
// nothing waiting it returns true without touching the disk. Suppose three saves wait and one
// fails again: the size falls from 3 to 1, so the lists are refreshed, although the result still
// tells that not everything went through.
bool AppWiring::saveWaitingNow() {
    if (saves_.empty()) return true;
    const std::size_t waiting = saves_.size();
    const bool all = saves_.retry();
    // The sizes are compared instead of using `all`, because a partly successful round also has
    // new entries to show.
    if (saves_.size() < waiting && showWritten_) showWritten_();
    return all;
}

// Empties both handlers, so later failures and recoveries reach neither the user nor
// `toldFailures_`. The waiting saves themselves are left in place.
void AppWiring::quietSaves() { saves_.onFailure = saves_.onRecovered = nullptr; }

// For a caller that has already dealt with the waiting saves: with `flushed_` set, the
// `flushSaves()` made by `shutdown()` does not try them again.
void AppWiring::savesSettled() {
    saves_.holdBackground();
    flushed_ = true;
}

// Makes at most one final attempt, however often it is called. What still cannot be written is
// named in the log with its causes.
void AppWiring::flushSaves() {
    // The stores a round writes go with the program: nothing starts from here on.
    saves_.holdBackground();
    if (flushed_) return;
    // Set before the attempt, not after its success: a disk that refuses now would otherwise be
    // tried again by the next call, for instance from the destructor.
    flushed_ = true;
    if (saveWaitingNow()) return;
    DebugLog::shared().log("app", "à la fermeture, toujours impossible d'enregistrer : " + saves_.waitingWithCauses());
}

// Runs the whole sequence again if `shutdown()` was already called, so each step added there must
// tolerate a second run.
AppWiring::~AppWiring() { shutdown(); }

// Builds the table of actions the dashboard can ask for. Most entries forward to the controller;
// meetings, dictation and unsaved calls are reached through this object. `c` is itself a
// reference, so capturing it by reference binds to the controller and stays valid after this
// function returns. Designated initialisers must follow the order in which `Hooks` declares its
// fields.
DashboardLink::Hooks AppWiring::dashboardHooks(AppController& controller) {
    AppController& c = controller;
    return DashboardLink::Hooks{
        .publish = [&c] { c.publish(); },
        .refreshState = [&c] { c.refreshDashboardState(); },
        .refreshHistory = [&c] { c.refreshHistory(); },
        .showDashboard = [&c] { c.showDashboard(); },
        .showPreferences = [&c](const std::optional<std::string>& tab) { c.showPreferences(tab); },
        .toggleListening = [&c] { c.toggleListening(); },
        .saveKey = [&c](const std::string& key, std::function<void(DashboardActions::KeySave)> done) {
            c.saveKey(key, std::move(done));
        },
        .importEnvKey = [&c](bool silent) { c.importEnvKeyIfNeeded(silent); },
        .resetScreenPermission = [&c] { c.resetScreenPermission(); },
        .relaunch = [&c] { c.relaunchApp(); },
        .askTest = [&c](const std::string& question) { c.askTest(question); },
        .askAnything = [&c](const std::string& question) { c.askAnything(question); },
        .askCalls = [&c](const std::string& question) { c.askCalls(question); },
        .searchHistory = [&c](const std::string& text) { c.searchHistory(text); },
        .menuUpdate = [&c] { c.menuUpdate(); },
        .chooseContextFolder = [&c] { c.chooseContextFolder(); },
        .askAccessibility = [&c] { c.askAccessibility(); },
        .connectCalendar = [&c] { c.connectCalendar(); },
        .persist = [&c](const CallRecord& record) { c.persist(record); },
        .sendToCrm =
            [&c](DashboardLink::Crm kind) {
                // Translates the dashboard's enumeration into the controller's. The last branch
                // takes whatever is neither of the first two, so a kind added later would go to
                // the webhook until it gets a branch here.
                c.sendToCRM(kind == DashboardLink::Crm::hubspot     ? AppController::CRMKind::hubspot
                            : kind == DashboardLink::Crm::pipedrive ? AppController::CRMKind::pipedrive
                                                                    : AppController::CRMKind::webhook);
            },
        .generateSummary = [&c](const CallRecord& record,
                                const std::string& notePrefix) { c.generateSummary(record, notePrefix); },
        .saveToLibrary = [&c](const std::string& answer) { c.saveToLibrary(answer); },
        .prepareBrief = [&c](const UpcomingMeeting& meeting) { c.generateBrief(meeting, false); },
        .knownMeetings = [this]() -> const std::vector<UpcomingMeeting>& { return meetings_.known(); },
        .toggleTask = [&c](const Uuid& id, std::int64_t index) { c.toggleTask(id, index); },
        .openFollowUp = [&c](const Uuid& id) { c.openFollowUp(id); },
        .generateAdvisory = [&c](const Uuid& id) { c.generateAdvisory(id); },
        .exportAdvisory = [&c](const Uuid& id) { c.exportAdvisory(id); },
        .draftRelance = [&c](const std::string& clientID,
                             const std::string& instruction) { c.draftRelance(clientID, instruction); },
        .openDraftMail = [&c](const std::string& to, const std::string& subject,
                              const std::string& body) { return c.openDraftMail(to, subject, body); },
        .draftReply = [&c](const std::string& received,
                           const std::string& instruction) { c.draftReply(received, instruction, false); },
        .openReplyMail = [&c](const std::string& reply,
                              const std::string& received) { c.openReplyMail(reply, received); },
        .tryExample = [&c] { c.tryExample(); },
        .applyOverlaySettings = [&c] { c.overlay().applySettings(); },
        .triggerInstantHelp =
            [&c](const std::optional<std::string>& instruction) {
                // There may be no engine, before the call wiring or after shutdown; the request is
                // then dropped.
                if (c.suggestionEngine()) c.suggestionEngine()->triggerInstantHelp(instruction);
            },
        .recallLastNotification = [&c] { c.recallLastNotification(); },
        .markMailHandled = [&c](const Uuid& id) { c.markMailHandled(id); },
        .testPaste = [&c] { c.testPaste(); },
        .diagnoseDictation = [&c] { c.dictationDiagnostic(); },
        .dictation = [this]() -> DictationPort* { return services_.dictation.get(); },
        .forgetUnsavedCall = [this](const std::optional<Uuid>& id) { call_.forgetUnsaved(id); },
    };
}

// The menu gets functions instead of values, so each opening or redraw can ask for the current
// state and no copy has to be kept up to date.
TrayMenu::Hooks AppWiring::trayHooks(AppController& controller) {
    AppController& c = controller;
    return TrayMenu::Hooks{
        .listening = [&c] { return c.listening(); },
        .pendingStart = [&c] { return c.pendingStart().has_value(); },
        .inCall = [&c] { return c.inCall(); },
        .callLabel = [this] { return call_.callLabel(); },
        .engineState = [&c]() -> const EngineLoadState& { return c.whisperState(); },
        .displayLabel = [&c] { return c.displayLabel_; },
        .hotkeysAvailable = [this] { return services_.hotkeys && services_.hotkeys->availability().available; },
        .lastIssue = [&c] { return c.lastIssue_; },
        .expert =
            [this, &c] {
                // Either source is enough: a preference stored as false is still overridden by the
                // environment variable set to exactly "1". An absent preference counts as false.
                return services_.preferences->boolean("orva.expert").value_or(false) || c.envString("ORVA_EXPERT") == "1";
            },
        .overlay = [&c]() -> Overlay& { return c.overlay(); },
        .publish = [&c] { c.publish(); },
        .showDashboard = [&c] { c.showDashboard(); },
        .toggleListening = [&c] { c.toggleListening(); },
        .showPreferences = [&c](const std::optional<std::string>& tab) { c.showPreferences(tab); },
        .runInvisibilityTest = [&c] { c.runInvisibilityTest(); },
        .checkRemoteVersion = [&c](std::function<void(const UpdateCheck&)> reply) { c.checkRemoteVersion(std::move(reply)); },
        .quit = [&c] { c.quit(); },
    };
}

// The order matters. Saves go first, while the stores and the runtime still work; then the sources
// of new events stop; the suggestion engine goes last, because the listening session and
// background tasks hold plain pointers to it.
void AppWiring::shutdown() {
    // Past this point nothing is shown any more: the log alone hears.
    quietSaves();
    flushSaves();
    runtime_.end();
    // The response handler is installed only by `launch()`, so an object that was never launched
    // leaves the notification center alone.
    if (launched_)
        if (auto center = ReminderScheduler::installedCenter()) center->setResponseHandler(nullptr);
    // Assigning an empty `jthread` asks the running one to stop and joins it. Its waits listen to
    // the stop token, so this does not last the full half second.
    watchdog_ = {};
    call_.shutdown();
    detector_.reset();
    runtime_.shutdown();
    // Must stay after `call_.shutdown()` and `runtime_.shutdown()`: freeing the engine earlier
    // could leave a transcript segment or a screen text on its way to a destroyed object.
    suggestions_.reset();
}

// Starts everything once; a second call returns at once, which prevents doubled handlers and
// connections. The steps depend on each other: `wireCallRoad()` makes the suggestion engine that
// `wireAccount()` uses without a check, and makes the speech engines before `load()` is called.
void AppWiring::launch() {
    if (launched_) return;
    launched_ = true;
    AppController& c = controller_;
    DebugLog& log = DebugLog::shared();

    wireNotifications();
    c.setCostCap(c.store_->data());
    // The setting is a 64-bit number, limited to 0–1024 before the cast so that it cannot overflow
    // an `int`: -3 becomes 0 and 5000 becomes 1024.
    platform::ml::setModelThreadCount(
        static_cast<int>(std::clamp<std::int64_t>(c.store_->data().modelThreads, 0, 1024)));
    c.previousSettings_ = c.store_->data();
    startWatchdog();

    // Applied before the start line is written, so that line already follows the user's choice.
    log.setEnabled(c.store_->data().debugLog);
    log.log("app", "Orvanta démarre (" + services_.desktop->systemVersion() + ") · écran:" +
                       (services_.desktop->screenCaptureAllowed() ? "true" : "false") +
                       " micro:" + (services_.desktop->microphoneAuthorized() ? "true" : "false"));

    wireCallRoad();
    wireKeychainAndPhone();
    c.setupStatusItem();
    wireDictationRoad();
    updates_.start();
    wireCallDetector();
    wireSettings();

    c.overlay().applySettings();
    c.refreshDisplay();
    // The engine state handler was set in the constructor, so a call start that waits for an
    // engine hears of it even if loading ends quickly.
    engines_.load();

    c.startDashboard();
    wireAccount();
    c.startMeetings();
    c.applyInterfaceHooks();
}

// Builds the path from audio to suggestions. The suggestion engine comes first because the
// session's hooks need its address. Callbacks test `alive` before they touch the runtime, and copy
// their arguments into the posted job, since a reference would not outlive the call.
void AppWiring::wireCallRoad() {
    AppController& c = controller_;
    std::weak_ptr<int> alive = runtime_.alive();
    ControllerRuntime& rt = runtime_;

    // Suggestions and status texts of the suggestion engine come back on the
    // main thread: the dashboard, the overlay and the phone page show them.
    suggestions_ = std::make_unique<SuggestionEngine>(
        [store = c.store_.get()] { return store->snapshot(); },
        [key = keychain_.cloudKey()](const SettingsData& settings) {
            // The holder of the key is captured, and the key is read from it at each request. This
            // wiring runs before the keychain is read, so a value copied here would miss a key
            // that arrives later.
            return AppController::suggestionBackendWithKey(settings, key->get());
        },
        c.cost_,
        [&c, &rt, alive](const SuggestionEvent& event) {
            if (alive.lock()) rt.onMain([&c, event] { c.deliver(event); });
        },
        [&c, &rt, alive](const std::string& text) {
            if (alive.lock()) rt.onMain([&c, text] { c.report(text); });
        });

    // Both sides' audio → the selected engine behind the voice gate →
    // transcript segments: into the suggestion engine on the session's
    // threads, then on the main thread into the call (dashboard, call lines,
    // translation, the overlay's notice of a passage not transcribed).
    SuggestionEngine* engine = suggestions_.get();
    // These three hooks carry a plain pointer and do not own the engine: the session must have
    // stopped using them before `suggestions_` is reset.
    SessionSuggestions hooks{[engine](ContextIndex context) { engine->startSession(std::move(context)); },
                             [engine] { engine->stopSession(); },
                             [engine](const TranscriptSegment& segment) { engine->ingest(segment); }};
    call_.setSession(std::make_unique<ListeningSession>(
        [this] { return engines_.selected(); }, engines_.gate(), std::move(hooks), *c.store_,
        [this, alive](const TranscriptSegment& segment) {
            if (!alive.lock()) return;
            runtime_.onMain([this, segment] { call_.takeSegment(segment); });
        },
        [&c, &rt, alive](const std::string& text) {
            if (alive.lock()) rt.onMain([&c, text] { c.report(text); });
        },
        [&c, &rt, alive](Speaker speaker, float level) {
            if (!alive.lock()) return;
            // The dashboard's levels are written on the main thread only; any speaker other than
            // `me` goes to `levelOther`.
            rt.onMain([&c, speaker, level] {
                (speaker == Speaker::me ? c.dashboard().levelMe : c.dashboard().levelOther) = level;
            });
        },
        services_.session));
    // The session's engine source reads the map from other threads: make all
    // three engines now, on the main thread.
    engines_.makeAll();

    // Text read on the screen joins the suggestions' context.
    ScreenVisionWatcher::shared().setUpdateHandler([this, alive](const std::string& text) {
        if (!alive.lock()) return;
        // Two hops: `suggestions_` is read on the main thread, where it is also reset, and the
        // update itself then runs in the background so that it does not hold up the interface.
        runtime_.onMain([this, text] {
            if (suggestions_) {
                // The task keeps this plain pointer, which is why `shutdown()` frees the engine
                // after `runtime_.shutdown()`.
                SuggestionEngine* live = suggestions_.get();
                runtime_.background([live, text] { live->updateScreenContext(text); });
            }
        });
    });
}

void AppWiring::wireDictationRoad() {
    AppController& c = controller_;
    // The dictation controller records, transcribes with the selected engine
    // and pastes into the window focused at the start; the hot keys and the
    // hold key registered next drive it (through `services_.dictation`).
    if (services_.makeDictation && !dictation_.controller()) {
        dictation_.setController(services_.makeDictation());
        // A dictation port supplied from outside has priority; the controller made here fills the
        // place only when it is empty.
        if (!services_.dictation) services_.dictation = dictation_.controller();
    }
    // The dictation is configured before the keys are registered, so that a key pressed right away
    // finds it ready.
    c.configureDictation();
    c.registerHotkeys();
}

void AppWiring::wireNotifications() {
    AppController& c = controller_;
    ReminderScheduler::registerCategories();
    // Without an installed center no filter or handler is set, and the application goes on without
    // notification responses.
    if (auto center = ReminderScheduler::installedCenter()) {
        std::weak_ptr<int> alive = runtime_.alive();
        platform::MainQueue* queue = services_.queue;
        // Notifications are held back from the screen while the sharing flag is true. The flag is
        // loaded at each notification, so the filter follows the call without being set again.
        center->setPresentationFilter(
            [sharing = call_.sharingNow()](const platform::notifications::Request&) { return !sharing->load(); });
        center->setResponseHandler([&c, alive, queue](const platform::notifications::Response& response) {
            // The token is tested inside the posted job, when it runs, not when it is queued: a
            // response that was still waiting in the queue when the runtime ended is dropped.
            queue->post([&c, alive, response] {
                if (alive.lock())
                    c.didReceiveNotification(response.requestIdentifier, response.actionIdentifier, response.userInfo);
            });
        });
    }
}

// A probe every 500 ms from its own thread; the first probe that reaches the
// main thread late tells how long it was frozen, once per freeze.
void AppWiring::startWatchdog() {
    std::weak_ptr<int> alive = runtime_.alive();
    platform::MainQueue* queue = services_.queue;
    // Shared because probes still queued can outlive the thread that posted them. The common state
    // is also what lets several late probes count as one freeze.
    auto freezes = std::make_shared<FreezeWatch>(appWiringDetail::freezeThreshold);
    watchdog_ = std::jthread([alive, queue, freezes](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock l(m);
        // The first probe leaves two seconds after the thread starts. Nobody notifies the
        // condition variable: a wait ends by its timeout or by a stop request, after which the
        // loop condition ends the thread.
        if (cv.wait_for(l, stop, std::chrono::seconds(2), [] { return false; })) return;
        while (!stop.stop_requested()) {
            // Taken before posting, so the delay measured is the time spent in the queue. Posted
            // at 10.0 s and run at 11.2 s, a probe is 1.2 s late, above the 0.4 s threshold; those
            // posted at 10.5 and 11.0 s waited behind the same freeze.
            const auto stamp = std::chrono::steady_clock::now();
            queue->post([alive, stamp, freezes] {
                if (!alive.lock()) return;
                if (const auto frozen = freezes->probeRan(stamp, std::chrono::steady_clock::now())) {
                    char text[64];
                    std::snprintf(text, sizeof text, "interface figée pendant %.1f s", *frozen);
                    DebugLog::shared().log("gel", text);
                }
            });
            if (cv.wait_for(l, stop, std::chrono::milliseconds(500), [] { return false; })) return;
        }
    });
}

void AppWiring::wireKeychainAndPhone() {
    AppController& c = controller_;
    std::weak_ptr<int> alive = runtime_.alive();
    // The keychain may wait for its password dialog: what it holds is read
    // on its own thread, and the status icon and the dashboard come at once.
    // The phone page opens once the token is known.
    keychain_.settleCompanionToken();
    // The handlers for both results, `read` and `tokenSettled`, were set in the constructor, so an
    // answer that comes quickly is not lost.
    keychain_.readAll();
    c.companion_->onClientCountChange = [&c, this, alive](std::size_t count) {
        if (alive.lock()) runtime_.onMain([&c, count] {
            c.clients_ = count;
            c.clientsChanged_.emit();
        });
    };
    // A listener that breaks later stays stopped until the next display
    // refresh; the user learns it from the dashboard, not from a dead page.
    c.companion_->onFailure = [&c, this, alive](const std::string& message) {
        if (!alive.lock()) return;
        // Whether the server runs is asked when the job reaches the main thread: if it was started
        // again in the meantime, the old failure is not reported.
        runtime_.onMain([&c, message] {
            if (!c.companion_->isRunning()) c.report("Serveur compagnon arrêté : " + message);
        });
    };
}

void AppWiring::wireCallDetector() {
    // Detection is optional: with no factory, or one that returns null, the function leaves
    // without connecting anything.
    if (!services_.makeDetector) return;
    detector_ = services_.makeDetector([store = controller_.store_.get()] { return store->snapshot(); });
    if (!detector_) return;
    std::weak_ptr<int> alive = runtime_.alive();
    detector_->onCallStateChange = [this, alive](bool active, const CallEvidence& evidence) {
        if (alive.lock()) runtime_.onMain([this, active, evidence] { call_.callStateChanged(active, evidence); });
    };
    detector_->onShareStateChange = [this, alive](bool value) {
        if (alive.lock()) runtime_.onMain([this, value] { call_.shareStateChanged(value); });
    };
    // Started after both handlers are set, so that a call already under way at launch is not
    // missed.
    detector_->start();
}

// Settings changes, applied once the user pauses for 250 ms; the notes they
// carry reach the dashboard at once.
void AppWiring::wireSettings() {
    AppController& c = controller_;
    std::weak_ptr<int> alive = runtime_.alive();
    c.connections_.push_back(c.store_->dataPublisher.connect([&c, this, alive](const SettingsData& next) {
        if (!alive.lock()) return;
        // Each change takes a new number, and a delayed job acts only if its number is still the
        // latest. Changes at 0, 0.1 and 0.2 s get 1, 2 and 3; the jobs at 0.25 and 0.35 s find 3
        // and leave, and the one at 0.45 s applies the settings, read from the store at that
        // moment.
        const std::uint64_t generation = ++c.settingsGeneration_;
        runtime_.onMainAfter(0.25, [&c, generation] {
            if (generation != c.settingsGeneration_) return;
            c.applySettings(c.store_->data());
        });
        // Settings to notes, without writing back an equal value.
        if (next.extraContext != c.dashboard().notes) {
            // Both fields take the same text, so the notes displayed and the notes recorded as
            // published do not differ after a change that came from the settings.
            c.dashboard().notes = next.extraContext;
            c.publishedNotes_ = next.extraContext;
        }
    }));
}

void AppWiring::wireAccount() {
    AppController& c = controller_;
    std::weak_ptr<int> alive = runtime_.alive();
    // Applied at each launch, so the system entry is brought in line with the stored setting even
    // if it was changed elsewhere.
    c.applyLaunchAtLogin(c.store_->data().launchAtLogin);
    c.account_->onSignedIn = [&c, alive] {
        if (alive.lock()) c.refreshDashboardState();
    };
    c.account_->onSignedOut = [&c, alive] {
        if (alive.lock()) c.refreshDashboardState();
    };
    // A sign-in that fails shows on the card where it was started, at once.
    c.connections_.push_back(c.account_->changed.connect([&c, alive] {
        if (alive.lock()) c.refreshDashboardState();
    }));

    LibraryStore* library = c.library_.get();
    // Needs the engine made by `wireCallRoad()`. The function asks for the list at each use, so
    // answers saved later are found too; it holds a plain pointer, and the library must outlive
    // the engine.
    suggestions_->setLibrary([library] { return library->list(); });
    c.dashboard().library = c.library_->list();
}

}  // namespace orvanta
