#include <cstdio>

#include "app/Account/AccountManager.hpp"
#include "app/Controller/AppController.hpp"
#include "app/Controller/AppWiring.hpp"
#include "app/Dictation/DictationController.hpp"
#include "app/Shell/AccessCheck.hpp"
#include "app/UI/DisplayCoordinator.hpp"
#include "app/UI/HotKeyFormat.hpp"
#include "app/UI/Settings/SettingsActions.hpp"
#include "app/Vision/ScreenVisionWatcher.hpp"
#include "core/Brand.hpp"
#include "core/CompanionServer.hpp"
#include "core/ContextIndex.hpp"
#include "core/CostTracker.hpp"
#include "core/DebugLog.hpp"
#include "core/EnvFile.hpp"
#include "core/Keychain.hpp"
#include "core/PlatformWords.hpp"
#include "core/PostCall/CallStore.hpp"
#include "core/Prompts.hpp"
#include "core/SecurityKit/SecureFS.hpp"
#include "core/SecurityKit/TestHooks.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "core/SuggestionEngine.hpp"
#include "platform/Files/Files.hpp"

namespace orvanta {

namespace {

constexpr const char* panicInstruction =
    "URGENT / REBOND ORAL : L'utilisateur a un blanc ou une objection à l'oral. Fournis TOUT DE SUITE la meilleure "
    "réponse courte, percutante, bienveillante et naturelle en 1 ou 2 phrases pour rebondir à voix haute avec "
    "assurance.";

constexpr const char* screenInstruction =
    "ANALYSE D'ÉCRAN / CODE / LEETCODE : L'utilisateur a déclenché l'analyse de ce qui est affiché à son écran. "
    "S'il s'agit d'un problème de code, algorithme (type LeetCode) ou slide technique : 1) Donne l'approche "
    "algorithmique optimale (structure de données, pattern clé). 2) Précise les complexités Temps O(...) et "
    "Espace O(...). 3) Liste 2 cas limites (edge cases) à tester. 4) Donne les 2 phrases clés à dire à "
    "l'interviewer pour expliquer la démarche.";

}  // namespace

// MARK: status item and menu

void AppController::setupStatusItem() {
    wiring_->tray().setup();
    if (wiring_->tray().hasItem()) updateStatusIcon();
}

bool AppController::hasStatusItem() const noexcept { return wiring_->tray().hasItem(); }

std::string AppController::statusLine() const { return wiring_->tray().line(); }

std::vector<MenuItem> AppController::statusMenu() { return wiring_->tray().menu(); }

// MARK: settings window and its actions

void AppController::showPreferences(const std::optional<std::string>& tab) {
    services_.desktop->activate();
    if (services_.windows) services_.windows->showPreferences(tab);
}

SettingsActions AppController::settingsActions() {
    std::weak_ptr<int> alive = runtime().alive();
    const auto run = [this, alive](std::function<void(AppController&)> fn) {
        return [this, alive, fn] {
            if (alive.lock()) fn(*this);
        };
    };
    SettingsActions actions;
    actions.testInvisibility = run([](AppController& c) { c.runInvisibilityTest(); });
    actions.manualShareTest = run([](AppController& c) { c.manualShareTest(); });
    actions.reloadContext = [this, alive] {
        return alive.lock() ? static_cast<int>(ContextIndex::load(store_->data().contextFolder).documents().size()) : 0;
    };
    actions.regenerateCompanionToken = run([](AppController& c) {
        const std::string token = c.companion_->regenerateToken();
        // Stored after the start-up's own write, on the keychain's thread.
        c.wiring_->keychain().companionTokenRenewed(token);
    });
    actions.companionURL = [this, alive]() -> std::optional<std::string> {
        if (!alive.lock() || !companionTokenKnown()) return std::nullopt;
        if (!companion_->isRunning()) refreshDisplay();
        return companion_->pairingURL();
    };
    actions.companionClients = [this, alive] { return alive.lock() ? static_cast<int>(clients_) : 0; };
    actions.watchCompanionClients = [this, alive](std::function<void()> changed) {
        return alive.lock() ? clientsChanged_.connect(std::move(changed)) : platform::Connection();
    };
    actions.costSummary = [this, alive] { return alive.lock() ? cost_->summary() : std::string(); };
    auto desktop = services_.desktop;
    actions.openLog = [desktop] { desktop->openFile(DebugLog::shared().fileURL()); };
    actions.editSystemPrompt = run([](AppController& c) { c.editSystemPrompt(); });
    actions.clearHistory = run([](AppController& c) {
        c.wiring_->call().forgetUnsaved(std::nullopt);
        c.callStore_->deleteAll();
        c.dashboard().lastCall.reset();
        c.refreshHistory();
    });
    actions.clearDictations = run([](AppController& c) { c.clearDictations(); });
    actions.eraseEverything = run([](AppController& c) { c.eraseEverything(); });
    actions.requestAccessibility = run([](AppController& c) { c.askAccessibility(); });
    actions.testPaste = run([](AppController& c) { c.testPaste(); });
    actions.diagnose = run([](AppController& c) { c.dictationDiagnostic(); });
    actions.checkForUpdates = [this, alive](std::function<void(const UpdateCheck&)> done) {
        if (!alive.lock()) return;
        services_.desktop->activate();
        checkRemoteVersion(std::move(done));
    };
    actions.calendarStatus = [this, alive] { return alive.lock() ? calendarStatusText() : std::string(); };
    actions.connectCalendar = run([](AppController& c) { c.connectCalendar(); });
    actions.saveCalendarFeed = [this, alive](const std::string& address, std::function<void(const std::string&)> done) {
        if (!alive.lock()) {
            if (done) done(std::string());
            return;
        }
        saveCalendarFeed(address, std::move(done));
    };
    return actions;
}

std::optional<std::string> AppController::acceptableKey(const std::string& key) {
    const auto begin = key.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return std::nullopt;
    const auto end = key.find_last_not_of(" \t\r\n");
    std::string trimmed = key.substr(begin, end - begin + 1);
    if (!trimmed.starts_with(EnvFile::keyPrefix)) return std::nullopt;
    return trimmed;
}

void AppController::saveKey(const std::string& key, std::function<void(DashboardActions::KeySave)> done) {
    using KeySave = DashboardActions::KeySave;
    const auto trimmed = acceptableKey(key);
    if (!trimmed) {
        if (done) done(KeySave::invalid);
        return;
    }
    // The keychain may wait for its password dialog.
    std::weak_ptr<int> alive = runtime().alive();
    onKeychain([this, alive, key = *trimmed, done = std::move(done), erasures = wiring_->keychain().erasures()] {
        const bool stored = storeSecret(key, Keychain::anthropicAccount);
        if (!alive.lock()) return;
        onMain([this, stored, key, done, erasures] {
            // An erasure asked after this save removes the key again.
            if (stored && erasures == wiring_->keychain().erasures()) keyStored(key);
            if (done) done(stored ? KeySave::saved : KeySave::refused);
        });
    });
}

void AppController::keyStored(const std::string& key) {
    wiring_->keychain().keyStored(key);
    dashboard().issue.reset();
    refreshDashboardState();
    if (suggestionEngine()) {
        SuggestionEngine* engine = suggestionEngine();
        background([engine] { engine->prewarm(); });
    }
}

void AppController::chooseContextFolder() {
    const auto folder = services_.desktop->chooseFolder(
        "Choisir", "Dossier contenant vos documents (CV, notes, brief : txt, md, pdf, rtf, csv, json)");
    if (!folder) return;
    store_->update([&](SettingsData& s) { s.contextFolder = folder->string(); });
    refreshDashboardState();
}

void AppController::editSystemPrompt() {
    const auto file = PromptStore::userOverrideURL();
    // Owner-only like every other data file.
    SecureFS::ensurePrivateDataDirectory(file.parent_path());
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored)) {
        try {
            platform::files::writeAtomically(file, PromptStore::systemPrompt().text);
        } catch (const std::exception&) {
        }
    }
    services_.desktop->openFile(file);
}

// MARK: shortcuts

void AppController::registerHotkeys() {
    if (services_.hotkeys) services_.hotkeys->unregisterAll();
    const SettingsData settings = store_->data();
    if (services_.holdMonitor) services_.holdMonitor->stop();
    lastHoldAttempt_ = std::chrono::steady_clock::now();
    std::weak_ptr<int> alive = runtime().alive();
    const auto act = [this, alive](void (AppController::*method)()) {
        return std::function<void()>([this, alive, method] {
            if (alive.lock()) (this->*method)();
        });
    };

    // Dictation needs the dictation controller; without one neither the hold
    // key nor the held shortcut is taken.
    const bool dictation = settings.dictationEnabled && services_.dictation;
    if (dictation && services_.holdMonitor && settings.dictationTrigger != DictationTrigger::comboOnly &&
        services_.desktop->accessibilityTrusted()) {
        ui::ModifierHoldMonitor& monitor = *services_.holdMonitor;
        monitor.onPress = act(&AppController::dictationPressed);
        monitor.onRelease = act(&AppController::dictationReleased);
        monitor.onOtherKey = act(&AppController::dictationInterrupted);
        const auto key = settings.dictationTrigger == DictationTrigger::fn ? ui::ModifierHoldMonitor::Key::fn
                                                                            : ui::ModifierHoldMonitor::Key::rightOption;
        if (!monitor.start(key))
            DebugLog::shared().log("hotkey", "tap d'événements refusé : la touche à maintenir n'est pas active");
    }
    if (services_.holdMonitor && services_.holdMonitor->hasTap())
        dashboard().dictationHotkey = std::string(
            settings.dictationTrigger == DictationTrigger::fn ? PlatformWords::fnKey : PlatformWords::holdKey);
    else
        dashboard().dictationHotkey = ui::HotKeyFormat::describe(settings.hotkeyDictation);

    if (!services_.hotkeys) return;
    ui::HotKeyManager& keys = *services_.hotkeys;
    if (dictation)
        keys.registerHold(settings.hotkeyDictation, act(&AppController::dictationPressed),
                          act(&AppController::dictationReleased));
    keys.registerHotKey(settings.hotkeyToggleListening, act(&AppController::toggleListening));
    keys.registerHotKey(settings.hotkeyReply, act(&AppController::replyFromSelection));
    keys.registerHotKey(settings.hotkeyToggleOverlay, [this, alive] {
        if (alive.lock()) overlay().toggleVisibility();
    });
    keys.registerHotKey(settings.hotkeyMoveOverlay, [this, alive] {
        if (alive.lock()) overlay().moveToNextCorner();
    });
    keys.registerHotKey(settings.hotkeyCycleDisplayMode, act(&AppController::cycleDisplayMode));
    keys.registerHotKey(settings.hotkeyPreferences, [this, alive] {
        if (alive.lock()) showPreferences(std::nullopt);
    });
    keys.registerHotKey(settings.hotkeyPanic, act(&AppController::handlePanicShortcut));
    keys.registerHotKey(settings.hotkeyRecallLastNotification, act(&AppController::recallLastNotification));
    keys.registerHotKey(settings.hotkeyScreenAnalysis, act(&AppController::handleScreenAnalysisShortcut));
}

void AppController::dictationPressed() {
    if (services_.dictation) services_.dictation->pressed();
}

void AppController::dictationReleased() {
    if (services_.dictation) services_.dictation->released();
}

void AppController::dictationInterrupted() {
    if (services_.dictation) services_.dictation->interrupted();
}

void AppController::handlePanicShortcut() {
    if (!listening()) startListening(false);
    overlay().showBanner("💡 Rebond oral…", 2.5);
    if (!suggestionEngine()) return;
    SuggestionEngine* engine = suggestionEngine();
    background([engine] { engine->triggerInstantHelp(std::string(panicInstruction)); });
}

void AppController::cycleDisplayMode() {
    const auto cases = allCases<DisplayMode>();
    const auto current = std::find(cases.begin(), cases.end(), store_->data().displayMode);
    const std::size_t index = current == cases.end() ? 0 : static_cast<std::size_t>(current - cases.begin());
    const DisplayMode next = cases[(index + 1) % cases.size()];
    store_->update([&](SettingsData& s) { s.displayMode = next; });
    overlay().showBanner("Mode : " + std::string(toRaw(next)), 2.5);
}

void AppController::recallLastNotification() {
    overlay().recallLastNotification(12);
    const auto items = overlay().lastDismissedItems();
    if (items.empty()) return;
    const Suggestion& first = items.front();
    const bool present = std::any_of(dashboard().suggestions.begin(), dashboard().suggestions.end(),
                                     [&](const Suggestion& s) { return s.id == first.id; });
    if (present) return;
    dashboard().suggestions.insert(dashboard().suggestions.begin(), first);
    publish();
}

void AppController::handleScreenAnalysisShortcut() {
    overlay().showBanner("👁 Analyse du code / écran…", 2.5);
    if (!suggestionEngine()) return;
    SuggestionEngine* engine = suggestionEngine();
    const bool allowed = services_.desktop->screenCaptureAllowed();
    background([engine, allowed] {
        if (allowed) {
            if (auto text = ScreenVisionWatcher::shared().captureImmediate()) engine->updateScreenContext(*text);
        }
        engine->triggerInstantHelp(std::string(screenInstruction));
    });
}

// MARK: permissions

void AppController::askAccessibility() {
    // Linux has no accessibility permission to grant: what stands in for it
    // is an X11 display. Nothing can be requested, only checked again.
    const bool trusted = services_.desktop->accessibilityTrusted();
    dashboard().accessibilityOK = trusted;
    if (trusted) {
        registerHotkeys();
    } else {
        report("Raccourcis globaux indisponibles : ce bureau n'a pas d'affichage X11 (Wayland sans portail).");
    }
    publish();
}

// There is no permission entry to reset here: what stands in for screen
// recording and the microphone is a readable X11 display and a sound server,
// so both are checked again and the panel tells what is missing and why.
void AppController::resetScreenPermission() {
    const std::vector<std::string> problems = services_.desktop->accessProblems();
    std::string logged;
    for (const std::string& line : problems) logged += (logged.empty() ? "" : " · ") + line;
    DebugLog::shared().log("app", "affichage et son revérifiés : " + (logged.empty() ? std::string("rien ne manque") : logged));
    dashboard().accessHelp = accessSummary(problems);
    refreshDashboardState();
}

void AppController::manualShareTest() {
    const auto screen = ui::DisplayCoordinator::primaryChoice(store_->data(), *services_.screens);
    Overlay& panel = overlay();
    panel.setTestMarker(true);
    panel.setTargetScreen(screen);
    panel.relayout();
    panel.refreshVisibility();
    panel.excludeFromCapture();
    panel.refreshVisibility();
    onMainAfter(60, [this] {
        overlay().setTestMarker(false);
        refreshDisplay();
    });
}

void AppController::runInvisibilityTest() {
    // The overlay's screen, else the first one.
    const auto screen = ui::DisplayCoordinator::primaryChoice(store_->data(), *services_.screens);
    tools::InvisibilityReport result;
    if (services_.invisibilityCheck && services_.desktop->screenCaptureAllowed()) {
        result = services_.invisibilityCheck(screen);
    } else {
        result.verdict = tools::InvisibilityReport::Verdict::inconclusive;
        result.message = "Ce bureau ne laisse pas capturer l'écran (pas d'affichage X11 lisible) : impossible de voir "
                         "ce qu'un partage d'écran montrerait.";
    }
    services_.desktop->activate();
    switch (result.verdict) {
    case tools::InvisibilityReport::Verdict::invisible:
        services_.desktop->alert("Overlay invisible à la capture", result.message, Desktop::AlertStyle::informational,
                                 {"OK"});
        break;
    case tools::InvisibilityReport::Verdict::visible:
        services_.desktop->alert("Overlay VISIBLE à la capture", result.message, Desktop::AlertStyle::warning, {"OK"});
        break;
    case tools::InvisibilityReport::Verdict::inconclusive:
        services_.desktop->alert("Test non concluant", result.message, Desktop::AlertStyle::warning, {"OK"});
        break;
    }
}

void AppController::relaunchApp() {
    // The same executable with the same arguments; it asks this instance to
    // let go once it is up, and only then does this one quit (see main.cpp).
    // Nothing is ever replaced on disk.
    if (!services_.relaunch) {
        report("Relancez " + std::string(Brand::name) + " pour appliquer le changement.");
        return;
    }
    try {
        services_.relaunch();
    } catch (const std::exception& failure) {
        DebugLog::shared().log("app", std::string("relance impossible : ") + failure.what());
        report("Relance impossible : " + std::string(Brand::name) + " n'a pas pu être redémarré.");
        return;
    }
    DebugLog::shared().log("app", "relance : nouvelle instance lancée");
    // A new instance that never asked has failed to start: this one stays.
    onMainAfter(30, [this] {
        report("Relance impossible : la nouvelle instance de " + std::string(Brand::name) + " n'a pas pris le relais.");
    });
}

}  // namespace orvanta
