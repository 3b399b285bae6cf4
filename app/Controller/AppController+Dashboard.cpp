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

// Without the spaces and line breaks around it.
std::string trimmedField(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto begin = text.find_first_not_of(blanks);
    if (begin == std::string_view::npos) return {};
    return std::string(text.substr(begin, text.find_last_not_of(blanks) - begin + 1));
}

// Without the spaces around it (line breaks kept).
std::string trimmedSpaces(std::string_view text) {
    const auto begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {};
    return std::string(text.substr(begin, text.find_last_not_of(' ') - begin + 1));
}

const UpcomingMeeting* findMeeting(const std::vector<UpcomingMeeting>& meetings, const std::string& id) {
    const auto found = std::find_if(meetings.begin(), meetings.end(), [&](const UpcomingMeeting& m) { return m.id == id; });
    return found == meetings.end() ? nullptr : &*found;
}
}  // namespace

void AppController::refreshDashboardState() {
    keychainMayHaveChanged();
    // A history listed while the store's index was being built is listed
    // again once every call file has been read.
    const CallStore::IndexProgress progress = callStore_->indexProgress();
    dashboard_.historyIndexing = HistoryIndexing{progress.done, progress.total};
    if (historyListedEarly_ && progress.complete()) refreshHistory();
    const SettingsData& settings = store_->data();
    dashboard_.engineState = whisperState();
    HybridEngine& engine = hybridEngine(settings.speechEngine);
    dashboard_.engineName = engine.displayName();
    dashboard_.engineNote = engine.status().note;
    dashboard_.engineModel = engine.modelLabel();
    dashboard_.listening = listening();
    dashboard_.pendingStart = pendingStart().has_value();
    dashboard_.inCall = inCall();
    dashboard_.callLabel = wiring_->call().callLabel();
    dashboard_.backendIsOllama = settings.backend == LLMBackendKind::ollama;
    dashboard_.micOK = services_.desktop->microphoneAuthorized();
    dashboard_.screenOK = services_.desktop->screenCaptureAllowed();
    dashboard_.displayLabel = displayLabel_;
    dashboard_.contextFolder = settings.contextFolder;
    dashboard_.costText = cost_->snapshot().calls >= 1 ? cost_->summary() : std::string();
    dashboard_.dictationMode = settings.dictationMode;
    dashboard_.activeModes = settings.effectiveCallModes();
    dashboard_.isRecordingBriefContext = wiring_->dictation().recordingBriefContext();
    dashboard_.dictation = wiring_->dictation().status();
    if (dashboard_.glossaryText != settings.dictationGlossary) dashboard_.glossaryText = settings.dictationGlossary;
    std::string mail = label(settings.mailClient);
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
        dashboard_.dictationHotkey = std::string(
            settings.dictationTrigger == DictationTrigger::fn ? PlatformWords::fnKey : PlatformWords::holdKey);
    else
        dashboard_.dictationHotkey = ui::HotKeyFormat::describe(settings.hotkeyDictation);

    // From the keychain's last reading: until it has answered (it may be
    // waiting for its password dialog), the key is said to be checked, not
    // missing, and no connector is offered.
    const KeychainState held = keychainState().value_or(KeychainState{});
    dashboard_.hubspotReady = held.hubspot;
    dashboard_.webhookReady = held.webhook;
    dashboard_.pipedriveReady = held.pipedrive;
    if (!keychainState())
        dashboard_.keyStatus = KeyStatus::checking;
    else if (held.anthropicKey)
        dashboard_.keyStatus = KeyStatus::saved;
    else if (envKey())
        dashboard_.keyStatus = KeyStatus::envAvailable;
    else if (!account_->sessionKnown())
        dashboard_.keyStatus = KeyStatus::checking;  // a kept sign-in would do instead of a key
    else
        dashboard_.keyStatus = KeyStatus::missing;
    dashboard_.accountReady = account_->isSignedIn();
    dashboard_.signInProblem = account_->signInFailed() ? account_->message() : std::string();

    if (!listening()) {
        dashboard_.levelMe = -90;
        dashboard_.levelOther = -90;
    }
    publish();
}

void AppController::refreshHistory() {
    const bool keep = store_->data().keepCallHistory;
    const auto now = std::chrono::system_clock::now();
    dashboard_.history = keep ? callStore_->list(50) : std::vector<CallRecord>{};
    historyListedEarly_ = keep && !callStore_->indexProgress().complete();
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
    ReminderScheduler::rescheduleDigest(dashboard_.tasks, wiring_->meetings().known(), now);
    publish();
}

void AppController::showDashboard() {
    services_.desktop->activate();
    if (services_.windows) services_.windows->showDashboard();
}

void AppController::eraseEverything() {
    callStore_->deleteAll();
    clearDictations();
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
        bool allGone = true;
        for (std::string_view account :
             {Keychain::anthropicAccount, Keychain::deviceTokenAccount, Keychain::accountEmailAccount,
              Keychain::hubspotAccount, Keychain::pipedriveAccount, Keychain::webhookURLAccount,
              Keychain::webhookSecretAccount, Keychain::calendarICSAccount, Keychain::companionTokenAccount})
            allGone = removeSecret(account) && allGone;
        storeSecret(token, Keychain::companionTokenAccount);
        if (!alive.lock()) return;
        onMain([this, allGone] {
            overlay().showBanner(allGone ? "Toutes vos données ont été effacées de " +
                                               std::string(PlatformWords::thisComputer) + "."
                                         : std::string(secretsKeptBanner),
                                 allGone ? 4 : 12);
            keychainMayHaveChanged();
            refreshDashboardState();
        });
    });
    wiring_->meetings().forgetBriefs();
    dashboard_.lastCall.reset();
    dashboard_.brief.reset();
    dashboard_.suggestions.clear();
    dashboard_.lines.clear();
    dashboard_.replyDraft.clear();
    dashboard_.replyReceived.clear();
    dashboard_.relanceDrafts.clear();
    dashboard_.selectedClientID.reset();
    dashboard_.searchResults.clear();
    dashboard_.previewMailRecord.reset();
    dashboard_.briefUserContext.clear();
    dashboard_.userName.clear();
    dashboard_.userRole.clear();
    dashboard_.userBio.clear();
    // Only what the program wrote: the transcripts folder, not the user's
    // own files that may sit beside it.
    std::error_code ignored;
    std::filesystem::remove_all(services_.session.transcriptsFolder, ignored);
    std::filesystem::remove(PromptStore::userOverrideURL(), ignored);
    {
        // Lines already queued are written first, so none lands after the cut.
        DebugLog& log = DebugLog::shared();
        log.waitUntilIdle();
        if (!log.fileURL().empty()) std::filesystem::resize_file(log.fileURL(), 0, ignored);
    }
    refreshHistory();
    dashboard_.library = library_->list();
    refreshDashboardState();
}

const DashboardActions& AppController::dashboardActions() {
    if (dashboardActions_) return *dashboardActions_;
    // Each member does nothing once the controller is gone.
    std::weak_ptr<int> alive = runtime().alive();
    auto live = [this, alive](auto body) {
        return [this, alive, body](const auto&... args) {
            if (alive.lock()) (this->*body)(args...);
        };
    };
    auto inline_ = [alive](auto body) {
        return [alive, body](const auto&... args) {
            if (alive.lock()) body(args...);
        };
    };
    DashboardActions a;
    a.today.toggleListening = live(&AppController::toggleListening);
    a.setup.saveKey = [this, alive](const std::string& key, const std::function<void(DashboardActions::KeySave)>& done) {
        if (alive.lock())
            saveKey(key, done);
        else if (done)
            done(DashboardActions::KeySave::invalid);
    };
    a.setup.saveWorkspace = inline_([this](const std::string& text) {
        const std::string workspace = trimmedField(text);
        store_->update([&](SettingsData& s) { s.anthropicWorkspaceID = workspace; });
        dashboard_.issue.reset();
        publish();
    });
    a.setup.importEnvKey = inline_([this] { importEnvKeyIfNeeded(false); });
    // The desktop has no microphone or screen prompts: asking only reads
    // the answers again.
    a.setup.requestMic = live(&AppController::refreshDashboardState);
    a.setup.requestScreen = live(&AppController::refreshDashboardState);
    a.setup.resetScreenPermission = live(&AppController::resetScreenPermission);
    a.setup.relaunch = live(&AppController::relaunchApp);
    a.window.ask = live(&AppController::askTest);
    a.window.openSettings = inline_([this] { showPreferences(std::nullopt); });
    a.window.openLog = [desktop = services_.desktop] {
        const auto& file = DebugLog::shared().fileURL();
        if (!file.empty()) desktop->openFile(file);
    };
    a.window.update = live(&AppController::menuUpdate);
    a.today.clearTranscript = inline_([this] {
        dashboard_.lines.clear();
        publish();
    });
    a.setup.chooseContextFolder = live(&AppController::chooseContextFolder);
    a.setup.signIn = inline_([this] { account_->startSignIn(); });
    a.train.openPractice = inline_([this] {
        showDashboard();
        ++dashboard_.practiceRequest;
        publish();
    });
    a.calls.selectCall = inline_([this](const Uuid& id) {
        dashboard_.lastCall = callStore_->load(id);
        dashboard_.crmStatus.clear();
        publish();
    });
    a.calls.deleteCall = inline_([this](const Uuid& id) {
        callStore_->deleteCall(id);
        if (dashboard_.lastCall && dashboard_.lastCall->id == id) dashboard_.lastCall.reset();
        refreshHistory();
    });
    a.calls.setContactEmail = inline_([this](const std::string& address) {
        if (!dashboard_.lastCall) return;
        CallRecord record = *dashboard_.lastCall;
        record.contactEmail = trimmedField(address);
        persist(record);
    });
    a.calls.sendHubSpot = inline_([this] { sendToCRM(CRMKind::hubspot); });
    a.calls.sendWebhook = inline_([this] { sendToCRM(CRMKind::webhook); });
    a.calls.sendPipedrive = inline_([this] { sendToCRM(CRMKind::pipedrive); });
    a.calls.retrySummary = inline_([this] {
        if (dashboard_.lastCall) generateSummary(CallRecord(*dashboard_.lastCall), "");
    });
    a.mails.saveToLibrary = live(&AppController::saveToLibrary);
    // A refused write leaves the list as the store has it.
    a.mails.addToLibrary = inline_([this](const std::string& question, const std::string& answer) {
        try {
            library_->add(question, answer);
        } catch (const LibraryError&) {
        }
        dashboard_.library = library_->list();
        publish();
    });
    a.mails.deleteFromLibrary = inline_([this](const Uuid& id) {
        try {
            library_->remove(id);
        } catch (const LibraryError&) {
        }
        dashboard_.library = library_->list();
        publish();
    });
    a.write.setDictationMode = inline_([this](DictationMode mode) {
        store_->update([mode](SettingsData& s) { s.dictationMode = mode; });
    });
    // The dashboard's voice buttons go to the dictation controller, when there is one.
    auto toDictation = [inline_, this](void (DictationPort::*method)()) {
        return inline_([this, method] {
            if (services_.dictation) (services_.dictation.get()->*method)();
            refreshDashboardState();
        });
    };
    a.today.startVoiceNote = toDictation(&DictationPort::startNote);
    a.today.finishVoiceNote = toDictation(&DictationPort::finishNote);
    a.today.toggleVoiceBriefContext = toDictation(&DictationPort::toggleBriefContext);
    a.window.toggleVoiceProfileBio = toDictation(&DictationPort::toggleProfileBio);
    a.write.requestAccessibility = live(&AppController::askAccessibility);
    a.today.prepareBrief = inline_([this] {
        const auto& meeting = dashboard_.briefMeeting ? dashboard_.briefMeeting : dashboard_.nextMeeting;
        if (meeting) generateBrief(UpcomingMeeting(*meeting), false);
    });
    a.today.prepareManual = inline_([this](const std::string& name, const std::string& email) {
        const std::string who = trimmedSpaces(name);
        const std::string shown = who.empty() ? email : who;
        if (shown.empty()) return;
        UpcomingMeeting meeting;
        meeting.id = "manuel-" + Uuid::random().toString();
        meeting.title = "Rendez-vous avec " + shown;
        meeting.start = std::chrono::system_clock::now() + std::chrono::seconds(600);
        meeting.attendees.push_back(Attendee{who, trimmedSpaces(email)});
        generateBrief(meeting, false);
    });
    a.setup.connectCalendar = live(&AppController::connectCalendar);
    a.today.dismissBrief = inline_([this] {
        dashboard_.brief.reset();
        dashboard_.briefMeeting.reset();
        publish();
    });
    a.calls.toggleTask = inline_([this](const Uuid& id, int index) { toggleTask(id, index); });
    a.mails.openMail = inline_([this] {
        if (dashboard_.lastCall) openFollowUp(Uuid(dashboard_.lastCall->id));
    });
    a.calls.searchHistory = live(&AppController::searchHistory);
    a.calls.askCalls = live(&AppController::askCalls);
    a.window.askAnything = live(&AppController::askAnything);
    a.window.copyText = [desktop = services_.desktop](const std::string& text) { desktop->copySensitive(text); };
    a.today.prepareMeeting = inline_([this](const std::string& id) {
        const UpcomingMeeting* found = findMeeting(wiring_->meetings().known(), id);
        if (!found) found = findMeeting(dashboard_.allMeetings, id);
        if (!found) found = findMeeting(dashboard_.agenda, id);
        if (!found) return;
        generateBrief(UpcomingMeeting(*found), false);
        dashboard_.tab = HomeTab::today;
        publish();
    });
    a.calls.generateAdvisory = live(&AppController::generateAdvisory);
    a.calls.exportAdvisory = live(&AppController::exportAdvisory);
    a.calls.draftRelance = live(&AppController::draftRelance);
    a.mails.openDraftMail = [this, alive](const std::string& to, const std::string& subject, const std::string& body) {
        return alive.lock() && openDraftMail(to, subject, body);
    };
    a.setup.openCalendarSettings = inline_([this] { showPreferences(std::string("agenda")); });
    a.mails.draftReply = inline_([this](const std::string& received, const std::string& instruction) {
        draftReply(received, instruction, false);
    });
    a.today.tryExample = live(&AppController::tryExample);
    a.calls.openFollowUp = live(&AppController::openFollowUp);
    a.mails.openReplyMail = live(&AppController::openReplyMail);
    a.mails.replyHotkey = [this, alive] {
        if (!alive.lock()) return DashboardActions::defaultReplyHotkey();
        return ui::HotKeyFormat::describe(store_->data().hotkeyReply);
    };
    a.today.toggleCallMode = inline_([this](CallMode mode) {
        store_->update([mode](SettingsData& s) { s.toggleCallMode(mode); });
        dashboard_.activeModes = store_->data().effectiveCallModes();
        overlay().applySettings();
        publish();
    });
    a.today.triggerInstantHelp = inline_([this, alive](const std::optional<std::string>& instruction) {
        dashboard_.issue.reset();
        dashboard_.testPending = true;
        publish();
        onMain([this, alive, instruction] {
            if (alive.lock() && suggestionEngine()) suggestionEngine()->triggerInstantHelp(instruction);
        });
    });
    a.window.recallLastNotification = live(&AppController::recallLastNotification);
    a.mails.markMailHandled = live(&AppController::markMailHandled);
    a.write.updateGlossary = inline_([this](const std::string& glossary) {
        store_->update([&](SettingsData& s) { s.dictationGlossary = glossary; });
        dashboard_.glossaryText = glossary;
        publish();
    });
    a.window.saveProfile = inline_([this](const std::string& name, const std::string& role, const std::string& bio) {
        store_->update([&](SettingsData& s) { s.userName = name; });
        store_->update([&](SettingsData& s) { s.userRole = role; });
        store_->update([&](SettingsData& s) { s.userBio = bio; });
        dashboard_.userName = name;
        dashboard_.userRole = role;
        dashboard_.userBio = bio;
        publish();
    });
    a.write.testPaste = live(&AppController::testPaste);
    a.write.diagnose = live(&AppController::dictationDiagnostic);
    dashboardActions_ = std::move(a);
    return *dashboardActions_;
}

void AppController::tryExample() {
    dashboard_.tab = HomeTab::today;
    generateSummary(SampleCall::record(std::chrono::system_clock::now()),
                    "Appel d'exemple pour une démonstration. ");
    publish();
}

}  // namespace orvanta
