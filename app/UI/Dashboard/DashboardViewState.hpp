#pragma once

#include <chrono>
#include <string>

#include "app/UI/Dashboard/DashboardModel.hpp"
#include "app/UI/Published.hpp"

namespace orvanta {

// What the dashboard shows of the dictation controller: its phase, who the
// running recording is meant for and whether anything was ever dictated. The
// controller mirrors its dictation controller into one of these; the window
// only reads it.
struct DictationStatus {
    enum class State { idle, recording, processing };
    State state = State::idle;
    bool noteTarget = false;        // the recording is a voice report
    bool profileBioTarget = false;  // the recording goes to the profile's background
    bool hasEntries = false;        // at least one dictation was saved
    bool operator==(const DictationStatus&) const = default;
};
using DictationObservable = ui::Published<DictationStatus>;

// The transient state of one dashboard window: text being typed, open
// disclosures and sheets, the calendar's position. A new window starts from
// these values; nothing here outlives it. Each field announces its changes
// like the model's. Main thread only.
struct DashboardViewState {
    using Clock = std::chrono::system_clock;

    // `now` is the day the calendar starts on.
    explicit DashboardViewState(Clock::time_point now = Clock::now()) : selectedCalendarDate(now) {}
    DashboardViewState(const DashboardViewState&) = delete;
    DashboardViewState& operator=(const DashboardViewState&) = delete;

    template <class T>
    using Field = ui::Published<T>;

    Field<std::string> key;
    Field<std::string> question;
    Field<std::string> keyMessage;
    Field<bool> keySaving{false};  // a key sent to the keychain, its answer awaited
    Field<std::string> workspace;
    Field<bool> showTranscript{false};
    Field<bool> showWorkspace{false};
    Field<bool> showNotes{false};
    Field<std::string> contactEmail;
    Field<bool> askFocused{false};
    Field<bool> showManualBrief{false};
    Field<bool> askReady{false};
    Field<std::string> replyInstruction;
    Field<bool> showAllTasks{false};
    Field<bool> showFeatures{false};
    Field<bool> showShortcuts{false};
    Field<bool> showPermissions{false};
    Field<std::string> libQuestion;
    Field<std::string> libAnswer;
    Field<std::string> manualName;
    Field<std::string> manualEmail;
    Field<std::string> historyQuery;
    Field<CalendarViewScope> calendarScope{CalendarViewScope::week};
    Field<Clock::time_point> selectedCalendarDate;
    Field<int> calendarPageOffset{0};
    Field<std::string> newVocabWritten;
    Field<std::string> newVocabHeard;
    Field<bool> showRawGlossary{false};
    Field<std::string> vocabFeedback;
    Field<bool> showProfile{false};
    Field<std::string> profileName;
    Field<std::string> profileRole;
    Field<std::string> profileBio;
    Field<std::string> previewRecipient;
    Field<std::string> previewSubject;
    Field<std::string> previewBody;
    Field<std::string> mailCopyBanner;
};

}  // namespace orvanta
