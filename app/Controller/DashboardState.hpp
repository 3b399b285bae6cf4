#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/Transcription/SpeechEngine.hpp"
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

namespace orvanta {

enum class KeyStatus { missing, saved, envAvailable };
enum class HomeTab { today, calls, write, mails, train };

// One line of the live transcript.
struct TranscriptLine {
    Uuid id;
    Speaker speaker = Speaker::me;
    std::string text;
    bool isFinal = false;
    bool operator==(const TranscriptLine&) const = default;
};

// What the dashboard shows, written by the controller on the main thread and
// read by the dashboard window; `changed` fires after each batch of writes.
struct DashboardState {
    // Engine, listening and call.
    EngineLoadState engineState = EngineIdle{};
    std::string engineName;
    std::string engineNote;
    bool listening = false;
    bool pendingStart = false;
    bool inCall = false;
    std::string callLabel = "aucun appel";
    std::string displayLabel;
    // Readiness.
    KeyStatus keyStatus = KeyStatus::missing;
    bool backendIsOllama = false;
    bool micOK = false;
    bool screenOK = false;
    bool accessibilityOK = false;
    bool hubspotReady = false;
    bool webhookReady = false;
    bool pipedriveReady = false;
    bool calendarOK = false;
    // Live call.
    std::vector<TranscriptLine> lines;
    std::vector<Suggestion> suggestions;
    std::optional<std::string> issue;
    bool testPending = false;
    float levelMe = -90;
    float levelOther = -90;
    // Labels.
    std::string costText;
    std::string contextFolder;
    std::string mailClientLabel = "Mail";
    std::string listenHotkey;
    std::string dictationHotkey;
    std::string glossaryText;
    DictationMode dictationMode = DictationMode::clean;
    bool isRecordingBriefContext = false;
    std::vector<CallMode> activeModes;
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
    std::string updateVersion;
    std::string updateDownloadURL;
    std::vector<std::string> updateNotes;

    // A transcript segment: a final or partial line replaces the line of the
    // same id, else joins the end.
    void apply(const TranscriptSegment& segment);
    // A suggestion event: an update replaces or adds (newest first), a
    // retract removes; an update also ends a pending instant-help request.
    void apply(const SuggestionEvent& event);

    platform::Signal<> changed;

    DashboardState() = default;
    DashboardState(const DashboardState&) = delete;
    DashboardState& operator=(const DashboardState&) = delete;
};

}  // namespace orvanta
