#pragma once

// Private to the dashboard view's sources.

#include <functional>
#include <string>

#include "app/UI/Dashboard/DashboardCalendarCard.hpp"
#include "app/UI/Dashboard/DashboardLiveCard.hpp"
#include "app/UI/Dashboard/DashboardOnboardingCards.hpp"
#include "app/UI/Dashboard/DashboardPart.hpp"

class QVBoxLayout;
class QWidget;

namespace orvanta {

class DashboardCallPieces;

// The Today tab: the example questions, the onboarding cards or the call
// modes and the live card, the calendar, pending mails, tasks, recent calls.
class DashboardTodayTab final : public DashboardPart {
public:
    DashboardTodayTab(DashboardScope& scope, DashboardCallPieces& pieces);

    void build(QVBoxLayout* column, Clock::time_point now);

private:
    QWidget* examplesRow();
    QWidget* sectionHeader(const std::string& title, const std::string* trailing, std::function<void()> action);
    QWidget* noteRecordingRow();
    QWidget* tasksSection(Clock::time_point now);
    QWidget* pendingMailsSection();
    QWidget* recentsSection();
    QWidget* todayFooter();

    DashboardCallPieces& pieces_;
    DashboardOnboardingCards onboarding_;
    DashboardLiveCard liveCard_;
    DashboardCalendarCard calendar_;
};

}  // namespace orvanta
