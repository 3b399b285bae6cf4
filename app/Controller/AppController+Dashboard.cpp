/*
 * Keeps the dashboard state in step with the settings, the speech engine, the permissions, the
 * keychain and the stored calls, and erases the user's data on request. refreshDashboardState
 * copies current values and publishes them. refreshHistory rebuilds the lists drawn from stored
 * calls and ends in refreshTasks, which rebuilds the tasks and the digest reminder.
 * eraseEverything empties stores and memory at once, leaves the secrets to the keychain's thread,
 * then runs the same refreshes so the screen shows what is left.
 */
#include <algorithm>

#include "app/Account/AccountManager.hpp"
#include "app/Account/ReminderScheduler.hpp"
#include "app/Controller/AppController.hpp"
#include "app/Controller/AppWiring.hpp"
#include "app/Dictation/DictationController.hpp"
#include "app/UI/HotKeyFormat.hpp"
#include "core/AnswerLibrary.hpp"
#include "core/CompanionServer.hpp"
#include "core/CostTracker.hpp"
#include "core/DebugLog.hpp"
#include "core/EnvFile.hpp"
#include "core/Keychain.hpp"
#include "core/PlatformWords.hpp"
#include "core/PostCall/CallStore.hpp"
#include "core/PostCall/ClientBook.hpp"
#include "core/PostCall/Digest.hpp"
#include "core/PostCall/FollowUp.hpp"
#include "core/PostCall/SampleCall.hpp"
#include "core/Prompts.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "core/SuggestionEngine.hpp"

namespace orvanta {

namespace {

constexpr std::string_view erasingBanner = "Effacement de vos données…";
constexpr std::string_view secretsKeptBanner =
    "Vos données ont été effacées, sauf les clés du trousseau : il est resté verrouillé. Déverrouillez-le dans "
    "Réglages → Compte, puis effacez à nouveau.";
}  // namespace

void AppController::refreshDashboardState() {
    keychainMayHaveChanged();
    // A history listed while the store's index was being built is listed
    // again once every call file has been read.
    const CallStore::IndexProgress progress = callStore_->indexProgress();
    dashboard().historyIndexing = HistoryIndexing{progress.done, progress.total};
    // refreshHistory resets the flag itself once the index is complete, so the list is not read
    // again at every later refresh.
    if (historyListedEarly_ && progress.complete()) refreshHistory();
    const SettingsData& settings = store_->data();
    dashboard().engineState = whisperState();
    HybridEngine& engine = hybridEngine(settings.speechEngine);
    dashboard().engineName = engine.displayName();
    dashboard().engineNote = engine.status().note;
    dashboard().engineModel = engine.modelLabel();
    dashboard().listening = listening();
    dashboard().pendingStart = pendingStart().has_value();
    dashboard().inCall = inCall();
    dashboard().callLabel = wiring_->call().callLabel();
    dashboard().backendIsOllama = settings.backend == LLMBackendKind::ollama;
    dashboard().micOK = services_.desktop->microphoneAuthorized();
    dashboard().screenOK = services_.desktop->screenCaptureAllowed();
    dashboard().displayLabel = displayLabel_;
    dashboard().contextFolder = settings.contextFolder;
    dashboard().costText = cost_->snapshot().calls >= 1 ? cost_->summary() : std::string();
    dashboard().dictationMode = settings.dictationMode;
    dashboard().activeModes = settings.effectiveCallModes();
    dashboard().isRecordingBriefContext = wiring_->dictation().recordingBriefContext();
    dashboard().dictation = wiring_->dictation().status();
    if (dashboard().glossaryText != settings.dictationGlossary) dashboard().glossaryText = settings.dictationGlossary;
    std::string mail = label(settings.mailClient);
    // Drops a detail in brackets: a label "X (web)" is shown as "X".
    if (auto cut = mail.find(" ("); cut != std::string::npos) mail.resize(cut);
    dashboard().mailClientLabel = mail.empty() ? "Mail" : mail;
    dashboard().listenHotkey = ui::HotKeyFormat::describe(settings.hotkeyToggleListening);
    dashboard().mailChosen = settings.mailClient != MailClient::appleMail;
    // The environment variable can turn this mode on without touching the saved settings.
    dashboard().professionConseil =
        settings.professionMode == ProfessionMode::conseil || envString("ORVA_UI_PROFESSION") == "conseil";

    const bool trusted = services_.desktop->accessibilityTrusted();
    // The permission is there but the hold key is still not being watched, although the chosen
    // trigger needs it. A new try is due after more than 15 seconds: 6 seconds after the last one
    // waits, 16 does not. The steady clock keeps this right when the system time is changed.
    const bool retryDue = trusted && settings.dictationEnabled && settings.dictationTrigger != DictationTrigger::comboOnly &&
                          services_.holdMonitor && !services_.holdMonitor->hasTap() &&
                          std::chrono::steady_clock::now() - lastHoldAttempt_ > std::chrono::seconds(15);
    // Hotkeys are registered again when the permission is gained or lost, not at every refresh.
    if (trusted != dashboard().accessibilityOK || retryDue) {
        dashboard().accessibilityOK = trusted;
        registerHotkeys();
    }
    // Shows the shortcut that works at this moment: the hold key while it is being watched,
    // otherwise the key combination.
    if (services_.holdMonitor && services_.holdMonitor->hasTap())
        dashboard().dictationHotkey = std::string(
            settings.dictationTrigger == DictationTrigger::fn ? PlatformWords::fnKey : PlatformWords::holdKey);
    else
        dashboard().dictationHotkey = ui::HotKeyFormat::describe(settings.hotkeyDictation);

    // From the keychain's last reading: until it has answered (it may be
    // waiting for its password dialog), the key is said to be checked, not
    // missing, and no connector is offered.
    const KeychainState held = keychainState().value_or(KeychainState{});
    dashboard().hubspotReady = held.hubspot;
    dashboard().webhookReady = held.webhook;
    dashboard().pipedriveReady = held.pipedrive;
    // The order sets the priority: a saved key hides one from the environment, and missing is said
    // last. With no key in either place and the sign-in not yet known, the status is still
    // checking.
    if (!keychainState())
        dashboard().keyStatus = KeyStatus::checking;
    else if (held.anthropicKey)
        dashboard().keyStatus = KeyStatus::saved;
    else if (envKey())
        dashboard().keyStatus = KeyStatus::envAvailable;
    else if (!account_->sessionKnown())
        dashboard().keyStatus = KeyStatus::checking;  // a kept sign-in would do instead of a key
    else
        dashboard().keyStatus = KeyStatus::missing;
    dashboard().accountReady = account_->isSignedIn();
    dashboard().signInProblem = account_->signInFailed() ? account_->message() : std::string();

    // Back to the floor, so the meters do not freeze on the last sound heard.
    if (!listening()) {
        dashboard().levelMe = -90;
        dashboard().levelOther = -90;
    }
    publish();
}

void AppController::refreshHistory() {
    const bool keep = store_->data().keepCallHistory;
    const auto now = std::chrono::system_clock::now();
    // With history switched off the lists are shown empty, but nothing is deleted here.
    dashboard().history = keep ? callStore_->list(50) : std::vector<CallRecord>{};
    historyListedEarly_ = keep && !callStore_->indexProgress().complete();
    dashboard().pendingMails = PendingFollowUps::items(dashboard().history, now, 5, 3);
    // Built from up to 500 calls, not from the 50 listed above, so a client whose calls are older
    // than the visible history still has a card.
    dashboard().clients = keep ? ClientBook::cards(callStore_->list(500), now) : std::vector<ClientCard>{};
    // Rebuilt from the client cards every time, so names from erased calls drop out. Blank names
    // and companies are skipped.
    ConfidentialNames names;
    for (const auto& card : dashboard().clients) {
        if (!card.name.empty()) names.names.push_back(card.name);
        if (!card.company.empty()) names.companies.push_back(card.company);
    }
    setConfidentialNames(std::move(names));
    dashboard().weekLine = WeeklyStats::compute(dashboard().history, now, 7).line();
    refreshTasks();
}

void AppController::refreshTasks() {
    const auto now = std::chrono::system_clock::now();
    dashboard().tasks = store_->data().keepCallHistory ? TaskBoard::openItems(callStore_->list(300), now, 50)
                                                       : std::vector<BoardItem>{};
    // Called on every rebuild, even with an empty list, so the reminder follows the tasks after
    // one is ticked or the history is switched off.
    ReminderScheduler::rescheduleDigest(dashboard().tasks, wiring_->meetings().known(), now);
    publish();
}

void AppController::showDashboard() {
    services_.desktop->activate();
    if (services_.windows) services_.windows->showDashboard();
}

void AppController::eraseEverything() {
    // Unsaved calls are dropped before the store is emptied, so none of them can be written back
    // into it afterwards.
    wiring_->call().forgetUnsaved(std::nullopt);
    callStore_->deleteAll();
    clearDictations();
    for (const auto& item : library_->list()) {
        // One item that cannot be removed does not stop the rest; the list read again at the end
        // shows whatever stayed.
        try {
            library_->remove(item.id);
        } catch (const std::exception&) {
        }
    }
    store_->update([](SettingsData& s) { s.extraContext.clear(); });
    store_->update([](SettingsData& s) { s.dictationGlossary.clear(); });
    // Everything said to be erased is erased: the profile and every stored
    // secret go too, not only the calls.
    store_->update([](SettingsData& s) {
        s.userName.clear();
        s.userRole.clear();
        s.userBio.clear();
        s.anthropicWorkspaceID.clear();
        s.contextFolder.clear();
    });
    // Signing out also ends the session at the site; the account then no
    // longer reads as signed in.
    if (account_->isSignedIn()) account_->signOut();
    // The erased phone link must stop working now, not at the next start.
    const std::string token = companion_->regenerateToken();
    wiring_->keychain().erased();
    // The keychain may wait for its password dialog: the secrets go on its own
    // thread, and the banner says so until it has answered.
    overlay().showBanner(std::string(erasingBanner), 60);
    std::weak_ptr<int> alive = runtime().alive();
    onKeychain([this, alive, token] {
        // removeSecret stands to the left of && so that it runs for every account. The other way
        // round, the first failure would skip all the remaining ones.
        bool allGone = true;
        for (std::string_view account :
             {Keychain::anthropicAccount, Keychain::deviceTokenAccount, Keychain::accountEmailAccount,
              Keychain::hubspotAccount, Keychain::pipedriveAccount, Keychain::webhookURLAccount,
              Keychain::webhookSecretAccount, Keychain::calendarICSAccount, Keychain::companionTokenAccount})
            allGone = removeSecret(account) && allGone;
        // Comes after the loop, which removes this account too; stored earlier, the new token
        // would be erased with the old one.
        storeSecret(token, Keychain::companionTokenAccount);
        if (!alive.lock()) return;
        onMain([this, allGone] {
            // Replaces the waiting banner. The message that asks the user to act stays 12 seconds
            // instead of 4.
            overlay().showBanner(allGone ? "Toutes vos données ont été effacées de " +
                                               std::string(PlatformWords::thisComputer) + "."
                                         : std::string(secretsKeptBanner),
                                 allGone ? 4 : 12);
            keychainMayHaveChanged();
            refreshDashboardState();
        });
    });
    // From here on the work goes ahead without waiting for the keychain, so the screen is cleared
    // even while its password dialog is open.
    wiring_->meetings().forgetBriefs();
    dashboard().lastCall.reset();
    dashboard().brief.reset();
    dashboard().suggestions.clear();
    dashboard().lines.clear();
    dashboard().replyDraft.clear();
    dashboard().replyReceived.clear();
    dashboard().relanceDrafts.clear();
    dashboard().selectedClientID.reset();
    dashboard().searchResults.clear();
    dashboard().previewMailRecord.reset();
    dashboard().briefUserContext.clear();
    dashboard().userName.clear();
    dashboard().userRole.clear();
    dashboard().userBio.clear();
    // Only what the program wrote: the transcripts folder, not the user's
    // own files that may sit beside it.
    std::error_code ignored;
    // With an error code these calls do not throw, so a file that is absent or locked does not cut
    // the erasing short.
    std::filesystem::remove_all(services_.session.transcriptsFolder, ignored);
    std::filesystem::remove(PromptStore::userOverrideURL(), ignored);
    {
        // Lines already queued are written first, so none lands after the cut.
        DebugLog& log = DebugLog::shared();
        log.waitUntilIdle();
        // Emptied rather than removed, so the log file keeps its place for the lines that follow.
        if (!log.fileURL().empty()) std::filesystem::resize_file(log.fileURL(), 0, ignored);
    }
    // Run after the stores are emptied, so the history, clients, tasks and confidential names are
    // rebuilt from what remains.
    refreshHistory();
    dashboard().library = library_->list();
    refreshDashboardState();
}

// Gives a reference to the one shared state; a change made through it has to be followed by
// publish to be announced.
DashboardState& AppController::dashboard() noexcept { return wiring_->dashboard().state(); }

const DashboardActions& AppController::dashboardActions() { return wiring_->dashboard().actions(); }

void AppController::tryExample() {
    dashboard().tab = HomeTab::today;
    // The sample goes through the same summary path as a real call; the prefix marks its note as a
    // demonstration.
    generateSummary(SampleCall::record(std::chrono::system_clock::now()),
                    "Appel d'exemple pour une démonstration. ");
    publish();
}

}  // namespace orvanta
