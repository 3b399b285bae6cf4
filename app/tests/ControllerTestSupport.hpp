/*
 * Lets a test run the real controller without a desktop, a microphone or an outside server.
 * `Harness` fills the controller's services with fakes, lets the test's `adjust` alter them, and
 * only then constructs the controller. Work done in the background posts to a manual queue, which
 * `settle` and `advance` run on the test's thread. The fakes answer from public fields that a test
 * sets beforehand, and record what they were asked for it to read afterwards.
 */
#pragma once

// Fakes of every service the controller takes, and a harness that builds a
// controller over them with a private data folder, keychain, site and local
// model server.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "app/Controller/AppController.hpp"
#include "app/Platform/Display/Screens.hpp"
#include "app/UI/HotKeyManager.hpp"
#include "app/UI/ModifierHoldMonitor.hpp"
#include "core/PostCall/CallStore.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "platform/Audio/FileCaptureStream.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"
#include "platform/EventStore/FakeEventStore.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/Preferences/Preferences.hpp"
#include "platform/tests/support/LocalHttpServer.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace orvanta::controllerTestSupport {

// Answers from its fields and keeps what was asked in lists; no real window, browser or clipboard
// is touched.
class RecordingDesktop final : public Desktop {
public:
    bool accessibilityTrusted() override { return trusted; }
    bool microphoneAuthorized() override { return true; }
    bool screenCaptureAllowed() override { return screenCapture; }
    std::vector<std::string> accessProblems() override {
        ++accessChecks;
        return problems;
    }
    // The address is recorded before the answer, so an opening that fails is listed too.
    bool openURL(const std::string& url) override {
        opened.push_back(url);
        return opens;
    }
    // Shares the list with the addresses and always succeeds, whatever `opens` says.
    bool openFile(const std::filesystem::path& file) override {
        opened.push_back(file.string());
        return true;
    }
    // Both kinds of copy land in one list in order, so a test can check the text but not which
    // kind was used.
    void copySensitive(const std::string& text) override { copied.push_back(text); }
    void copyPlain(const std::string& text) override { copied.push_back(text); }
    std::optional<std::filesystem::path> chooseFolder(const std::string&, const std::string&) override {
        return folder;
    }
    // The three lists grow together, so one index describes one alert. The style is not kept.
    int alert(const std::string& message, const std::string& informative, AlertStyle,
              const std::vector<std::string>& buttons) override {
        alerts.push_back(message);
        alertTexts.push_back(informative);
        alertButtons.push_back(buttons);
        return answering ? answering(message) : alertAnswer;
    }
    void activate() override {}
    // Counts the request; the test process goes on.
    void quit() override { ++quits; }
    double uptimeSeconds() override { return uptime; }
    std::string systemVersion() override { return "Linux test"; }
    void setAppearance(std::optional<bool>) override {}

    bool trusted = true;
    bool screenCapture = true;
    std::vector<std::string> problems;  // what accessProblems answers
    int accessChecks = 0;
    bool opens = true;  // whether opening an address succeeds
    double uptime = 3600;
    int alertAnswer = 0;
    std::function<int(const std::string& message)> answering;  // when set, answers in place of alertAnswer
    std::optional<std::filesystem::path> folder;
    std::vector<std::string> opened;
    std::vector<std::string> copied;
    std::vector<std::string> alerts;
    std::vector<std::string> alertTexts;
    std::vector<std::vector<std::string>> alertButtons;
    int quits = 0;
};

// Stands in for the suggestion panel. Some calls are counted, others keep their arguments, and
// those whose order matters share one list.
class RecordingOverlay final : public Overlay {
public:
    void apply(const SuggestionEvent&) override { ++applied; }
    void showBanner(const std::string& text, double seconds) override { banners.emplace_back(text, seconds); }
    void clear() override { ++cleared; }
    void applySettings() override { ++settingsApplied; }
    void relayout() override { calls.push_back("relayout"); }
    void refreshVisibility() override { calls.push_back("refreshVisibility"); }
    void excludeFromCapture() override { calls.push_back("excludeFromCapture"); }
    void setTargetScreen(std::optional<platform::display::Screen> screen) override {
        calls.push_back("setTargetScreen");
        target = std::move(screen);
    }
    bool userVisible() const override { return visible; }
    // Really flips the state, so the controller reads back the effect of its own toggle.
    void toggleVisibility() override { visible = !visible; }
    // Returns whatever the test stored, since this overlay keeps no dismissed items by itself.
    std::vector<Suggestion> lastDismissedItems() const override { return dismissed; }
    void recallLastNotification(double seconds) override { recalls.push_back(seconds); }
    void moveToNextCorner() override { ++moves; }
    void setTestMarker(bool on) override {
        calls.push_back(on ? "marker on" : "marker off");
        marker = on;
    }

    // Looks through all banners since the start for the exact text, so an earlier one counts even
    // after a clear.
    bool hasBanner(const std::string& text) const {
        for (const auto& banner : banners)
            if (banner.first == text) return true;
        return false;
    }

    int applied = 0;
    int settingsApplied = 0;
    int cleared = 0;
    int moves = 0;
    bool visible = true;
    bool marker = false;
    std::optional<platform::display::Screen> target;
    std::vector<std::string> calls;  // the panel's calls in order, for the ones whose order matters
    std::vector<Suggestion> dismissed;
    std::vector<double> recalls;
    std::vector<std::pair<std::string, double>> banners;
};

class RecordingWindows final : public WindowHost {
public:
    void showDashboard() override { ++dashboards; }
    // A call without a tab is stored as an empty string, so the list's size is the number of
    // openings.
    void showPreferences(const std::optional<std::string>& tab) override { preferences.push_back(tab.value_or("")); }
    // Derived from the count: once shown, the dashboard stays visible, as nothing here closes it.
    bool dashboardVisible() const override { return dashboards > 0; }
    bool preferencesVisible() const override { return !preferences.empty(); }
    int dashboards = 0;
    std::vector<std::string> preferences;
};

// Keeps a state that follows successful calls, so that `status` agrees with the last registration
// or removal.
class RecordingLoginItem final : public LoginItem {
public:
    Status status() override { return state; }
    // Counted before the failure is thrown: a refused attempt raises the count and leaves the
    // state as it was.
    void registerItem() override {
        ++registrations;
        if (failing) throw std::runtime_error("refusé");
        state = Status::enabled;
    }
    void unregisterItem() override {
        ++removals;
        if (failing) throw std::runtime_error("refusé");
        state = Status::notRegistered;
    }
    std::optional<std::string> unavailableReason() override { return reason; }
    Status state = Status::notRegistered;
    std::optional<std::string> reason;  // why launching at login cannot work here
    int registrations = 0;
    int removals = 0;
    bool failing = false;
};

class RecordingStatusItem final : public StatusItem {
public:
    // Keeps every pair in order, so a test can follow the changes and not just the last icon.
    void setIcon(bool listening, bool loading) override { icons.emplace_back(listening, loading); }
    void setTitle(const std::string& text) override { title = text; }
    std::vector<std::pair<bool, bool>> icons;
    std::string title;
};

class RecordingStatusBar final : public StatusBar {
public:
    // The menu's entries are built on demand by the stored function, so a test calls `menu` to get
    // the current ones.
    std::unique_ptr<StatusItem> makeItem(std::function<std::vector<MenuItem>()> entries) override {
        menu = std::move(entries);
        ++made;
        auto item = std::make_unique<RecordingStatusItem>();
        // The caller owns the item; this pointer is good for as long as the caller keeps it.
        last = item.get();
        return item;
    }
    std::function<std::vector<MenuItem>()> menu;
    RecordingStatusItem* last = nullptr;
    int made = 0;
};

// An engine whose load reports `downloading` and then waits until the test
// says how it ends (released with `ready` when the engine goes away).
class HeldEngine final : public SpeechEngine {
public:
    // Frees a load that is still waiting. If the test already chose an outcome, `release` keeps
    // that one.
    ~HeldEngine() override { release(EngineReady{}); }
    std::string displayName() const override { return "Held"; }
    double maxUtteranceSeconds() const override { return 27.0; }
    bool isReady() const override { return ready_; }
    // Blocks the calling thread until `release`, so a test lets it run in the background and calls
    // `waitUntilLoading` from its own thread.
    void load(const SettingsData&, StateHandler onState) override {
        if (onState) onState(EngineDownloading{0.5});
        std::unique_lock lock(mutex_);
        // Set under the lock and announced, which is what wakes `waitUntilLoading`.
        loading_ = true;
        changed_.notify_all();
        // The condition looks at the stored outcome, so a release that came before the load is not
        // lost: the wait ends at once.
        changed_.wait(lock, [this] { return outcome_.has_value(); });
        loading_ = false;
        const EngineLoadState state = *outcome_;
        // The lock is dropped before the handler runs, so the handler may call back into the
        // engine without a deadlock.
        lock.unlock();
        // Stored before the handler is told, so a handler that asks `isReady` gets the new answer.
        // Any outcome but ready gives false.
        ready_ = std::holds_alternative<EngineReady>(state);
        if (onState) onState(state);
    }
    std::optional<SpeechOutput> transcribe(std::span<const float>, const std::vector<std::string>&,
                                           const std::optional<std::string>&, bool) override {
        return std::nullopt;
    }
    // Has no time limit and has to come before `release`: once the load is over `loading_` is
    // false again and this would go on waiting.
    void waitUntilLoading() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return loading_; });
    }
    // The first outcome wins; later calls change nothing, which lets the destructor call it
    // unconditionally.
    void release(EngineLoadState state) {
        std::lock_guard lock(mutex_);
        if (!outcome_) outcome_ = std::move(state);
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool loading_ = false;
    std::optional<EngineLoadState> outcome_;
    // Atomic because `isReady` reads it without the lock.
    std::atomic<bool> ready_{false};
};

// An engine that is ready at once and hears `heard` (nothing by default).
class QuietEngine final : public SpeechEngine {
public:
    std::string displayName() const override { return "Quiet"; }
    double maxUtteranceSeconds() const override { return 27.0; }
    // True even before `load`, so this engine has no waiting phase.
    bool isReady() const override { return true; }
    void load(const SettingsData&, StateHandler onState) override {
        ++loads;
        if (onState) onState(EngineReady{});
    }
    std::optional<SpeechOutput> transcribe(std::span<const float>, const std::vector<std::string>& languages,
                                           const std::optional<std::string>&, bool) override {
        std::lock_guard lock(mutex);
        // Noted before the check on `heard`, so requests that hear nothing are counted as well.
        languagesAsked.push_back(languages);
        if (!heard) return std::nullopt;
        SpeechOutput output;
        output.text = *heard;
        return output;
    }
    // Atomic, so it can be read while a load runs on another thread.
    std::atomic<int> loads{0};
    // Guards the languages asked; a test takes it to read them while transcribers may be running.
    std::mutex mutex;
    std::optional<std::string> heard;
    std::vector<std::vector<std::string>> languagesAsked;
};

// A local model server speaking the chat protocol of the local backend: it
// answers `reply` in one piece, keeps every request body, and holds answers
// while `held`.
class ChatServer {
public:
    ChatServer()
        : server_([this](httplib::Server& s) {
              // Each request is recorded, given its answer, perhaps held, and then answered. The
              // order matters: a held request already appears in `bodies`, so a test can see that
              // it arrived while its answer is pending.
              s.Post("/api/chat", [this](const httplib::Request& request, httplib::Response& response) {
                  std::string text;
                  {
                      // The answer is chosen in order of arrival.
                      std::unique_lock lock(mutex_);
                      bodies_.push_back(request.body);
                      // Chosen before the wait. With "a" and "b" queued and answers held, the
                      // first request keeps "a" and the second "b", whichever wakes first.
                      text = replies_.empty() ? reply : replies_.front();
                      if (!replies_.empty()) replies_.erase(replies_.begin());
                      changed_.notify_all();
                      // Waiting gives up the lock, so more requests can arrive meanwhile;
                      // `stopping_` ends the wait even if the test never lifts the hold.
                      changed_.wait(lock, [this] { return !held_ || stopping_; });
                  }
                  nlohmann_escape(text);
                  // Two JSON lines, as in a streamed answer: the first carries the whole text, the
                  // second is empty, marks the end and gives fixed token counts of 10 and 5.
                  response.set_content("{\"message\":{\"role\":\"assistant\",\"content\":\"" + text +
                                           "\"},\"done\":false}\n{\"message\":{\"role\":\"assistant\",\"content\":\"\"},"
                                           "\"done\":true,\"prompt_eval_count\":10,\"eval_count\":5}\n",
                                       "application/x-ndjson");
              });
          }) {}
    // Wakes the held handlers before stopping the server; they wait without a time limit and would
    // otherwise not return.
    ~ChatServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            changed_.notify_all();
        }
        server_.stop();
    }

    std::string origin() const { return server_.origin(); }
    // Lifting the hold wakes every waiting request, not just the oldest.
    void hold(bool on) {
        std::lock_guard lock(mutex_);
        held_ = on;
        changed_.notify_all();
    }
    // Answers given in order before `reply` serves again.
    void queueReplies(std::vector<std::string> replies) {
        std::lock_guard lock(mutex_);
        // Replaces what is still queued instead of adding to it.
        replies_ = std::move(replies);
    }
    // Returns a copy, so the caller can look through it while requests keep arriving.
    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    // Counts from the server's start, not from the previous call. After ten seconds it returns
    // without a word, so the caller has to check the bodies itself.
    void waitForRequests(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return bodies_.size() >= count; });
    }

    // Set it before the request it is meant for: the text is fixed when the request arrives, not
    // when the answer leaves.
    std::string reply = "ok";

private:
    // Enough JSON string escaping for test answers.
    static void nlohmann_escape(std::string& text) {
        std::string out;
        for (char c : text) {
            // A quote or a backslash gets a backslash in front, so say "oui" becomes say \"oui\".
            if (c == '"' || c == '\\') out.push_back('\\');
            // A raw line break may not stand in a JSON string and would also split the line-based
            // answer in two.
            if (c == '\n') {
                out += "\\n";
                continue;
            }
            out.push_back(c);
        }
        text = std::move(out);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> bodies_;
    std::vector<std::string> replies_;
    bool held_ = false;
    bool stopping_ = false;
    // Declared last, so the mutex, the lists and the flags its handler uses exist before the
    // server does.
    orvanta::testing::LocalHttpServer server_;
};

// Also installs the queue as the main queue, so code that looks it up there posts to the one the
// test runs. Each new harness takes that place over.
inline std::shared_ptr<platform::ManualMainQueue> installedQueue(const platform::Clock& clock) {
    auto queue = std::make_shared<platform::ManualMainQueue>(clock);
    platform::MainQueue::install(queue);
    return queue;
}

// Silence for both sides of a call, as long as the test runs.
inline std::unique_ptr<platform::audio::AudioCaptureStream> silentCapture() {
    // 16000 frames at 16 kHz are one second of mono sound.
    auto audio = platform::audio::PcmBuffer::make(platform::audio::PcmFormat::standard(16000, 1), 16000);
    audio->setFrameLength(16000);
    return std::make_unique<platform::audio::FileCaptureStream>(std::move(*audio));
}

// Designated initializers must follow the order of these fields, so `engine` comes before
// `hotkeys` and `adjust` comes last.
struct HarnessOptions {
    bool launchedAtLogin = false;
    // The engine behind every choice; none: no model installed.
    std::function<std::shared_ptr<SpeechEngine>(SpeechEngineKind)> engine;
    bool hotkeys = false;      // a shortcut manager over a fake grabber
    bool holdMonitor = false;  // a hold monitor over a fake listener
    bool statusBar = true;     // none: no status item
    bool loginItem = true;     // none: launch at login is not managed
    bool relaunch = false;     // counted in `relaunches`, failing while `relaunchFails`
    // Runs after all the other options are applied, so it can replace any service, including those
    // set up by the flags above.
    std::function<void(AppControllerServices&)> adjust;
};

// A controller over fakes of every desktop service, a private data folder,
// keychain, site (a local server that answers the version check) and local
// model server. Delayed work waits until the test moves `clock`. The
// controller is not started: tests that need the start-up sequence call
// applicationDidFinishLaunching themselves.
struct Harness {
    // First among the members, since the paths below are built from it, and destroyed after all of
    // them. The order of the members that follow matters too.
    orvanta::testing::TempDir dir;
    // Fixed on first use in the process: each test case runs in its own.
    orvanta::testing::ScopedEnv keychain{"ORVA_KEYCHAIN_SERVICE", "orvanta-controller-tests"};
    orvanta::testing::ScopedEnv home{"HOME", (dir / "home").string()};
    orvanta::testing::ScopedEnv state{"XDG_STATE_HOME", (dir / "state").string()};
    orvanta::testing::ScopedEnv data{"ORVA_DATA_DIR", (dir / "data").string()};
    // Given no value, so a key set in the developer's own environment is not picked up.
    orvanta::testing::ScopedEnv noKey{"ANTHROPIC_API_KEY", std::nullopt};
    orvanta::testing::ScopedEnv noMock{"ORVANTA_MOCK_LLM", std::nullopt};
    // Read on every request, so a test can change it before the check it wants answered.
    std::string versionDocument = "{}";
    orvanta::testing::LocalHttpServer site{[this](httplib::Server& s) {
        s.Get("/api/v1/version", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(versionDocument, "application/json");
            ++versionChecks;
        });
    }};
    std::atomic<int> versionChecks{0};
    // Needs the server's address, hence its place after `site`.
    orvanta::testing::ScopedEnv siteURL{"ORVA_SITE_URL", site.origin()};
    ChatServer chat;
    platform::ManualClock clock;
    // Takes the clock declared just above, which decides when delayed work falls due.
    std::shared_ptr<platform::ManualMainQueue> queuePtr = installedQueue(clock);
    platform::ManualMainQueue& queue = *queuePtr;
    platform::Preferences preferences{dir / "preferences.json"};
    platform::display::FakeScreenList screens;
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    // Null until the controller asks for its overlay; the controller owns it.
    RecordingOverlay* overlay = nullptr;
    RecordingWindows windows;
    RecordingStatusBar statusBar;
    std::shared_ptr<RecordingLoginItem> login = std::make_shared<RecordingLoginItem>();
    std::shared_ptr<platform::events::FakeEventStore> events = std::make_shared<platform::events::FakeEventStore>();
    // Null unless `hotkeys` was asked for; the shortcut manager owns it.
    platform::keyboard::FakeKeyGrabber* grabber = nullptr;
    // Null until the hold monitor makes a listener, so a test checks it before sending keys.
    platform::keyboard::FakeKeyListener* listener = nullptr;
    // Lines of the form "category: message" from both key services.
    std::vector<std::string> keyLog;
    std::shared_ptr<ui::HotKeyManager> hotkeys;
    std::shared_ptr<ui::ModifierHoldMonitor> holdMonitor;
    int relaunches = 0;
    bool relaunchFails = false;
    std::unique_ptr<AppController> controller;

    explicit Harness(HarnessOptions options = {}) {
        // One default screen, so the controller does not start with an empty list.
        screens.list.push_back({});
        AppControllerServices s;
        s.queue = &queue;
        s.preferences = &preferences;
        s.dataRoot = dir / "data";
        s.documents = dir / "Documents";
        s.desktop = desktop;
        if (options.statusBar) s.statusBar = &statusBar;
        s.windows = &windows;
        if (options.loginItem) s.loginItem = login;
        if (options.relaunch)
            s.relaunch = [this] {
                // Counted before the failure, so a failed relaunch is counted too.
                ++relaunches;
                if (relaunchFails) throw std::system_error(ENOENT, std::generic_category(), "relaunch");
            };
        s.screens = &screens;
        // Ignores the settings function it is given and notes the new overlay, so the test can
        // reach what the controller owns.
        s.makeOverlay = [this](std::function<SettingsData()>) {
            auto made = std::make_unique<RecordingOverlay>();
            overlay = made.get();
            return made;
        };
        s.primaryEngine = options.engine;
        s.session.microphone = silentCapture;
        s.session.system = silentCapture;
        s.eventStore = events;
        s.readClock = &clock;
        s.launchedAtLogin = options.launchedAtLogin;
        // Every lookup finds nothing, whatever the process environment holds.
        s.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        s.workingDirectory = dir.path();
        const auto logger = [this](std::string_view category, std::string_view message) {
            keyLog.push_back(std::string(category) + ": " + std::string(message));
        };
        if (options.hotkeys) {
            auto fake = std::make_unique<platform::keyboard::FakeKeyGrabber>();
            // The plain pointer is taken before ownership moves to the manager.
            grabber = fake.get();
            hotkeys = std::make_shared<ui::HotKeyManager>(queue, std::move(fake), logger);
            s.hotkeys = hotkeys;
        }
        if (options.holdMonitor) {
            holdMonitor = std::make_shared<ui::ModifierHoldMonitor>(
                queue,
                [this]() -> std::unique_ptr<platform::keyboard::KeyListener> {
                    auto made = std::make_unique<platform::keyboard::FakeKeyListener>();
                    // Updated each time the monitor makes a listener, so it points to the latest
                    // one.
                    listener = made.get();
                    return made;
                },
                logger);
            s.holdMonitor = holdMonitor;
        }
        // The last chance to change the services: they are moved into the controller right after.
        if (options.adjust) options.adjust(s);
        std::filesystem::create_directories(dir / "data");
        controller = std::make_unique<AppController>(std::move(s));
    }

    ~Harness() {
        // The controller's background work may still post; it goes first.
        controller.reset();
    }

    // Two rounds, because a result posted by background work may start more of it when the queue
    // runs. For example, a load finishes, its result starts a request, and the second round
    // delivers the answer. A longer chain needs another call.
    void settle() {
        controller->waitForBackgroundWork();
        queue.runPending();
        controller->waitForBackgroundWork();
        queue.runPending();
    }
    // Moves the clock and runs what fell due.
    void advance(double seconds) {
        // Fractions are kept by going through a floating-point duration: 0.3 becomes 300
        // milliseconds.
        clock.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
        settle();
    }
    DashboardState& dashboard() { return controller->dashboard(); }
    const DashboardActions& actions() { return controller->dashboardActions(); }
    // A live reference that follows the store; copy it to compare with earlier values.
    const SettingsData& settings() { return controller->store().data(); }
    // A call of `ago` stored in the call store, two minutes long.
    CallRecord storedCall(std::chrono::seconds ago) {
        CallRecord record;
        record.id = Uuid::random();
        // Dated by the real clock, so moving `clock` does not age the call.
        record.startedAt = std::chrono::system_clock::now() - ago;
        record.duration = 120;
        // Saved before it is returned, so the caller can look the call up by its new identifier.
        controller->callStore().save(record);
        return record;
    }
    // Answers of every kind come from the local model server.
    void useLocalModel() {
        // Only the settings change here; call it before the work that should ask the model, which
        // then goes to `chat`.
        controller->store().update([this](SettingsData& s) {
            s.backend = LLMBackendKind::ollama;
            s.ollamaURL = chat.origin();
        });
    }
};

// A half-hour meeting of the desktop's calendar, with one attendee or none.
inline platform::events::Event meetingEvent(std::string id, std::string title,
                                            std::chrono::system_clock::time_point start, bool attendee = true) {
    platform::events::Event event;
    event.identifier = std::move(id);
    event.title = std::move(title);
    event.start = start;
    event.end = start + std::chrono::minutes(30);
    // Without an attendee the list stays empty, for meetings that name nobody.
    if (attendee) event.attendees.push_back({std::string("Léa Roux"), "mailto:lea@example.com", false});
    return event;
}

// Speakers alternate from the user, five seconds apart: a count of 3 gives me at 0 s, other at 5 s
// and me at 10 s. Zero gives an empty list.
inline std::vector<CallLine> linesOf(int count) {
    std::vector<CallLine> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back({i % 2 ? Speaker::other : Speaker::me, "Phrase numéro " + std::to_string(i), 5.0 * i});
    return lines;
}

// The caller supplies the identifier and the date, so a test can repeat an identifier or place
// segments in time. Unless told otherwise, the other side speaks.
inline TranscriptSegment finalSegment(Uuid id, std::string text, std::chrono::system_clock::time_point date,
                                      Speaker speaker = Speaker::other) {
    TranscriptSegment segment;
    segment.id = id;
    segment.speaker = speaker;
    segment.text = std::move(text);
    segment.isFinal = true;
    segment.date = date;
    return segment;
}

}  // namespace orvanta::controllerTestSupport
