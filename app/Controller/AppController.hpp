#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/Controller/ControllerKeychain.hpp"
#include "app/Controller/ControllerPorts.hpp"
#include "app/Controller/DashboardState.hpp"
#include "app/Controller/ListeningSession.hpp"
#include "app/SelfTest/InvisibilityTest.hpp"
#include "app/UI/Dashboard/DashboardActions.hpp"
#include "app/Transcription/HybridEngine.hpp"
#include "app/UI/HotKeyManager.hpp"
#include "app/UI/ModifierHoldMonitor.hpp"
#include "app/UI/PracticeModel.hpp"
#include "app/UI/Settings/UpdateCheck.hpp"
#include "core/CallHeuristics.hpp"
#include "core/Settings/SettingsData.hpp"
#include "platform/Concurrency/Signal.hpp"

namespace orvanta {

class AccountManager;
class CalendarProvider;
class CallDetector;
class CallStore;
class CompanionServer;
class CostTracker;
class PendingSaves;
class DictationController;
class InsertionDesktop;
class LLMBackend;
class LibraryStore;
class SettingsStore;
class SuggestionEngine;
class VoiceGate;
struct SettingsActions;

namespace platform {
class Clock;
class KeychainBackend;
class MainQueue;
class Preferences;
class WorkerPool;
namespace http {
class HttpClient;
}
namespace display {
class ScreenList;
}
namespace events {
class EventStore;
}
namespace printing {
class PdfWriter;
class SavePanel;
}  // namespace printing
}  // namespace platform

// Everything the controller takes from the machine. The program passes the
// real services (see Shell/); tests pass fakes. Members left empty take the
// real default where one exists.
struct AppControllerServices {
    platform::MainQueue* queue = nullptr;               // required
    platform::Preferences* preferences = nullptr;       // the standard preferences
    platform::http::HttpClient* http = nullptr;         // the shared client
    std::filesystem::path dataRoot;                     // AppPaths::dataRoot()
    std::filesystem::path documents;                    // the user's documents folder
    std::shared_ptr<Desktop> desktop;                   // required
    StatusBar* statusBar = nullptr;                     // none: no status item
    WindowHost* windows = nullptr;                      // none: no windows
    std::shared_ptr<LoginItem> loginItem;               // none: launch at login is not managed
    std::shared_ptr<ui::HotKeyManager> hotkeys;         // none: no global keys on this desktop
    std::shared_ptr<ui::ModifierHoldMonitor> holdMonitor;  // none: no hold key
    // The dictation controller, made and wired at start-up; none: no dictation.
    std::function<std::unique_ptr<DictationController>()> makeDictation;
    // What the shortcuts drive; the one `makeDictation` made when empty.
    std::shared_ptr<DictationPort> dictation;
    // The frontmost program's selection, read with a synthetic copy (blocks
    // for up to a second); none: the reply shortcut cannot read selections.
    std::function<std::optional<std::string>()> copySelection;
    // The practice role-play; none: over the speech synthesiser and the microphone.
    std::function<std::unique_ptr<ui::PracticeModel>()> makePractice;
    std::function<std::unique_ptr<Overlay>(std::function<SettingsData()>)> makeOverlay;  // required
    const platform::display::ScreenList* screens = nullptr;  // required
    // The engine behind each choice, and the stand-by engine.
    std::function<std::shared_ptr<SpeechEngine>(SpeechEngineKind)> primaryEngine;
    HybridEngine::BridgeMaker bridgeMaker;
    // The voice-activity gate of every call, one for the process (the
    // program's SileroSpeechGate); none: everything passes.
    std::shared_ptr<VoiceGate> gate;
    ListeningSessionEnvironment session;
    // The call detector; none: calls are only started by hand.
    std::function<std::unique_ptr<CallDetector>(std::function<SettingsData()>)> makeDetector;
    std::shared_ptr<platform::events::EventStore> eventStore;  // the desktop's calendars
    // Downloads the text of a calendar feed (throws its FeedError); none:
    // ICSCalendar::fetch over the shared client.
    std::function<std::string(const std::string& url)> fetchFeed;
    // Paces the calendar and feed reads; none: the system's clock.
    const platform::Clock* readClock = nullptr;
    // Builds the companion server over a token; none: the real listener.
    std::function<std::unique_ptr<CompanionServer>(std::optional<std::string>)> makeCompanion;
    // Uptime below which a start counts as a start at login, besides the
    // autostart flag.
    bool launchedAtLogin = false;
    std::function<std::optional<std::string>(std::string_view)> environment;  // getenv
    std::filesystem::path workingDirectory;                                  // for the .env probe
    // The running executable, beside whose folder lies share/orvanta/build-info;
    // none: /proc/self/exe.
    std::filesystem::path program;
    // Where an advisory note is saved as a PDF; none: Qt's file dialog and writer.
    std::shared_ptr<platform::printing::SavePanel> savePanel;
    std::shared_ptr<platform::printing::PdfWriter> pdfWriter;
    // What pastes into the focused window; none: the X11 display's.
    std::shared_ptr<InsertionDesktop> insertion;
    // Captures the screen with the overlay and a main window on it and says
    // whether they show (tools::runAll); none: nothing can be captured here.
    std::function<tools::InvisibilityReport(const std::optional<platform::display::Screen>&)> invisibilityCheck;
    // Starts the program's replacement, which takes over once this instance
    // has quit (throws std::system_error when it cannot be started); none:
    // relaunching is not offered here.
    std::function<void()> relaunch;
    // The settings window's actions are handed to this (the window lives in the shell).
    std::function<void(SettingsActions)> settingsActionsReady;
    // The secret store and its service name; none: the program's keychain.
    std::shared_ptr<platform::KeychainBackend> keychain;
    std::string keychainService;
};

// The program's single controller: owns every long-lived service, turns
// detected calls into listening, delivers suggestions, stores finished calls,
// keeps meetings and briefs current and carries out what the status menu,
// the windows and the shortcuts ask for. Main thread only, except where a
// member says otherwise; work of other threads hops back through the queue.
class AppWiring;
class ControllerRuntime;

class AppController {
public:
    enum class CRMKind { hubspot, pipedrive, webhook };

    explicit AppController(AppControllerServices services);
    ~AppController();
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    // The start-up sequence; once.
    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    // The user's "Quitter": with saves still waiting, they are written once
    // more and, while they fail, the user chooses to try again, to stay (the
    // data waits in memory) or to quit without it.
    void quit();
    // True when quitting may go on; asks as `quit` does.
    bool mayQuit();
    // A second start of the program, with its arguments.
    void reopen(const std::vector<std::string>& arguments);
    void openURLs(const std::vector<std::string>& urls);

    // Live suggestions and status texts.
    // The cloud key is the one the keychain's thread last read or stored, never
    // asked of the keychain here: until its first answer there is none. Any thread.
    std::shared_ptr<LLMBackend> makeLLMBackend(const SettingsData& settings) const;
    // The live suggestions' backend: makeLLMBackend's, else, for the cloud
    // choice without a key, the offline mock.
    std::shared_ptr<LLMBackend> makeSuggestionBackend(const SettingsData& settings) const;
    void deliver(const SuggestionEvent& event);
    void report(const std::string& text);
    // Good news: told briefly, and the warnings it answers are taken down.
    void reportRecovered(const std::string& text, const std::vector<std::string>& answered);

    // Settings, engine and display.
    void loadWhisper();
    void refreshDisplay();
    void applySettings(const SettingsData& next);  // one debounced settings change

    // The call.
    void callStateChanged(bool active, const CallEvidence& evidence);
    void shareStateChanged(bool sharing);
    void startListening(bool automatic);
    void stopListening();
    void toggleListening();
    // One segment of the live transcript: the dashboard, the call's lines,
    // its translation, and the overlay's notice of a passage not transcribed.
    void takeSegment(const TranscriptSegment& segment);
    void recordForHistory(const TranscriptSegment& segment);
    void translateIfNeeded(const TranscriptSegment& segment);
    // The stopped call's lines, handed to finishCall.
    void closeCall();
    void finishCall(std::vector<CallLine> lines, std::chrono::system_clock::time_point start);
    void persist(const CallRecord& record);
    void generateSummary(const CallRecord& record, const std::string& notePrefix);
    void updateStatusIcon();

    // Meetings and briefs.
    void refreshMeetings();
    void generateBrief(const UpcomingMeeting& meeting, bool automatic);
    void saveCalendarFeed(const std::string& address, std::function<void(const std::string&)> done);
    void connectCalendar();
    std::string calendarStatusText();
    void openFollowUp(const Uuid& id);
    // Notifications: shown unless the screen is being shared (any thread);
    // the user's answer to one (main thread).
    bool willPresentNotification() const;
    void didReceiveNotification(const std::string& requestIdentifier, const std::string& action,
                                const std::map<std::string, std::string>& userInfo);

    // After the call.
    void generateAdvisory(const Uuid& id);
    // Saves the call's advisory note as a PDF where the user chooses.
    void exportAdvisory(const Uuid& id);
    void draftRelance(const std::string& clientID, const std::string& instruction);
    // True when the mail client was asked to open the draft.
    bool openDraftMail(const std::string& to, const std::string& subject, const std::string& body);
    void draftReply(const std::string& received, const std::string& instruction, bool copyWhenDone);
    // The reply shortcut: drafts a reply to the mail text selected elsewhere.
    void replyFromSelection();
    void openReplyMail(const std::string& reply, const std::string& received);
    void markMailHandled(const Uuid& id);
    void sendToCRM(CRMKind kind);
    void toggleTask(const Uuid& id, std::int64_t index);
    void saveToLibrary(const std::string& answer);
    void searchHistory(const std::string& text);
    void askAnything(const std::string& question);
    void askCalls(const std::string& question);
    void askTest(const std::string& question);

    // Services handed to the practice model and the dictation controller.
    // Both are blocking, callable from any thread, and still safe once the
    // controller is gone (they then transcribe nothing and have no backend).
    // Speech to text with the selected engine: its own model when ready, else
    // its stand-by engine when that is ready, else nothing.
    std::function<std::optional<std::string>(const std::vector<float>&, std::vector<std::string> languages)>
    engineTranscriber();
    // One answer of the live backend, trimmed; throws LLMError (missing key
    // when there is no backend) and records the cost.
    std::function<std::string(const LLMRequest&)> textGenerator() const;
    // The role-play of the Train tab, wired on first use.
    ui::PracticeModel& practice();

    // Dashboard.
    void refreshDashboardState();
    void refreshHistory();
    void refreshTasks();
    void showDashboard();
    void eraseEverything();
    // Deletes every saved dictation; nothing else.
    void clearDictations();
    void tryExample();
    void loadDemoData(bool onlySuggestions);
    // What the dashboard window's controls call; made once, then the same.
    const DashboardActions& dashboardActions();

    // Login item, menus, settings, shortcuts, permissions.
    void applyLaunchAtLogin(bool on);
    void setupStatusItem();
    std::vector<MenuItem> statusMenu();
    std::string statusLine() const;
    void showPreferences(const std::optional<std::string>& tab);
    SettingsActions settingsActions();
    // Hands work to the keychain's thread, after the controller's own calls;
    // the settings window's keychain calls go there too. Dropped once the
    // controller is gone.
    std::function<void(std::function<void()>)> keychainThread();
    // Checks the key at once and stores it on the keychain's thread; `done`
    // gets the outcome on the main thread.
    void saveKey(const std::string& key, std::function<void(DashboardActions::KeySave)> done);
    // The key trimmed, when it has the cloud key's form.
    static std::optional<std::string> acceptableKey(const std::string& key);
    void chooseContextFolder();
    void editSystemPrompt();
    void registerHotkeys();
    // The dictation key (held shortcut or hold key): went down, came up, or
    // another key was typed while it was held.
    void dictationPressed();
    void dictationReleased();
    void dictationInterrupted();
    // Hands the dictation controller its services.
    void configureDictation();
    // The dictation set-up as the user can check it: a report in an alert,
    // and a sentence pasted into the focused window 3 s later.
    void dictationDiagnostic();
    void testPaste();
    void handlePanicShortcut();
    void cycleDisplayMode();
    void recallLastNotification();
    void handleScreenAnalysisShortcut();
    void importEnvKeyIfNeeded(bool silent);
    void askAccessibility();
    // Checks the display and the sound server again and says in the
    // dashboard what is missing and why.
    void resetScreenPermission();
    void relaunchApp();
    // The overlay with its test marker on its screen for a minute, to look
    // at in a real screen share.
    void manualShareTest();
    // Captures the screen and tells the user, in an alert, whether the
    // overlay and the windows show in it.
    void runInvisibilityTest();
    void menuUpdate();
    // Asks the site for its latest version. `reply`, when given (a check the
    // user asked for), hears on the main thread what the check found; the
    // periodic check has none and stays silent when it fails.
    void checkRemoteVersion(std::function<void(const UpdateCheck&)> reply = {});

    // Observed state, for the windows and tests.
    DashboardState& dashboard() noexcept;
    SettingsStore& store() noexcept { return *store_; }
    CallStore& callStore() noexcept { return *callStore_; }
    LibraryStore& library() noexcept { return *library_; }
    CostTracker& cost() noexcept { return *cost_; }
    DictationController* dictation() noexcept;
    AccountManager& account() noexcept { return *account_; }
    CompanionServer& companion() noexcept { return *companion_; }
    Overlay& overlay();
    SuggestionEngine* suggestionEngine() noexcept;
    ListeningSession* session() noexcept;
    HybridEngine& hybridEngine(SpeechEngineKind kind);
    bool listening() const noexcept;
    bool listeningIsAuto() const noexcept;
    bool autoSuppressed() const noexcept;
    std::optional<bool> pendingStart() const noexcept;
    bool inCall() const noexcept;
    bool sharing() const noexcept;
    const EngineLoadState& whisperState() const noexcept;
    const std::vector<CallLine>& callLines() const noexcept;
    std::size_t translatedCount() const noexcept;
    std::size_t runningSummaries() const noexcept;
    bool hasStatusItem() const noexcept;
    const std::optional<std::pair<std::string, std::chrono::system_clock::time_point>>& lastIssue() const {
        return lastIssue_;
    }
    // The saves that failed and wait in memory.
    const PendingSaves& saves() const;
    // Blocks until background work started so far has posted its result
    // (tests pump the main queue afterwards).
    void waitForBackgroundWork();

    // The names the pseudonymiser masks, shared with the backend factory.
    struct ConfidentialNames {
        std::vector<std::string> names;
        std::vector<std::string> companies;
    };
    static ConfidentialNames confidentialNames();
    static void setConfidentialNames(ConfidentialNames names);

    // What the keychain held at its last reading, as the dashboard and the
    // meetings use it; nothing until the first reading has answered.
    using KeychainState = ControllerKeychain::State;
    const std::optional<KeychainState>& keychainState() const noexcept;
    // The phone page's token is known (read from the keychain, or made anew
    // since); the page does not open before.
    bool companionTokenKnown() const noexcept;

    static constexpr std::string_view axPromptedBuildKey = "orva.axPromptedBuild";
    static constexpr std::string_view legacyCompanionTokenKey = ControllerKeychain::legacyCompanionTokenKey;

private:
    friend class AppWiring;
    // The parts of the start-up sequence that fill the dashboard, start the
    // meetings' refresh and honour the interface's environment hooks.
    void startDashboard();
    void startMeetings();
    void applyInterfaceHooks();
    ControllerRuntime& runtime();
    // Runs `work` off the main thread, then `then` on the main queue while the
    // controller lives.
    void background(std::function<void()> work);
    // Keychain calls, one at a time and in order, on a thread of their own:
    // any of them may wait for the desktop's password dialog, so the main
    // thread never makes one at start-up or for what it shows.
    void onKeychain(std::function<void()> work);
    std::optional<std::string> secret(std::string_view account) const;
    bool storeSecret(std::string_view value, std::string_view account) const;
    bool removeSecret(std::string_view account) const;
    void keychainMayHaveChanged();
    std::optional<std::string> calendarFeed() const;
    // A cloud key was just stored: the dashboard says so, the engine warms up.
    void keyStored(const std::string& key);
    // The backends over a given cloud key (none: the test hooks' environment
    // key, if any).
    static std::shared_ptr<LLMBackend> backendWithKey(const SettingsData& settings, std::optional<std::string> key);
    static std::shared_ptr<LLMBackend> suggestionBackendWithKey(const SettingsData& settings,
                                                                std::optional<std::string> key);
    void onMain(std::function<void()> fn);
    void onMainAfter(double seconds, std::function<void()> fn);
    void repeatOnMain(double seconds, std::function<void()> tick);
    // The drafting task: streams `request`, records the cost, trims and cleans
    // the answer, then hands it to `done` on the main thread; on failure clears
    // `busy` and reports the error.
    void draft(std::shared_ptr<LLMBackend> backend, LLMRequest request, std::string model,
               std::function<std::string(std::string)> cleanUp, bool DashboardState::*busy,
               std::function<void(std::string)> done);
    std::optional<CallRecord> lookUp(const Uuid& id);
    // The same, falling back to the history the dashboard shows (a record
    // kept only there when the history is not stored).
    std::optional<CallRecord> lookUpWithHistory(const Uuid& id);
    // The backend of a drafting action, after the spending cap; on failure
    // reports why ("… impossible de rédiger <what>.") and gives none.
    std::shared_ptr<LLMBackend> draftingBackend(const SettingsData& settings, const std::string& what);
    static std::string modelChoice(const SettingsData& settings);
    void deliverLocalAnswer(const std::string& text, const std::string& model);
    void setCostCap(const SettingsData& settings);
    void publish();
    std::string envString(std::string_view name) const;
    std::optional<std::string> envKey() const;
    void notesToSettings();
    // Tells once, while listening or in a call, that the suggestions show
    // nowhere because the phone page they were meant for is off; clears that
    // notice when it no longer holds.
    void noticeHiddenSuggestions(bool companionNeeded, const SettingsData& settings);

    AppControllerServices services_;

    std::shared_ptr<SettingsStore> store_;  // shared with closures that may outlive the controller
    std::unique_ptr<AccountManager> account_;
    std::unique_ptr<LibraryStore> library_;
    std::shared_ptr<CostTracker> cost_;
    std::unique_ptr<CompanionServer> companion_;
    std::unique_ptr<Overlay> overlay_;
    std::unique_ptr<ui::PracticeModel> practice_;
    std::unique_ptr<CallStore> callStore_;
    // The history shown was listed before the store had read every call file.
    bool historyListedEarly_ = false;
    std::shared_ptr<platform::events::EventStore> eventStore_;

    std::string displayLabel_;
    std::optional<std::string> hiddenSuggestionsNotice_;  // the notice given, while it holds
    std::optional<std::pair<std::string, std::chrono::system_clock::time_point>> lastIssue_;
    // Good news stays this long in the dashboard; counts what was shown.
    static constexpr double goodNewsSeconds = 8;
    std::uint64_t goodNewsShown_ = 0;
    std::size_t clients_ = 0;
    platform::Signal<> clientsChanged_;  // on the main thread, after clients_
    SettingsData previousSettings_;
    std::chrono::steady_clock::time_point lastHoldAttempt_{};
    bool crmPushRunning_ = false;
    std::uint64_t accessibilityPoll_ = 0;
    std::vector<platform::Connection> connections_;
    std::uint64_t settingsGeneration_ = 0;
    std::uint64_t notesGeneration_ = 0;
    std::string publishedNotes_;
    // The roles and the threads they run on; after the state they reach.
    std::unique_ptr<AppWiring> wiring_;
};

}  // namespace orvanta
