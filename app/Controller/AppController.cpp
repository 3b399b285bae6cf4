#include "app/Controller/AppController.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/Account/AccountManager.hpp"
#include "app/Account/CalendarProvider.hpp"
#include "app/Account/ReminderScheduler.hpp"
#include "app/Controller/FreezeWatch.hpp"
#include "app/Controller/VoiceGate.hpp"
#include "app/Dictation/DictationController.hpp"
#include "app/Detection/CallDetector.hpp"
#include "app/UI/Settings/SettingsActions.hpp"
#include "app/Vision/ScreenVisionWatcher.hpp"
#include "core/AccountAPI.hpp"
#include "core/AnswerLibrary.hpp"
#include "core/AppPaths.hpp"
#include "core/Brand.hpp"
#include "core/CompanionServer.hpp"
#include "core/CostTracker.hpp"
#include "core/DebugLog.hpp"
#include "core/EnvFile.hpp"
#include "core/Keychain.hpp"
#include "core/LLM/AnthropicBackend.hpp"
#include "core/LLM/LLMBackend.hpp"
#include "core/LLM/MockBackend.hpp"
#include "core/LLM/OllamaBackend.hpp"
#include "core/LLM/PseudonymizingBackend.hpp"
#include "core/PostCall/CallStore.hpp"
#include "core/PostCall/ICSCalendar.hpp"
#include "core/SecurityKit/TestHooks.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "core/SuggestionEngine.hpp"
#include "app/UI/DisplayCoordinator.hpp"
#include "platform/Concurrency/MainQueue.hpp"
#include "platform/Concurrency/WorkerPool.hpp"
#include "platform/EventStore/EdsEventStore.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/Http/HttpClient.hpp"
#include "platform/ML/ModelThreads.hpp"
#include "platform/Notifications/NotificationCenter.hpp"
#include "platform/Paths/StandardPaths.hpp"
#include "platform/Preferences/Preferences.hpp"

namespace orvanta {

namespace {

std::mutex& namesLock() {
    static std::mutex lock;
    return lock;
}

AppController::ConfidentialNames& namesStorage() {
    static AppController::ConfidentialNames names;
    return names;
}

// A main-thread freeze longer than this is logged.
constexpr double freezeThreshold = 0.4;

// The models loaded from now on take the chosen thread count.
void useModelThreads(const SettingsData& settings) {
    platform::ml::setModelThreadCount(static_cast<int>(std::clamp<std::int64_t>(settings.modelThreads, 0, 1024)));
}

}  // namespace

AppController::ConfidentialNames AppController::confidentialNames() {
    std::lock_guard lock(namesLock());
    return namesStorage();
}

void AppController::setConfidentialNames(ConfidentialNames names) {
    std::lock_guard lock(namesLock());
    namesStorage() = std::move(names);
}

AppController::AppController(AppControllerServices services) : services_(std::move(services)) {
    if (!services_.queue) throw std::invalid_argument("AppController needs a main queue");
    if (!services_.preferences) services_.preferences = &platform::Preferences::standard();
    if (!services_.http) services_.http = &platform::http::HttpClient::shared();
    if (services_.dataRoot.empty()) services_.dataRoot = AppPaths::dataRoot();
    if (services_.documents.empty()) services_.documents = platform::StandardPaths::documents();
    if (!services_.environment)
        services_.environment = [](std::string_view name) -> std::optional<std::string> {
            const char* value = std::getenv(std::string(name).c_str());
            if (!value) return std::nullopt;
            return std::string(value);
        };
    if (services_.session.transcriptsFolder.empty())
        services_.session.transcriptsFolder = services_.documents / "Orvanta" / "Transcripts";
    if (!services_.readClock) services_.readClock = &platform::SystemClock::shared();
    if (!services_.fetchFeed)
        services_.fetchFeed = [](const std::string& url) { return ICSCalendar::fetch(url); };
    if (services_.program.empty()) {
        std::error_code ignored;
        services_.program = std::filesystem::read_symlink("/proc/self/exe", ignored);
    }
    if (services_.workingDirectory.empty()) {
        std::error_code ignored;
        services_.workingDirectory = std::filesystem::current_path(ignored);
    }

    store_ = std::make_shared<SettingsStore>(*services_.preferences);
    account_ = std::make_unique<AccountManager>(*services_.http);
    library_ = std::make_unique<LibraryStore>(services_.dataRoot / "library.json");

    // The companion token: the one an older version kept in the preferences,
    // until the keychain's, read at start-up off the main thread, replaces it.
    std::optional<std::string> token = services_.preferences->string(legacyCompanionTokenKey);
    if (token && token->empty()) token.reset();
    companion_ = services_.makeCompanion ? services_.makeCompanion(token) : std::make_unique<CompanionServer>(token);

    gate_ = services_.gate ? services_.gate : std::make_shared<OpenVoiceGate>();
    callStore_ = std::make_unique<CallStore>(services_.dataRoot / "Calls");
    eventStore_ = services_.eventStore
                      ? services_.eventStore
                      : std::make_shared<platform::events::EdsEventStore>(*services_.preferences);
    calendar_ = std::make_unique<CalendarProvider>(eventStore_);
    cost_ = std::make_shared<CostTracker>(1.0);
    workers_ = std::make_unique<platform::WorkerPool>(4);
    keychainWorker_ = std::make_unique<platform::WorkerPool>(1);
}

AppController::~AppController() {
    alive_.reset();
    practice_.reset();
    if (started_)
        if (auto center = ReminderScheduler::installedCenter()) center->setResponseHandler(nullptr);
    watchdog_ = {};
    for (auto& [id, task] : summaryTasks_) task->request_stop();
    session_.reset();
    detector_.reset();
    // A keychain call still waiting for its password dialog is waited for.
    keychainWorker_->shutdown(true);
    workers_->shutdown(true);
    suggestionEngine_.reset();
}

void AppController::onMain(std::function<void()> fn) {
    std::weak_ptr<int> alive = alive_;
    services_.queue->post([alive, fn = std::move(fn)] {
        if (alive.lock()) fn();
    });
}

void AppController::onMainAfter(double seconds, std::function<void()> fn) {
    std::weak_ptr<int> alive = alive_;
    services_.queue->postDelayed(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)),
                                 [alive, fn = std::move(fn)] {
                                     if (alive.lock()) fn();
                                 });
}

void AppController::repeatOnMain(double seconds, std::function<void()> tick) {
    auto holder = std::make_shared<std::function<void()>>();
    *holder = [this, seconds, tick = std::move(tick), weak = std::weak_ptr<std::function<void()>>(holder)] {
        tick();
        if (auto next = weak.lock()) onMainAfter(seconds, *next);
    };
    timers_.push_back(holder);
    onMainAfter(seconds, *holder);
}

void AppController::background(std::function<void()> work) { runCounted(*workers_, std::move(work)); }

void AppController::onKeychain(std::function<void()> work) { runCounted(*keychainWorker_, std::move(work)); }

std::function<void(std::function<void()>)> AppController::keychainThread() {
    std::weak_ptr<int> alive = alive_;
    return [this, alive](std::function<void()> work) {
        if (alive.lock()) onKeychain(std::move(work));
    };
}

// Work on `pool` that waitForBackgroundWork waits for; an exception it lets
// escape ends it quietly.
void AppController::runCounted(platform::WorkerPool& pool, std::function<void()> work) {
    {
        std::lock_guard lock(backgroundMutex_);
        ++backgroundRunning_;
    }
    pool.post([this, work = std::move(work)] {
        try {
            work();
        } catch (...) {
        }
        std::lock_guard lock(backgroundMutex_);
        --backgroundRunning_;
        backgroundDone_.notify_all();
    });
}

std::optional<std::string> AppController::secret(std::string_view account) const {
    if (services_.keychain) return Keychain::get(services_.keychain.get(), services_.keychainService, account);
    return Keychain::get(account);
}

bool AppController::storeSecret(std::string_view value, std::string_view account) const {
    if (services_.keychain) return Keychain::set(services_.keychain.get(), services_.keychainService, value, account);
    return Keychain::set(value, account);
}

bool AppController::removeSecret(std::string_view account) const {
    if (services_.keychain) return Keychain::remove(services_.keychain.get(), services_.keychainService, account);
    return Keychain::remove(account);
}

void AppController::readKeychain() {
    if (keychainReading_) return;
    keychainReading_ = true;
    const std::uint64_t count = Keychain::changeCount();
    std::weak_ptr<int> alive = alive_;
    onKeychain([this, alive, count, erasures = erasures_] {
        const auto present = [this](std::string_view account) {
            const auto value = secret(account);
            return value && !value->empty();
        };
        std::optional<std::string> key = secret(Keychain::anthropicAccount);
        if (key && key->empty()) key.reset();
        KeychainState state;
        state.anthropicKey = key.has_value();
        state.hubspot = present(Keychain::hubspotAccount);
        state.webhook = present(Keychain::webhookURLAccount);
        state.pipedrive = present(Keychain::pipedriveAccount);
        state.calendarFeed = secret(Keychain::calendarICSAccount);
        if (!alive.lock()) return;
        onMain([this, state, key = std::move(key), count, erasures]() mutable {
            keychainReading_ = false;
            // Read before an erasure that came meanwhile: nothing of it is
            // kept, and the erasure's answer reads again.
            if (erasures != erasures_) {
                state = KeychainState{};
                key.reset();
            }
            const bool feedChanged = !keychainState_ || keychainState_->calendarFeed != state.calendarFeed;
            keychainState_ = state;
            cloudKey_->set(std::move(key));
            keychainReadCount_ = count;
            refreshDashboardState();
            if (feedChanged) refreshMeetings();
        });
    });
}

void AppController::keychainMayHaveChanged() {
    if (keychainState_ && Keychain::changeCount() != keychainReadCount_) readKeychain();
}

std::optional<std::string> AppController::calendarFeed() const {
    if (!keychainState_) return std::nullopt;
    return ICSCalendar::normalizedFeedURL(keychainState_->calendarFeed.value_or(""));
}

void AppController::settleCompanionToken() {
    std::weak_ptr<int> alive = alive_;
    onKeychain([this, alive, inUse = companion_->token(), changes = companionTokenChanges_] {
        const std::optional<std::string> kept = secret(Keychain::companionTokenAccount);
        const bool hasKept = kept && !kept->empty();
        const std::string token = hasKept ? *kept : inUse;
        const bool stored = hasKept || storeSecret(token, Keychain::companionTokenAccount);
        if (!alive.lock()) return;
        onMain([this, token, stored, changes] {
            // A token made anew meanwhile is the one in use (and stored after this one).
            if (changes == companionTokenChanges_ && token != companion_->token()) companion_->setToken(token);
            // The older version's copy goes once the keychain holds the token.
            if (stored) services_.preferences->remove(legacyCompanionTokenKey);
            companionTokenKnown_ = true;
            refreshDisplay();
        });
    });
}

void AppController::waitForBackgroundWork() {
    {
        std::unique_lock lock(backgroundMutex_);
        backgroundDone_.wait(lock, [this] { return backgroundRunning_ == 0; });
    }
    if (session_) session_->waitUntilIdle();
}

std::string AppController::envString(std::string_view name) const {
    return services_.environment(name).value_or("");
}

HybridEngine& AppController::hybridEngine(SpeechEngineKind kind) {
    auto& slot = hybrids_[kind];
    if (!slot) {
        std::shared_ptr<SpeechEngine> primary =
            services_.primaryEngine ? services_.primaryEngine(kind) : nullptr;
        const std::string name = kind == SpeechEngineKind::whisper          ? "Whisper"
                                 : kind == SpeechEngineKind::parakeetQuorra ? "Parakeet Quorra"
                                                                            : "Parakeet";
        if (!primary) primary = std::make_shared<UnavailableEngine>(name, "Modèle " + name + " non installé");
        const double max = kind == SpeechEngineKind::whisper ? 27.0 : 14.0;
        slot = std::make_shared<HybridEngine>(name, max, std::move(primary), services_.bridgeMaker);
    }
    return *slot;
}

Overlay& AppController::overlay() {
    if (!overlay_) overlay_ = services_.makeOverlay([store = store_.get()] { return store->snapshot(); });
    return *overlay_;
}

void AppController::publish() { dashboard_.changed.emit(); }

// MARK: start-up

void AppController::applicationDidFinishLaunching() {
    if (started_) return;
    started_ = true;
    DebugLog& log = DebugLog::shared();

    ReminderScheduler::registerCategories();
    if (auto center = ReminderScheduler::installedCenter()) {
        std::weak_ptr<int> alive = alive_;
        platform::MainQueue* queue = services_.queue;
        center->setPresentationFilter(
            [sharing = sharingNow_](const platform::notifications::Request&) { return !sharing->load(); });
        center->setResponseHandler([this, alive, queue](const platform::notifications::Response& response) {
            queue->post([this, alive, response] {
                if (alive.lock())
                    didReceiveNotification(response.requestIdentifier, response.actionIdentifier, response.userInfo);
            });
        });
    }
    setCostCap(store_->data());
    useModelThreads(store_->data());
    previousSettings_ = store_->data();

    // The watchdog: a probe every 500 ms from its own thread; the first probe
    // that reaches the main thread late tells how long it was frozen, once
    // per freeze.
    {
        std::weak_ptr<int> alive = alive_;
        platform::MainQueue* queue = services_.queue;
        auto freezes = std::make_shared<FreezeWatch>(freezeThreshold);
        watchdog_ = std::jthread([alive, queue, freezes](std::stop_token stop) {
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock l(m);
            if (cv.wait_for(l, stop, std::chrono::seconds(2), [] { return false; })) return;
            while (!stop.stop_requested()) {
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

    log.setEnabled(store_->data().debugLog);
    log.log("app", "Orvanta démarre (" + services_.desktop->systemVersion() + ") · écran:" +
                       (services_.desktop->screenCaptureAllowed() ? "true" : "false") +
                       " micro:" + (services_.desktop->microphoneAuthorized() ? "true" : "false"));

    std::weak_ptr<int> alive = alive_;
    suggestionEngine_ = std::make_unique<SuggestionEngine>(
        [store = store_.get()] { return store->snapshot(); },
        [key = cloudKey_](const SettingsData& settings) { return suggestionBackendWithKey(settings, key->get()); },
        cost_,
        [this, alive](const SuggestionEvent& event) {
            if (alive.lock()) onMain([this, event] { deliver(event); });
        },
        [this, alive](const std::string& text) {
            if (alive.lock()) onMain([this, text] { report(text); });
        });

    SuggestionEngine* engine = suggestionEngine_.get();
    SessionSuggestions hooks{[engine](ContextIndex context) { engine->startSession(std::move(context)); },
                             [engine] { engine->stopSession(); },
                             [engine](const TranscriptSegment& segment) { engine->ingest(segment); }};
    session_ = std::make_unique<ListeningSession>(
        [this] {
            std::shared_ptr<SpeechEngine> selected = hybrids_.at(store_->snapshot().speechEngine);
            return selected;
        },
        gate_, std::move(hooks), *store_,
        [this, alive](const TranscriptSegment& segment) {
            if (!alive.lock()) return;
            onMain([this, segment] { takeSegment(segment); });
        },
        [this, alive](const std::string& text) {
            if (alive.lock()) onMain([this, text] { report(text); });
        },
        [this, alive](Speaker speaker, float level) {
            if (!alive.lock()) return;
            onMain([this, speaker, level] {
                (speaker == Speaker::me ? dashboard_.levelMe : dashboard_.levelOther) = level;
            });
        },
        services_.session);
    // The session's engine source reads the map from other threads: make all
    // three engines now, on the main thread.
    for (SpeechEngineKind kind : allCases<SpeechEngineKind>()) hybridEngine(kind);

    // The keychain may wait for its password dialog: what it holds is read
    // on its own thread, and the status icon and the dashboard come at once.
    // The phone page opens once the token is known.
    settleCompanionToken();
    readKeychain();
    companion_->onClientCountChange = [this, alive](std::size_t count) {
        if (alive.lock()) onMain([this, count] { clients_ = count; });
    };
    // A listener that breaks later stays stopped until the next display
    // refresh; the user learns it from the dashboard, not from a dead page.
    companion_->onFailure = [this, alive](const std::string& message) {
        if (!alive.lock()) return;
        onMain([this, message] {
            if (!companion_->isRunning()) report("Serveur compagnon arrêté : " + message);
        });
    };

    ScreenVisionWatcher::shared().setUpdateHandler([this, alive](const std::string& text) {
        if (!alive.lock()) return;
        onMain([this, text] {
            if (suggestionEngine_) {
                SuggestionEngine* live = suggestionEngine_.get();
                background([live, text] { live->updateScreenContext(text); });
            }
        });
    });

    setupStatusItem();
    if (services_.makeDictation && !dictation_) {
        dictation_ = services_.makeDictation();
        if (!services_.dictation) services_.dictation = dictation_;
    }
    configureDictation();
    registerHotkeys();
    startLocalUpdateWatch();

    // Call detection.
    if (services_.makeDetector) {
        detector_ = services_.makeDetector([store = store_.get()] { return store->snapshot(); });
        if (detector_) {
            detector_->onCallStateChange = [this, alive](bool active, const CallEvidence& evidence) {
                if (alive.lock()) onMain([this, active, evidence] { callStateChanged(active, evidence); });
            };
            detector_->onShareStateChange = [this, alive](bool value) {
                if (alive.lock()) onMain([this, value] { shareStateChanged(value); });
            };
            detector_->start();
        }
    }

    // Settings changes, applied once the user pauses for 250 ms.
    connections_.push_back(store_->dataPublisher.connect([this, alive](const SettingsData& next) {
        if (!alive.lock()) return;
        const std::uint64_t generation = ++settingsGeneration_;
        onMainAfter(0.25, [this, generation] {
            if (generation != settingsGeneration_) return;
            applySettings(store_->data());
        });
        // Settings to notes, without writing back an equal value.
        if (next.extraContext != dashboard_.notes) {
            dashboard_.notes = next.extraContext;
            publishedNotes_ = next.extraContext;
        }
    }));

    overlay().applySettings();
    refreshDisplay();
    loadWhisper();

    const SettingsData& settings = store_->data();
    dashboard_.notes = settings.extraContext;
    publishedNotes_ = settings.extraContext;
    dashboard_.contextFolder = settings.contextFolder;
    dashboard_.userName = settings.userName;
    dashboard_.userRole = settings.userRole;
    dashboard_.userBio = settings.userBio;

    importEnvKeyIfNeeded(true);
    if (settings.keepCallHistory) callStore_->prune(settings.historyRetentionDays, std::chrono::system_clock::now());
    refreshHistory();
    refreshDashboardState();

    // The one-second interface tick.
    repeatOnMain(1.0, [this] {
        refreshDashboardState();
        notesToSettings();
    });

    applyLaunchAtLogin(settings.launchAtLogin);
    account_->onSignedIn = [this, alive] {
        if (alive.lock()) refreshDashboardState();
    };
    account_->onSignedOut = [this, alive] {
        if (alive.lock()) refreshDashboardState();
    };
    // A sign-in that fails shows on the card where it was started, at once.
    connections_.push_back(account_->changed.connect([this, alive] {
        if (alive.lock()) refreshDashboardState();
    }));

    {
        LibraryStore* library = library_.get();
        suggestionEngine_->setLibrary([library] { return library->list(); });
        dashboard_.library = library_->list();
    }

    // Meetings now and every minute.
    refreshMeetings();
    repeatOnMain(60.0, [this] { refreshMeetings(); });

    const std::string appearance = envString("ORVA_UI_APPEARANCE");
    if (appearance == "light") services_.desktop->setAppearance(false);
    if (appearance == "dark") services_.desktop->setAppearance(true);

    if (!services_.launchedAtLogin && services_.desktop->uptimeSeconds() >= 120) showDashboard();

    if (auto demo = services_.environment("ORVA_UI_DEMO"); demo && *demo != "0") {
        loadDemoData(*demo == "suggestions");
        if (*demo == "clean") dashboard_.suggestions.clear();
    }
    if (auto prefs = services_.environment("ORVA_UI_PREFS"); prefs && !prefs->empty())
        onMainAfter(2.0, [this] { showPreferences(std::nullopt); });
    if (envString("ORVA_UI_SCROLL") == "practice")
        onMainAfter(2.0, [this] {
            showDashboard();
            ++dashboard_.practiceRequest;
            publish();
        });
    publish();
}

// Notes typed in the dashboard reach the settings once typing pauses.
void AppController::notesToSettings() {
    if (dashboard_.notes == publishedNotes_) return;
    const std::string text = dashboard_.notes;
    publishedNotes_ = text;
    const std::uint64_t generation = ++notesGeneration_;
    onMainAfter(0.4, [this, generation, text] {
        if (generation != notesGeneration_) return;
        if (text != store_->data().extraContext) store_->update([&](SettingsData& s) { s.extraContext = text; });
    });
}

void AppController::applicationWillTerminate() { companion_->stop(); }

void AppController::reopen(const std::vector<std::string>& arguments) {
    std::vector<std::string> urls;
    for (const auto& argument : arguments)
        if (argument.starts_with(std::string(AccountAPI::scheme) + ":"))
            urls.push_back(argument);
    if (!urls.empty()) {
        openURLs(urls);
        return;
    }
    showDashboard();
}

void AppController::openURLs(const std::vector<std::string>& urls) {
    for (const auto& url : urls) {
        const auto colon = url.find(':');
        if (colon == std::string::npos) continue;
        std::string scheme = url.substr(0, colon);
        std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
        if (scheme != AccountAPI::scheme) continue;
        if (!AccountAPI::code(url)) continue;
        account_->handle(url);
        showPreferences(std::nullopt);
    }
    showPreferences(std::nullopt);
}

// MARK: practice

std::function<std::optional<std::string>(const std::vector<float>&, std::vector<std::string>)>
AppController::engineTranscriber() {
    // Copies of what is read: the engines are made once, here at the latest.
    for (SpeechEngineKind kind : allCases<SpeechEngineKind>()) hybridEngine(kind);
    std::weak_ptr<SettingsStore> store = store_;
    const auto engines = hybrids_;
    return [store, engines](const std::vector<float>& samples,
                            std::vector<std::string> languages) -> std::optional<std::string> {
        const auto settings = store.lock();
        if (!settings) return std::nullopt;
        const auto found = engines.find(settings->snapshot().speechEngine);
        if (found == engines.end() || !found->second) return std::nullopt;
        const HybridEngine& engine = *found->second;
        const HybridEngine::Status status = engine.status();
        std::shared_ptr<SpeechEngine> chosen;
        if (status.primaryReady)
            chosen = engine.primary();
        else if (status.bridgeReady && status.bridge)
            chosen = status.bridge;
        if (!chosen) return std::nullopt;
        auto output = chosen->transcribe(samples, languages, std::nullopt, true);
        if (!output) return std::nullopt;
        return std::move(output->text);
    };
}

std::function<std::string(const LLMRequest&)> AppController::textGenerator() const {
    std::weak_ptr<SettingsStore> store = store_;
    std::weak_ptr<CostTracker> cost = cost_;
    return [store, cost, key = cloudKey_](const LLMRequest& request) -> std::string {
        const auto settings = store.lock();
        if (!settings) throw LLMError(LLMError::MissingKey{});
        const auto backend = backendWithKey(settings->snapshot(), key->get());
        if (!backend) throw LLMError(LLMError::MissingKey{});
        std::mutex lock;
        std::string text;
        const LLMUsage usage = backend->stream(request, [&](std::string_view piece) {
            std::lock_guard guard(lock);
            text.append(piece);
        });
        if (auto tracker = cost.lock()) tracker->record(*backend, request.model, usage);
        std::lock_guard guard(lock);
        const auto begin = text.find_first_not_of(" \t\r\n\v\f");
        if (begin == std::string::npos) return {};
        return text.substr(begin, text.find_last_not_of(" \t\r\n\v\f") - begin + 1);
    };
}

ui::PracticeModel& AppController::practice() {
    if (practice_) return *practice_;
    practice_ = services_.makePractice ? services_.makePractice() : std::make_unique<ui::PracticeModel>(*services_.queue);
    practice_->generate = textGenerator();
    practice_->model = [store = store_.get()] { return modelChoice(store->data()); };
    // The role-play hears the languages as stored, not the effective list.
    practice_->transcribe = [transcriber = engineTranscriber(), store = std::weak_ptr<SettingsStore>(store_)](
                                const std::vector<float>& samples) -> std::optional<std::string> {
        const auto settings = store.lock();
        if (!settings) return std::nullopt;
        return transcriber(samples, settings->snapshot().languages);
    };
    // The microphone belongs to the call while one is listened to.
    practice_->micAvailable = [this] { return !listening_; };
    return *practice_;
}

// MARK: LLM backend, delivery, reports

std::shared_ptr<LLMBackend> AppController::makeLLMBackend(const SettingsData& settings) const {
    return backendWithKey(settings, cloudKey_->get());
}

std::shared_ptr<LLMBackend> AppController::makeSuggestionBackend(const SettingsData& settings) const {
    return suggestionBackendWithKey(settings, cloudKey_->get());
}

std::shared_ptr<LLMBackend> AppController::backendWithKey(const SettingsData& settings, std::optional<std::string> key) {
    std::shared_ptr<LLMBackend> base;
    switch (settings.backend) {
    case LLMBackendKind::anthropic: {
        if (!key || key->empty()) key = TestHooks::env("ANTHROPIC_API_KEY");
        const bool mock = TestHooks::env("ORVANTA_MOCK_LLM") == std::optional<std::string>("1");
        // A developer build may ask for the offline backend without any key.
        if (mock) {
            base = std::make_shared<MockBackend>();
            break;
        }
        if (!key || key->empty()) return nullptr;
        std::string workspace = settings.anthropicWorkspaceID;
        if (workspace.empty() && TestHooks::enabled()) {
            std::error_code ignored;
            workspace = EnvFile::workspaceID({std::filesystem::current_path(ignored)}).value_or("");
        }
        base = std::make_shared<AnthropicBackend>(*key, workspace);
        break;
    }
    case LLMBackendKind::ollama:
        try {
            base = std::make_shared<OllamaBackend>(settings.ollamaURL);
        } catch (const std::exception&) {
            return nullptr;
        }
        break;
    }
    if (!base) return nullptr;
    if (settings.confidentialMode) {
        const ConfidentialNames names = confidentialNames();
        return std::make_shared<PseudonymizingBackend>(base, names.names, names.companies);
    }
    return base;
}

std::shared_ptr<LLMBackend> AppController::suggestionBackendWithKey(const SettingsData& settings,
                                                                    std::optional<std::string> key) {
    if (auto backend = backendWithKey(settings, std::move(key))) return backend;
    // Live help runs without a key too: the offline backend answers (the
    // dashboard still says the key is missing). Summaries and drafts do not
    // fall back, so they never pass its fixed answers off as real ones.
    if (settings.backend != LLMBackendKind::anthropic) return nullptr;
    return std::make_shared<MockBackend>();
}

void AppController::setCostCap(const SettingsData& settings) {
    cost_->setCapUSD(settings.backend == LLMBackendKind::anthropic ? settings.costCapUSD : 0.0);
}

void AppController::deliver(const SuggestionEvent& event) {
    dashboard_.apply(event);
    if (std::holds_alternative<SuggestionUpdate>(event)) dashboard_.issue.reset();
    overlay().apply(event);
    if (companion_->isRunning()) companion_->broadcast(event);
    publish();
}

void AppController::report(const std::string& text) {
    lastIssue_ = std::make_pair(text, std::chrono::system_clock::now());
    dashboard_.issue = text;
    dashboard_.testPending = false;
    if (companion_->isRunning()) companion_->broadcastStatus(text);
    overlay().showBanner(std::string(Brand::name) + " : " + text, 5);
    updateStatusIcon();
}

// MARK: settings, engine, display

void AppController::applySettings(const SettingsData& next) {
    const SettingsData old = previousSettings_;
    previousSettings_ = next;
    setCostCap(next);
    useModelThreads(next);
    DebugLog::shared().setEnabled(next.debugLog);
    if (old.whisperModel != next.whisperModel || old.speechEngine != next.speechEngine) loadWhisper();
    const bool keysChanged =
        old.hotkeyDictation != next.hotkeyDictation || old.hotkeyReply != next.hotkeyReply ||
        old.hotkeyToggleListening != next.hotkeyToggleListening || old.hotkeyToggleOverlay != next.hotkeyToggleOverlay ||
        old.hotkeyMoveOverlay != next.hotkeyMoveOverlay || old.hotkeyCycleDisplayMode != next.hotkeyCycleDisplayMode ||
        old.hotkeyPreferences != next.hotkeyPreferences || old.hotkeyPanic != next.hotkeyPanic ||
        old.hotkeyRecallLastNotification != next.hotkeyRecallLastNotification ||
        old.hotkeyScreenAnalysis != next.hotkeyScreenAnalysis || old.dictationTrigger != next.dictationTrigger ||
        old.dictationEnabled != next.dictationEnabled;
    if (keysChanged) registerHotkeys();
    if (old.showMenuBarIcon != next.showMenuBarIcon) setupStatusItem();
    if (old.launchAtLogin != next.launchAtLogin) applyLaunchAtLogin(next.launchAtLogin);
    if (old.companionPort != next.companionPort && companion_->isRunning()) companion_->stop();
    refreshDisplay();
}

void AppController::loadWhisper() {
    const SettingsData loadSettings = store_->data();
    std::shared_ptr<HybridEngine> engine = hybrids_.count(loadSettings.speechEngine)
                                               ? hybrids_.at(loadSettings.speechEngine)
                                               : nullptr;
    if (!engine) {
        hybridEngine(loadSettings.speechEngine);
        engine = hybrids_.at(loadSettings.speechEngine);
    }
    whisperState_ = EngineIdle{};
    std::weak_ptr<int> alive = alive_;
    const SpeechEngineKind kind = loadSettings.speechEngine;
    background([this, alive, engine, loadSettings, kind] {
        engine->load(loadSettings, [this, alive, kind](const EngineLoadState& state) {
            if (!alive.lock()) return;
            onMain([this, kind, state] {
                // A state of an engine that is no longer selected is dropped.
                if (store_->data().speechEngine != kind) return;
                whisperState_ = state;
                updateStatusIcon();
                if (std::holds_alternative<EngineReady>(state) && pendingStart_) {
                    const bool automatic = *pendingStart_;
                    pendingStart_.reset();
                    startListening(automatic);
                }
            });
        });
    });
    if (loadSettings.useSileroGate) {
        auto gate = gate_;
        background([gate] { gate->prepare(); });
    }
}

void AppController::refreshDisplay() {
    const SettingsData settings = store_->data();
    const auto resolution = ui::DisplayCoordinator::resolve(settings, sharing_, *services_.screens);
    displayLabel_ = resolution.label;
    Overlay& panel = overlay();
    panel.excludeFromCapture();
    panel.setTargetScreen(resolution.screen);
    panel.relayout();
    panel.refreshVisibility();
    panel.applySettings();

    // The phone page is opened only when the user switched it on: a display
    // mode that would need it does not open a network listener by itself,
    // it says so instead.
    noticeHiddenSuggestions(resolution.companionNeeded, settings);
    const bool wanted = settings.companionEnabled;
    if (wanted && !companion_->isRunning() && companionTokenKnown_) {
        const auto port = static_cast<std::uint16_t>(std::clamp<std::int64_t>(settings.companionPort, 0, 65535));
        try {
            companion_->start(port);
        } catch (const std::exception& error) {
            report(std::string("Serveur compagnon impossible : ") + error.what());
        }
    } else if (!wanted && companion_->isRunning()) {
        companion_->stop();
    }
}

void AppController::noticeHiddenSuggestions(bool companionNeeded, const SettingsData& settings) {
    const bool hidden = companionNeeded && !settings.companionEnabled && (listening_ || inCall_);
    if (!hidden) {
        // A notice that no longer holds leaves the dashboard.
        if (hiddenSuggestionsNotice_ && dashboard_.issue == hiddenSuggestionsNotice_) {
            dashboard_.issue.reset();
            publish();
        }
        hiddenSuggestionsNotice_.reset();
        return;
    }
    if (hiddenSuggestionsNotice_) return;
    std::string cause;
    if (settings.displayMode == DisplayMode::companion)
        cause = "Affichage sur téléphone choisi";
    else if (settings.displayMode == DisplayMode::secondScreen)
        cause = "2ᵉ écran introuvable";
    else
        cause = "Partage d'écran détecté";
    hiddenSuggestionsNotice_ = cause +
                               " : les suggestions ne s'affichent pas et le serveur compagnon est éteint. "
                               "Activez-le dans Réglages → Affichage pour les lire sur votre téléphone.";
    report(*hiddenSuggestionsNotice_);
}

// MARK: launch at login, environment key

void AppController::applyLaunchAtLogin(bool on) {
    if (!services_.loginItem) return;
    LoginItem& item = *services_.loginItem;
    try {
        const auto status = item.status();
        if (on) {
            if (status == LoginItem::Status::enabled) return;
            item.registerItem();
            DebugLog::shared().log("app", "lancement à l'ouverture de session activé");
        } else {
            if (status != LoginItem::Status::enabled) return;
            item.unregisterItem();
            DebugLog::shared().log("app", "lancement à l'ouverture de session désactivé");
        }
    } catch (const std::exception& error) {
        DebugLog::shared().log("app", std::string("élément d'ouverture de session : ") + error.what());
    }
}

std::optional<std::string> AppController::envKey() const {
    // Developer builds only, and only the working directory's own file.
    if (!TestHooks::enabled()) return std::nullopt;
    return EnvFile::anthropicKey(std::vector<std::filesystem::path>{services_.workingDirectory});
}

void AppController::importEnvKeyIfNeeded(bool silent) {
    if (!TestHooks::enabled()) {
        if (!silent) report("Import du .env indisponible dans cette version.");
        return;
    }
    if (services_.environment("ORVA_KEYCHAIN_SERVICE")) return;
    if (silent) {
        // At start-up: the keychain is asked on its own thread, and a key it
        // already holds stays.
        const auto key = envKey();
        if (!key) return;
        const auto valid = acceptableKey(*key);
        if (!valid) return;
        std::weak_ptr<int> alive = alive_;
        onKeychain([this, alive, key = *valid, erasures = erasures_] {
            if (const auto existing = secret(Keychain::anthropicAccount); existing && !existing->empty()) return;
            if (!storeSecret(key, Keychain::anthropicAccount)) return;
            DebugLog::shared().log("app", "clé API importée depuis .env vers le trousseau");
            if (alive.lock())
                onMain([this, key, erasures] {
                    if (erasures == erasures_) keyStored(key);
                });
        });
        return;
    }
    const auto key = envKey();
    if (!key) {
        report("Aucune clé « sk-ant-… » trouvée dans le fichier .env du projet.");
        return;
    }
    saveKey(*key, [](DashboardActions::KeySave outcome) {
        if (outcome == DashboardActions::KeySave::saved)
            DebugLog::shared().log("app", "clé API importée depuis .env vers le trousseau");
    });
}

}  // namespace orvanta
