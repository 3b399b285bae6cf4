#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/Transcription/SpeechEngine.hpp"
#include "app/UI/Dashboard/DashboardModel.hpp"
#include "app/UI/Dashboard/DashboardViewState.hpp"
#include "app/UI/HotKeyFormat.hpp"
#include "core/AnswerLibrary.hpp"
#include "core/Models.hpp"
#include "core/PostCall/Brief.hpp"
#include "core/PostCall/CallRecord.hpp"
#include "core/PostCall/CallSearch.hpp"
#include "core/PostCall/ClientBook.hpp"
#include "core/PostCall/FollowUp.hpp"
#include "core/Settings/CallMode.hpp"
#include "core/Settings/DictationMode.hpp"
#include "platform/Concurrency/Signal.hpp"
#include "core/PlatformWords.hpp"

namespace orvanta {

// What the dashboard shows, written by the controller on the main thread and
// read by the dashboard window; `changed` fires after each batch of writes.
struct DashboardState {
    // Engine, listening and call.
    EngineLoadState engineState = EngineIdle{};
    std::string engineName = "Parakeet";
    std::string engineNote;
    std::string engineModel;  // the model that serves, once the engine is ready
    bool listening = false;
    bool pendingStart = false;
    bool inCall = false;
    std::string callLabel = "aucun appel";
    std::string displayLabel;
    // Readiness.
    KeyStatus keyStatus = KeyStatus::checking;
    bool backendIsOllama = false;
    bool micOK = false;
    bool screenOK = false;
    bool accessibilityOK = false;
    std::string accessHelp;  // what the last check of display and sound found
    bool hubspotReady = false;
    bool webhookReady = false;
    bool pipedriveReady = false;
    bool calendarOK = false;
    bool accountReady = false;  // signed in to an account that provides the assistant
    std::string signInProblem;  // the account's message while its sign-in has failed
    // Live call.
    std::vector<TranscriptLine> lines;
    std::vector<Suggestion> suggestions;
    std::optional<std::string> issue;
    std::optional<std::string> goodNews;  // shown briefly, as good news
    bool testPending = false;
    float levelMe = -90;
    float levelOther = -90;
    // Labels.
    std::string costText;
    std::string contextFolder;
    std::string mailClientLabel{PlatformWords::mailApp};
    std::string listenHotkey = ui::HotKeyFormat::describeDefault(&SettingsData::hotkeyToggleListening);
    std::string dictationHotkey = ui::HotKeyFormat::describeDefault(&SettingsData::hotkeyDictation);
    std::string glossaryText;
    DictationMode dictationMode = DictationMode::clean;
    bool isRecordingBriefContext = false;
    DictationStatus dictation;  // the dictation controller's, mirrored
    std::vector<CallMode> activeModes{CallMode::sales};
    bool mailChosen = false;
    bool professionConseil = false;
    std::string userName;
    std::string userRole;
    std::string userBio;
    std::string notes;
    int practiceRequest = 0;
    HomeTab tab = HomeTab::today;
    // After the call and history.
    std::optional<CallRecord> lastCall;
    std::string crmStatus;
    std::vector<CallRecord> history;
    HistoryIndexing historyIndexing;
    std::vector<CallRecord> pendingMails;
    std::vector<ClientCard> clients;
    std::optional<std::string> selectedClientID;
    std::vector<BoardItem> tasks;
    std::optional<std::string> weekLine;
    std::vector<AnswerItem> library;
    std::vector<SearchHit> searchResults;
    std::optional<CallRecord> previewMailRecord;
    // Meetings and briefs.
    std::optional<UpcomingMeeting> nextMeeting;
    std::optional<UpcomingMeeting> briefMeeting;
    std::optional<MeetingBrief> brief;
    std::vector<UpcomingMeeting> agenda;
    std::vector<UpcomingMeeting> allMeetings;
    std::string briefUserContext;
    // Busy flags.
    bool summaryBusy = false;
    bool briefBusy = false;
    bool advisoryBusy = false;
    bool relanceBusy = false;
    bool replyBusy = false;
    std::map<std::string, std::string> relanceDrafts;
    std::string replyDraft;
    std::string replyReceived;
    // Updates.
    bool updateAvailable = false;
    bool updateReady = false;
    bool updateIsLocal = false;
    bool updateMandatory = false;
    bool blockingUpdateAvailable = false;
    std::string updateVersion = "1.0.0";
    std::string updateDownloadURL{DashboardModel::defaultDownloadURL};
    std::vector<std::string> updateNotes;

    // The window's merges (DashboardModel::apply): the same caps, the same
    // removal of an utterance whose text went empty.
    void apply(const TranscriptSegment& segment);
    void apply(const SuggestionEvent& event);

    platform::Signal<> changed;

    DashboardState() = default;
    DashboardState(const DashboardState&) = delete;
    DashboardState& operator=(const DashboardState&) = delete;
};

// Keeps a dashboard window's observable model equal to the controller's
// state: every `changed` of the state copies the fields that differ into the
// model (an unchanged field is not announced again), and what the window
// writes into the fields it owns (the tab, the open mail preview, the
// selected client, the cleared suggestions, the typed brief context, glossary
// and received mail) is copied back, so the controller's next publication
// keeps it. The dictation status goes, when given, into the window's own
// observable. All live on the main thread; the link must end before them.
class DashboardModelLink {
public:
    DashboardModelLink(DashboardState& state, DashboardModel& model, DictationObservable* dictation = nullptr);
    ~DashboardModelLink();
    DashboardModelLink(const DashboardModelLink&) = delete;
    DashboardModelLink& operator=(const DashboardModelLink&) = delete;

    // Copies the state into the model now.
    void push();

private:
    DashboardState& state_;
    DashboardModel& model_;
    DictationObservable* dictation_;
    bool pushing_ = false;
    std::vector<platform::Connection> connections_;
};

}  // namespace orvanta
