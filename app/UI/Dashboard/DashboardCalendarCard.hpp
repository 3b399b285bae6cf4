#pragma once

// Private to the dashboard view's sources.

#include <string>
#include <vector>

#include "app/UI/Dashboard/DashboardPart.hpp"

class QWidget;

namespace orvanta {

struct BoardItem;
struct UpcomingMeeting;

// The Today tab's agenda: a week or month calendar, the chosen day's meetings
// and the tasks due that day.
class DashboardCalendarCard final : public DashboardPart {
public:
    explicit DashboardCalendarCard(DashboardScope& scope) : DashboardPart(scope) {}

    QWidget* build(Clock::time_point now);

private:
    QWidget* calendarDayCell(Clock::time_point day, const std::string* letter, bool compact,
                             const std::vector<UpcomingMeeting>& meetings, Clock::time_point now);
    QWidget* agendaRow(const UpcomingMeeting& meeting);
    QWidget* dueRow(const BoardItem& item);
};

}  // namespace orvanta
