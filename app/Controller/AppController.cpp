#include "app/Controller/AppController.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/Account/AccountManager.hpp"
#include "app/Account/CalendarProvider.hpp"
#include "app/Account/ReminderScheduler.hpp"
#include "app/Controller/AppWiring.hpp"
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

    callStore_ = std::make_unique<CallStore>(services_.dataRoot / "Calls");
    eventStore_ = services_.eventStore
                      ? services_.eventStore
                      : std::make_shared<platform::events::EdsEventStore>(*services_.preferences);
    cost_ = std::make_shared<CostTracker>(1.0);
    wiring_ = std::make_unique<AppWiring>(*this, services_);
}

AppController::~AppController() {
    // The last try, unless made at quit already: while the roles still read
    // the settings (a dictation kept after history was turned off is not written).
    wiring_->quietSaves();
    wiring_->flushSaves();
    wiring_->runtime().end();
    practice_.reset();
    wiring_->shutdown();
}

ControllerRuntime& AppController::runtime() { return wiring_->runtime(); }

void AppController::onMain(std::function<void()> fn) { runtime().onMain(std::move(fn)); }

void AppController::onMainAfter(double seconds, std::function<void()> fn) {
    runtime().onMainAfter(seconds, std::move(fn));
}

void AppController::repeatOnMain(double seconds, std::function<void()> tick) {
    runtime().repeatOnMain(seconds, std::move(tick));
}

void AppController::background(std::function<void()> work) { runtime().background(std::move(work)); }

void AppController::onKeychain(std::function<void()> work) { runtime().onKeychain(std::move(work)); }

std::function<void(std::function<void()>)> AppController::keychainThread() { return runtime().keychainThread(); }

std::optional<std::string> AppController::secret(std::string_view account) const {
    return wiring_->keychain().secret(account);
}

bool AppController::storeSecret(std::string_view value, std::string_view account) const {
    return wiring_->keychain().storeSecret(value, account);
}

bool AppController::removeSecret(std::string_view account) const { return wiring_->keychain().removeSecret(account); }

void AppController::keychainMayHaveChanged() { wiring_->keychain().mayHaveChanged(); }

std::optional<std::string> AppController::calendarFeed() const { return wiring_->keychain().calendarFeed(); }

const std::optional<AppController::KeychainState>& AppController::keychainState() const noexcept {
    return wiring_->keychain().state();
}

bool AppController::companionTokenKnown() const noexcept { return wiring_->keychain().companionTokenKnown(); }

void AppController::waitForBackgroundWork() {
    runtime().waitForBackgroundWork();
    if (auto* live = session()) live->waitUntilIdle();
}

std::string AppController::envString(std::string_view name) const {
    return services_.environment(name).value_or("");
}

HybridEngine& AppController::hybridEngine(SpeechEngineKind kind) { return wiring_->engines().engine(kind); }

SuggestionEngine* AppController::suggestionEngine() noexcept { return wiring_->suggestions(); }
ListeningSession* AppController::session() noexcept { return wiring_->call().session(); }
bool AppController::listening() const noexcept { return wiring_->call().listening(); }
bool AppController::listeningIsAuto() const noexcept { return wiring_->call().listeningIsAuto(); }
bool AppController::autoSuppressed() const noexcept { return wiring_->call().autoSuppressed(); }
std::optional<bool> AppController::pendingStart() const noexcept { return wiring_->call().pendingStart(); }
bool AppController::inCall() const noexcept { return wiring_->call().inCall(); }
bool AppController::sharing() const noexcept { return wiring_->call().sharing(); }
const EngineLoadState& AppController::whisperState() const noexcept { return wiring_->engines().state(); }
const std::vector<CallLine>& AppController::callLines() const noexcept { return wiring_->call().callLines(); }
std::size_t AppController::translatedCount() const noexcept { return wiring_->call().translatedCount(); }
std::size_t AppController::runningSummaries() const noexcept { return wiring_->call().runningSummaries(); }

Overlay& AppController::overlay() {
    if (!overlay_) overlay_ = services_.makeOverlay([store = store_.get()] { return store->snapshot(); });
    return *overlay_;
}

void AppController::publish() { dashboard().changed.emit(); }

// MARK: start-up

void AppController::applicationDidFinishLaunching() { wiring_->launch(); }

void AppController::startDashboard() {
    const SettingsData& settings = store_->data();
    dashboard().notes = settings.extraContext;
    publishedNotes_ = settings.extraContext;
    dashboard().contextFolder = settings.contextFolder;
    dashboard().userName = settings.userName;
    dashboard().userRole = settings.userRole;
    dashboard().userBio = settings.userBio;

    importEnvKeyIfNeeded(true);
    if (settings.keepCallHistory) callStore_->prune(settings.historyRetentionDays, std::chrono::system_clock::now());
    refreshHistory();
    refreshDashboardState();

    // The one-second interface tick.
    repeatOnMain(1.0, [this] {
        refreshDashboardState();
        notesToSettings();
    });
}

// Meetings now and every minute.
void AppController::startMeetings() {
    refreshMeetings();
    repeatOnMain(60.0, [this] { refreshMeetings(); });
}

void AppController::applyInterfaceHooks() {
    const std::string appearance = envString("ORVA_UI_APPEARANCE");
    if (appearance == "light") services_.desktop->setAppearance(false);
    if (appearance == "dark") services_.desktop->setAppearance(true);

    if (!services_.launchedAtLogin && services_.desktop->uptimeSeconds() >= 120) showDashboard();

    if (auto demo = services_.environment("ORVA_UI_DEMO"); demo && *demo != "0") {
        loadDemoData(*demo == "suggestions");
        if (*demo == "clean") dashboard().suggestions.clear();
    }
    if (auto prefs = services_.environment("ORVA_UI_PREFS"); prefs && !prefs->empty())
        onMainAfter(2.0, [this] { showPreferences(std::nullopt); });
    if (envString("ORVA_UI_SCROLL") == "practice")
        onMainAfter(2.0, [this] {
            showDashboard();
            ++dashboard().practiceRequest;
            publish();
        });
    publish();
}

// Notes typed in the dashboard reach the settings once typing pauses.
void AppController::notesToSettings() {
    if (dashboard().notes == publishedNotes_) return;
    const std::string text = dashboard().notes;
    publishedNotes_ = text;
    const std::uint64_t generation = ++notesGeneration_;
    onMainAfter(0.4, [this, generation, text] {
        if (generation != notesGeneration_) return;
        if (text != store_->data().extraContext) store_->update([&](SettingsData& s) { s.extraContext = text; });
    });
}

void AppController::applicationWillTerminate() {
    companion_->stop();
    wiring_->flushSaves();
}

const PendingSaves& AppController::saves() const { return wiring_->saves(); }

bool AppController::mayQuit() {
    while (!wiring_->saveWaitingNow()) {
        const std::string waiting = wiring_->saves().waitingWithCauses();
        const int choice = services_.desktop->alert(
            "Des données ne sont pas enregistrées",
            waiting + ". Elles attendent en mémoire : en quittant maintenant, elles seront perdues. " +
                "Libérez de la place ou corrigez la cause, puis choisissez « Réessayer » ; « Ne pas quitter » les "
                "garde en mémoire et " + std::string(Brand::name) + " continue d'essayer.",
            Desktop::AlertStyle::warning, {"Réessayer", "Ne pas quitter", "Quitter sans enregistrer"});
        if (choice == 0) continue;
        if (choice == 1) return false;
        DebugLog::shared().log("app", "quitté sans enregistrer : " + waiting);
        break;
    }
    // Written, or given up as the user chose: the end of the program does not try again.
    wiring_->quietSaves();
    wiring_->savesSettled();
    return true;
}

void AppController::quit() {
    if (mayQuit()) services_.desktop->quit();
}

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
AppController::engineTranscriber() { return wiring_->engines().transcriber(); }

std::function<std::string(const LLMRequest&)> AppController::textGenerator() const {
    std::weak_ptr<SettingsStore> store = store_;
    std::weak_ptr<CostTracker> cost = cost_;
    return [store, cost, key = wiring_->keychain().cloudKey()](const LLMRequest& request) -> std::string {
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
    practice_->micAvailable = [this] { return !listening(); };
    return *practice_;
}

// MARK: LLM backend, delivery, reports

std::shared_ptr<LLMBackend> AppController::makeLLMBackend(const SettingsData& settings) const {
    return backendWithKey(settings, wiring_->keychain().cloudKey()->get());
}

std::shared_ptr<LLMBackend> AppController::makeSuggestionBackend(const SettingsData& settings) const {
    return suggestionBackendWithKey(settings, wiring_->keychain().cloudKey()->get());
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
    dashboard().apply(event);
    if (std::holds_alternative<SuggestionUpdate>(event)) dashboard().issue.reset();
    overlay().apply(event);
    if (companion_->isRunning()) companion_->broadcast(event);
    publish();
}

void AppController::reportRecovered(const std::string& text, const std::vector<std::string>& answered) {
    const auto answers = [&](const std::string& issue) {
        return std::find(answered.begin(), answered.end(), issue) != answered.end();
    };
    if (dashboard().issue && answers(*dashboard().issue)) dashboard().issue.reset();
    if (lastIssue_ && answers(lastIssue_->first)) lastIssue_.reset();
    // Shown for a while in the dashboard, then gone by itself.
    dashboard().goodNews = text;
    const std::uint64_t shown = ++goodNewsShown_;
    onMainAfter(goodNewsSeconds, [this, shown] {
        if (shown != goodNewsShown_) return;
        dashboard().goodNews.reset();
        publish();
    });
    if (companion_->isRunning()) companion_->broadcastStatus(text);
    overlay().showBanner(std::string(Brand::name) + " : " + text, 5);
    updateStatusIcon();
}

void AppController::report(const std::string& text) {
    lastIssue_ = std::make_pair(text, std::chrono::system_clock::now());
    dashboard().issue = text;
    dashboard().testPending = false;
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

void AppController::loadWhisper() { wiring_->engines().load(); }

void AppController::refreshDisplay() {
    const SettingsData settings = store_->data();
    const auto resolution = ui::DisplayCoordinator::resolve(settings, sharing(), *services_.screens);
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
    if (wanted && !companion_->isRunning() && companionTokenKnown()) {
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
    const bool hidden = companionNeeded && !settings.companionEnabled && (listening() || inCall());
    if (!hidden) {
        // A notice that no longer holds leaves the dashboard.
        if (hiddenSuggestionsNotice_ && dashboard().issue == hiddenSuggestionsNotice_) {
            dashboard().issue.reset();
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
        std::weak_ptr<int> alive = runtime().alive();
        onKeychain([this, alive, key = *valid, erasures = wiring_->keychain().erasures()] {
            if (const auto existing = secret(Keychain::anthropicAccount); existing && !existing->empty()) return;
            if (!storeSecret(key, Keychain::anthropicAccount)) return;
            DebugLog::shared().log("app", "clé API importée depuis .env vers le trousseau");
            if (alive.lock())
                onMain([this, key, erasures] {
                    if (erasures == wiring_->keychain().erasures()) keyStored(key);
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
