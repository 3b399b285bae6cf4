#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/Transcription/SpeechEngine.hpp"
#include "app/UI/HotKeyFormat.hpp"
#include "app/UI/Published.hpp"
#include "core/AnswerLibrary.hpp"
#include "core/Models.hpp"
#include "core/PostCall/Brief.hpp"
#include "core/PostCall/CallRecord.hpp"
#include "core/PostCall/CallSearch.hpp"
#include "core/PostCall/ClientBook.hpp"
#include "core/PostCall/FollowUp.hpp"
#include "core/Settings/CallMode.hpp"
#include "core/Settings/DictationMode.hpp"
#include "core/Settings/RawEnum.hpp"
#include "platform/Concurrency/Signal.hpp"
#include "core/PlatformWords.hpp"

namespace orvanta::platform {
class Preferences;
}

namespace orvanta {

// The dashboard tab shown. Raw values are what ORVA_UI_TAB names.
enum class HomeTab { today, calls, write, mails, train };
std::string_view toRaw(HomeTab) noexcept;  // "today", "calls", "write", "mails", "train"
template <> std::optional<HomeTab> fromRaw<HomeTab>(std::string_view);
template <> std::span<const HomeTab> allCases<HomeTab>();

// Week strip or four-week grid of the calendar card; the raw value is the chip's label.
enum class CalendarViewScope { week, month };
std::string_view toRaw(CalendarViewScope) noexcept;  // "Semaine", "Mois"
template <> std::optional<CalendarViewScope> fromRaw<CalendarViewScope>(std::string_view);
template <> std::span<const CalendarViewScope> allCases<CalendarViewScope>();

// Where the cloud API key stands.
enum class KeyStatus {
    checking,      // not known yet: the keychain has not answered (it may wait for its password)
    missing,       // no key anywhere
    saved,         // a key is in the keychain
    envAvailable,  // none stored, but the project's environment file has one to import
};

// One line of the live transcript: one utterance, rewritten while it is recognised.
struct TranscriptLine {
    platform::Uuid id;  // the id of the segments of that utterance
    Speaker speaker = Speaker::me;
    std::string text;
    bool isFinal = false;
    bool untranscribed = false;  // the notice of speech not transcribed
    bool operator==(const TranscriptLine&) const = default;
};

// How far the call history's search index is: the calls indexed of all the
// calls in the history folder. Complete once `indexed` reaches `total`.
struct HistoryIndexing {
    std::size_t indexed = 0;
    std::size_t total = 0;
    bool operator==(const HistoryIndexing&) const = default;
};

// The one observable state of the dashboard window. The controller creates it
// once, writes it on the main thread and feeds it every transcript segment and
// suggestion event; views read it and write only the few fields documented as
// theirs. Every assignment of a field is announced by that field's `changed`
// signal (an assignment of an equal value too). Main thread only.
class DashboardModel {
public:
    static constexpr std::size_t maxLines = 60;
    static constexpr std::size_t maxSuggestions = 12;
    // Where "download by hand" points until a version check gives an address.
    static constexpr std::string_view defaultDownloadURL = "https://orvanta.app/telecharger";

    // Reads what the initial values depend on: ORVA_UI_TAB, the preferences
    // "orva.welcomeSeen" and "orva.gettingStartedHidden", and, in a developer
    // build, ORVA_KEYCHAIN_SERVICE.
    DashboardModel();
    // The same from a given store and environment (tests). `env` gives a
    // variable's value, nothing when it is unset; developer-only variables are
    // asked only in a developer build.
    using Environment = std::function<std::optional<std::string>(std::string_view)>;
    DashboardModel(const platform::Preferences& preferences, Environment env);
    DashboardModel(const DashboardModel&) = delete;
    DashboardModel& operator=(const DashboardModel&) = delete;

    template <class T>
    using Field = ui::Published<T>;

    Field<EngineLoadState> engineState{EngineIdle{}};
    Field<std::string> engineName{"Parakeet"};
    Field<bool> listening{false};
    Field<bool> pendingStart{false};
    Field<bool> inCall{false};
    Field<std::string> callLabel;
    Field<KeyStatus> keyStatus{KeyStatus::checking};
    Field<bool> backendIsOllama{false};
    Field<bool> micOK{false};
    Field<bool> screenOK{false};
    Field<std::string> accessHelp;  // the permissions panel's explanation, after a check
    Field<std::vector<TranscriptLine>> lines;     // oldest first, at most 60
    Field<std::vector<Suggestion>> suggestions;   // newest first, at most 12
    Field<std::optional<std::string>> issue;
    Field<std::optional<std::string>> goodNews;
    Field<std::string> costText;
    Field<float> levelMe{-90.0F};
    Field<float> levelOther{-90.0F};
    Field<bool> testPending{false};
    Field<std::string> displayLabel;
    Field<bool> updateAvailable{false};
    Field<bool> updateReady{false};
    Field<bool> updateIsLocal{false};
    Field<bool> updateDismissed{false};
    // Whether an available update must be installed before use. It starts
    // false: only a version check that flags its update as mandatory sets it,
    // so an ordinary update never locks the user out.
    Field<bool> updateMandatory{false};
    Field<bool> blockingUpdateAvailable{false};
    Field<std::string> updateVersion{"1.0.0"};
    Field<std::string> updateDownloadURL{std::string(defaultDownloadURL)};
    Field<std::vector<std::string>> updateNotes;
    Field<std::string> engineNote;
    Field<std::string> engineModel;  // "Whisper tiny.en" once the engine serves
    Field<std::string> notes;
    Field<std::string> contextFolder;
    Field<std::optional<CallRecord>> lastCall;
    Field<bool> summaryBusy{false};
    Field<std::vector<CallRecord>> history;  // newest first
    Field<HistoryIndexing> historyIndexing;
    Field<std::string> crmStatus;
    Field<bool> hubspotReady{false};
    Field<std::vector<BoardItem>> tasks;
    Field<std::vector<AnswerItem>> library;
    Field<DictationMode> dictationMode{DictationMode::clean};
    Field<std::string> dictationHotkey{ui::HotKeyFormat::describeDefault(&SettingsData::hotkeyDictation)};
    Field<bool> accessibilityOK{false};
    Field<int> practiceRequest{0};
    Field<HomeTab> tab{HomeTab::today};
    Field<std::optional<UpcomingMeeting>> nextMeeting;
    Field<std::optional<MeetingBrief>> brief;
    Field<std::optional<UpcomingMeeting>> briefMeeting;
    Field<bool> briefBusy{false};
    Field<bool> calendarOK{false};
    Field<std::vector<SearchHit>> searchResults;
    Field<bool> webhookReady{false};
    Field<bool> pipedriveReady{false};
    Field<std::vector<CallRecord>> pendingMails;
    Field<std::vector<ClientCard>> clients;
    Field<std::vector<UpcomingMeeting>> agenda;       // today and tomorrow, in start order
    Field<std::vector<UpcomingMeeting>> allMeetings;  // in start order
    Field<std::vector<CallMode>> activeModes{std::vector<CallMode>{CallMode::sales}};
    Field<std::string> briefUserContext;
    Field<bool> isRecordingBriefContext{false};
    Field<std::optional<CallRecord>> previewMailRecord;  // present: the mail preview sheet is open
    Field<std::string> glossaryText;
    Field<std::string> userName;
    Field<std::string> userRole;
    Field<std::string> userBio;
    Field<std::string> mailClientLabel{std::string(PlatformWords::mailApp)};
    Field<bool> gettingStartedHidden{false};
    Field<bool> dictatedOnce{false};
    Field<bool> mailChosen{false};
    Field<bool> professionConseil{false};
    Field<bool> advisoryBusy{false};
    Field<bool> relanceBusy{false};
    Field<std::map<std::string, std::string>> relanceDrafts;
    Field<std::optional<std::string>> selectedClientID;
    Field<bool> callsByClient{true};
    Field<bool> welcomeSeen{false};
    Field<std::string> listenHotkey{ui::HotKeyFormat::describeDefault(&SettingsData::hotkeyToggleListening)};
    Field<std::optional<std::string>> weekLine;
    Field<std::string> replyDraft;
    Field<bool> replyBusy{false};
    Field<std::string> replyReceived;
    // The user is signed in to an account that provides the assistant; the
    // controller sets it once the sign-in completes.
    Field<bool> accountReady{false};
    // Why the last sign-in started from the dashboard could not go on; empty
    // while none failed.
    Field<std::string> signInProblem;

    // The assistant has a language model it can use: a signed-in account, a
    // stored key or the local server. A key only found in the environment
    // file does not count until it is imported.
    bool accountOK() const noexcept;

    // Merges one partial or final segment into `lines`: an empty text removes
    // its utterance's line; otherwise the line with the same id is rewritten in
    // place or a new line is appended, the oldest lines going past 60.
    void apply(const TranscriptSegment& segment);
    // Merges one suggestion event into `suggestions`: a retract removes; an
    // update clears `testPending`, replaces the suggestion with the same id in
    // place or puts it in front, dropping the oldest past 12.
    void apply(const SuggestionEvent& event);
    // The same two merges over plain lists, for holders of a copy of the
    // dashboard's state. The second answers whether the event was an update.
    static void merge(std::vector<TranscriptLine>& lines, const TranscriptSegment& segment);
    static bool merge(std::vector<Suggestion>& suggestions, const SuggestionEvent& event);

    // Calls `onChange` after any field changes; the connections keep it
    // connected. Views use it to refresh once for a burst of changes.
    [[nodiscard]] std::vector<platform::Connection> observe(std::function<void()> onChange) const;

private:
    void readInitialValues(const platform::Preferences& preferences, const Environment& env);
};

}  // namespace orvanta
