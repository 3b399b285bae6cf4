#pragma once

// Private to the dashboard view's sources.

#include <functional>
#include <string>
#include <vector>

#include "app/UI/Dashboard/DashboardKeyEditor.hpp"
#include "app/UI/Dashboard/DashboardPart.hpp"

class QVBoxLayout;
class QWidget;

namespace orvanta {

class DashboardCallPieces;
struct BoardItem;
struct UpcomingMeeting;

// The Today tab: the example questions, the onboarding cards or the call
// modes and the live card, the calendar, pending mails, tasks, recent calls.
class DashboardTodayTab final : public DashboardPart {
public:
    DashboardTodayTab(DashboardScope& scope, DashboardCallPieces& pieces);

    void build(QVBoxLayout* column, Clock::time_point now);

private:
    QWidget* examplesRow();
    QWidget* sectionHeader(const std::string& title, const std::string* trailing, std::function<void()> action);
    // Onboarding.
    QWidget* welcomeCard();
    QWidget* connectCard();
    QWidget* checkingCard();
    QWidget* gettingStartedCard();
    QWidget* permissionsPanel();
    // The call modes and the live card.
    QWidget* callModesBar();
    QWidget* quickActionsBar();
    QWidget* nowCard(Clock::time_point now);
    void listeningContent(QVBoxLayout* out);
    QWidget* transcriptLines();
    void meetingContent(QVBoxLayout* out, Clock::time_point now);
    void afterCallContent(QVBoxLayout* out);
    void emptyContent(QVBoxLayout* out);
    QWidget* startStopButton();
    QWidget* noteRecordingRow();
    // The agenda, tasks, mails and recent calls.
    QWidget* calendarCard(Clock::time_point now);
    QWidget* calendarDayCell(Clock::time_point day, const std::string* letter, bool compact,
                             const std::vector<UpcomingMeeting>& meetings, Clock::time_point now);
    QWidget* agendaRow(const UpcomingMeeting& meeting);
    QWidget* dueRow(const BoardItem& item);
    QWidget* tasksSection(Clock::time_point now);
    QWidget* pendingMailsSection();
    QWidget* recentsSection();
    QWidget* todayFooter();

    DashboardCallPieces& pieces_;
    DashboardKeyEditor keyEditor_;
};

}  // namespace orvanta
