#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/UI/Dashboard/DashboardModel.hpp"
#include "app/UI/Dashboard/DashboardViewState.hpp"
#include "core/GettingStarted.hpp"
#include "platform/Foundation/Calendar.hpp"

// What the dashboard's views decide from the model, as plain functions: which
// card state, which texts, which rows. The widgets only lay these out, so the
// decisions are tested without a window. Main thread, like the model.
namespace orvanta::dashboard {

using TimePoint = std::chrono::system_clock::time_point;

// The four contents of the Today tab's live card.
enum class NowState { listening, meeting, afterCall, empty };
NowState nowState(const DashboardModel& model, TimePoint now);

// A tab's button in the toolbar's strip, which holds every tab in the order of
// `allCases<HomeTab>()`; Control and the tab's position (1 to 5) show it too.
struct TabLook {
    std::string_view symbol;
    std::string_view label;
    std::string_view title;  // tooltip and accessible name
};
TabLook tabLook(HomeTab tab);
// The count on a tab's button: the open tasks on Today, the follow-up mails
// waiting on Mails; nothing when there is none or the tab carries no count.
std::optional<std::size_t> tabBadge(HomeTab tab, const DashboardModel& model);

// The window shows only the update screen.
bool updateBlocks(const DashboardModel& model);
// The optional update's banner is shown under the toolbar.
bool showsUpdateBanner(const DashboardModel& model);

// The engine indicator of the toolbar.
enum class StatusDot { spinner, brand, danger, ok };
StatusDot statusDot(const DashboardModel& model);
std::string statusText(const DashboardModel& model);
// The status text, then " · " and the engine note when there is one.
std::string statusTooltip(const DashboardModel& model);

// The question with leading and trailing spaces and tabs removed (line
// breaks stay); nothing when that leaves it empty.
std::optional<std::string> trimmedQuestion(std::string_view question);
// Two or three example questions, the meeting one first when a meeting is known.
std::vector<std::string> askExamples(const DashboardModel& model);

// The modes shown when none is selected: sales alone.
std::vector<CallMode> displayedModes(const std::vector<CallMode>& active);
// Short labels of the displayed modes joined with " + ".
std::string modesMenuLabel(const std::vector<CallMode>& active);
// "À L'ÉCOUTE · " and the active modes' short labels joined and upper-cased.
std::string listeningCaption(const std::vector<CallMode>& active);

// The names (or, without a name, the e-mails) of the first `limit` attendees
// that have either, joined with ", ".
std::string attendeeLine(const std::vector<Attendee>& attendees, std::size_t limit);
// Minutes of a call for the cards: rounded, halves away from zero, at least 1
// (a duration that is not a finite number counts as none).
long callMinutes(double durationSeconds);

// The last `count` transcript lines, oldest first.
std::vector<TranscriptLine> lastLines(const std::vector<TranscriptLine>& lines, std::size_t count);

// The badge of a suggestion: its text, icon and whether it is drawn in amber.
struct KindBadge {
    std::string text;
    std::string icon;
    bool amber = false;
};
KindBadge kindBadge(SuggestionKind kind);
// The save button is offered for a finished answer or insight only.
bool offersSave(const Suggestion& suggestion);

// The window's own shortcuts as the keyboard names them: the question box
// ("Ctrl+K") and the tabs ("Ctrl+1 à 4").
std::string askShortcut();
std::string tabShortcuts();

// Text helpers with full Unicode case mapping.
std::string upperCased(std::string_view text);
// Every word's first letter upper case, the rest lower case.
std::string capitalisedWords(std::string_view text);
// The user's locale for clock times ("fr_FR" when the environment names none).
std::string userLocale();
// A clock time in the user's locale ("14:30").
std::string shortTime(TimePoint date, const platform::Calendar& calendar);

// Title of the empty live card.
std::string emptyCardTitle(const DashboardModel& model);
// The "APPEL TERMINÉ · N MIN" caption.
std::string afterCallCaption(const CallRecord& record);
// First three summary points joined with "  ·  ".
std::string summaryLine(const CallSummary& summary);

// The call button can be pressed: the engine is ready, a start is pending or
// a call is being listened to.
bool startStopEnabled(const DashboardModel& model);

// Calendar card.
inline constexpr std::string_view dayLetters[7] = {"L", "M", "M", "J", "V", "S", "D"};
// Seven days from Monday (week) or 28 days from the Monday on or before the
// first of the month shown (month), each at the start of its day.
std::vector<TimePoint> calendarDays(CalendarViewScope scope, int pageOffset, TimePoint now,
                                    const platform::Calendar& calendar);
std::string calendarMonthLabel(const std::vector<TimePoint>& days, CalendarViewScope scope, TimePoint now,
                               const platform::Calendar& calendar);
std::string selectedDayTitle(TimePoint date, TimePoint now, const platform::Calendar& calendar);
bool sameDay(TimePoint a, TimePoint b, const platform::Calendar& calendar);
// Every known meeting once (allMeetings, then agenda, then the next meeting),
// in start order; of equal ids the first source wins.
std::vector<UpcomingMeeting> allKnownMeetings(const DashboardModel& model);
std::vector<UpcomingMeeting> meetingsOn(const std::vector<UpcomingMeeting>& meetings, TimePoint day,
                                        const platform::Calendar& calendar);
std::vector<BoardItem> tasksOn(const std::vector<BoardItem>& tasks, TimePoint day, const platform::Calendar& calendar);

// Tasks section.
constexpr std::size_t tasksCollapsed = 5;
constexpr std::size_t tasksExpanded = 30;
constexpr std::size_t tasksLinkThreshold = 6;
// The first client card holding the item's call.
const ClientCard* clientOf(const BoardItem& item, const std::vector<ClientCard>& clients);
// "Relancer" is offered for an item of a known client that is overdue or due today.
bool offersRelance(const BoardItem& item, const ClientCard* client, TimePoint now, const platform::Calendar& calendar);

// Pending mails and recent calls.
std::string pendingMailTitle(const CallRecord& record);
std::string pendingMailDetail(const CallRecord& record, const platform::Calendar& calendar);
std::string recentCallMeta(const CallRecord& record, const platform::Calendar& calendar);
// A date in the user's locale's abbreviated style, without the time.
std::string abbreviatedDate(TimePoint date, const platform::Calendar& calendar);

// Mail preview sheet: the fields as the sheet opens for a record.
struct MailDraft {
    std::string recipient, subject, body;
    bool operator==(const MailDraft&) const = default;
};
MailDraft initialMailDraft(const CallRecord& record);
// "Objet : <subject>\n\n<body>", or the body alone when the subject is empty.
std::string fullMailText(const std::string& subject, const std::string& body);

// Getting started: the four steps from the model, and whether the card shows.
std::vector<GettingStartedStep> gettingStartedSteps(const DashboardModel& model, const DictationStatus& dictation);
bool gettingStartedVisible(const DashboardModel& model, const DictationStatus& dictation);

// The voice-report row: shown at all, and in its listening form.
bool showsNoteRow(const DictationStatus& dictation);
bool noteRowListening(const DictationStatus& dictation);

// The installed version as the update screen shows it: "1.4.2 (build 57)".
std::string installedVersionText();
// The host name of an address, for "Télécharger sur …"; empty when it has none.
std::string downloadHost(const std::string& url);

}  // namespace orvanta::dashboard
