#include <algorithm>

#include "app/Account/ReminderScheduler.hpp"
#include "app/Controller/AppController.hpp"
#include "app/Dictation/DictationController.hpp"
#include "app/UI/HotKeyFormat.hpp"
#include "core/AnswerLibrary.hpp"
#include "core/CostTracker.hpp"
#include "core/DebugLog.hpp"
#include "core/EnvFile.hpp"
#include "core/Keychain.hpp"
#include "core/PostCall/CallStore.hpp"
#include "core/PostCall/ClientBook.hpp"
#include "core/PostCall/Digest.hpp"
#include "core/PostCall/FollowUp.hpp"
#include "core/PostCall/SampleCall.hpp"
#include "core/Prompts.hpp"
#include "core/Settings/SettingsStore.hpp"

namespace orvanta {

namespace {
bool hasItem(std::string_view account) {
    const auto value = Keychain::get(account);
    return value && !value->empty();
}
}  // namespace

void AppController::refreshDashboardState() {
    const SettingsData& settings = store_->data();
    dashboard_.engineState = whisperState_;
    HybridEngine& engine = hybridEngine(settings.speechEngine);
    dashboard_.engineName = engine.displayName();
    dashboard_.engineNote = engine.status().note;
    dashboard_.listening = listening_;
    dashboard_.pendingStart = pendingStart_.has_value();
    dashboard_.inCall = inCall_;
    dashboard_.callLabel = callLabel_;
    dashboard_.backendIsOllama = settings.backend == LLMBackendKind::ollama;
    dashboard_.micOK = services_.desktop->microphoneAuthorized();
    dashboard_.screenOK = services_.desktop->screenCaptureAllowed();
    dashboard_.displayLabel = displayLabel_;
    dashboard_.contextFolder = settings.contextFolder;
    dashboard_.costText = cost_->snapshot().calls >= 1 ? cost_->summary() : std::string();
    dashboard_.dictationMode = settings.dictationMode;
    dashboard_.activeModes = settings.effectiveCallModes();
    dashboard_.isRecordingBriefContext = dictation_ && dictation_->recordingBriefContext();
    if (dashboard_.glossaryText != settings.dictationGlossary) dashboard_.glossaryText = settings.dictationGlossary;
    std::string mail(toRaw(settings.mailClient));
    if (auto cut = mail.find(" ("); cut != std::string::npos) mail.resize(cut);
    dashboard_.mailClientLabel = mail.empty() ? "Mail" : mail;
    dashboard_.listenHotkey = ui::HotKeyFormat::describe(settings.hotkeyToggleListening);
    dashboard_.mailChosen = settings.mailClient != MailClient::appleMail;
    dashboard_.professionConseil =
        settings.professionMode == ProfessionMode::conseil || envString("ORVA_UI_PROFESSION") == "conseil";

    const bool trusted = services_.desktop->accessibilityTrusted();
    const bool retryDue = trusted && settings.dictationEnabled && settings.dictationTrigger != DictationTrigger::comboOnly &&
                          services_.holdMonitor && !services_.holdMonitor->hasTap() &&
                          std::chrono::steady_clock::now() - lastHoldAttempt_ > std::chrono::seconds(15);
    if (trusted != dashboard_.accessibilityOK || retryDue) {
        dashboard_.accessibilityOK = trusted;
        registerHotkeys();
    }
    if (services_.holdMonitor && services_.holdMonitor->hasTap())
        dashboard_.dictationHotkey = settings.dictationTrigger == DictationTrigger::fn ? "Fn" : "⌥ droite";
    else
        dashboard_.dictationHotkey = ui::HotKeyFormat::describe(settings.hotkeyDictation);

    dashboard_.hubspotReady = hasItem(Keychain::hubspotAccount);
    dashboard_.webhookReady = hasItem(Keychain::webhookURLAccount);
    dashboard_.pipedriveReady = hasItem(Keychain::pipedriveAccount);
    if (hasItem(Keychain::anthropicAccount))
        dashboard_.keyStatus = KeyStatus::saved;
    else if (envKey())
        dashboard_.keyStatus = KeyStatus::envAvailable;
    else
        dashboard_.keyStatus = KeyStatus::missing;

    if (!listening_) {
        dashboard_.levelMe = -90;
        dashboard_.levelOther = -90;
    }
    publish();
}

void AppController::refreshHistory() {
    const bool keep = store_->data().keepCallHistory;
    const auto now = std::chrono::system_clock::now();
    dashboard_.history = keep ? callStore_->list(50) : std::vector<CallRecord>{};
    dashboard_.pendingMails = PendingFollowUps::items(dashboard_.history, now, 5, 3);
    dashboard_.clients = keep ? ClientBook::cards(callStore_->list(500), now) : std::vector<ClientCard>{};
    ConfidentialNames names;
    for (const auto& card : dashboard_.clients) {
        if (!card.name.empty()) names.names.push_back(card.name);
        if (!card.company.empty()) names.companies.push_back(card.company);
    }
    setConfidentialNames(std::move(names));
    dashboard_.weekLine = WeeklyStats::compute(dashboard_.history, now, 7).line();
    refreshTasks();
}

void AppController::refreshTasks() {
    const auto now = std::chrono::system_clock::now();
    dashboard_.tasks = store_->data().keepCallHistory ? TaskBoard::openItems(callStore_->list(300), now, 50)
                                                       : std::vector<BoardItem>{};
    ReminderScheduler::rescheduleDigest(dashboard_.tasks, knownMeetings_, now);
    publish();
}

void AppController::showDashboard() {
    services_.desktop->activate();
    if (services_.windows) services_.windows->showDashboard();
}

void AppController::eraseEverything() {
    callStore_->deleteAll();
    for (const auto& item : library_->list()) {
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
    for (std::string_view account :
         {Keychain::anthropicAccount, Keychain::deviceTokenAccount, Keychain::accountEmailAccount, Keychain::hubspotAccount,
          Keychain::pipedriveAccount, Keychain::webhookURLAccount, Keychain::webhookSecretAccount,
          Keychain::calendarICSAccount, Keychain::companionTokenAccount})
        Keychain::remove(account);
    dashboard_.lastCall.reset();
    dashboard_.brief.reset();
    dashboard_.suggestions.clear();
    dashboard_.lines.clear();
    dashboard_.replyDraft.clear();
    dashboard_.replyReceived.clear();
    dashboard_.relanceDrafts.clear();
    dashboard_.selectedClientID.reset();
    dashboard_.userName.clear();
    dashboard_.userRole.clear();
    dashboard_.userBio.clear();
    // Only what the program wrote: the transcripts folder, not the user's
    // own files that may sit beside it.
    std::error_code ignored;
    std::filesystem::remove_all(services_.session.transcriptsFolder, ignored);
    std::filesystem::remove(PromptStore::userOverrideURL(), ignored);
    {
        const auto logFile = DebugLog::shared().fileURL();
        if (!logFile.empty()) std::filesystem::resize_file(logFile, 0, ignored);
    }
    refreshHistory();
    dashboard_.library = library_->list();
    overlay().showBanner("Toutes vos données ont été effacées de ce Mac.", 4);
    publish();
}

void AppController::tryExample() {
    dashboard_.tab = HomeTab::today;
    generateSummary(SampleCall::record(std::chrono::system_clock::now()),
                    "Appel d'exemple pour une démonstration. ");
    publish();
}

}  // namespace orvanta
