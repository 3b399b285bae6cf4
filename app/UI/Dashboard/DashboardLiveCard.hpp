#pragma once

// Private to the dashboard view's sources.

#include "app/UI/Dashboard/DashboardPart.hpp"

class QVBoxLayout;
class QWidget;

namespace orvanta {

class DashboardCallPieces;

// The Today tab's call modes with their quick actions, and its live card in
// one of four states: the call being listened to, the coming meeting with its
// brief, the call just finished, or nothing yet (a manual preparation).
class DashboardLiveCard final : public DashboardPart {
public:
    DashboardLiveCard(DashboardScope& scope, DashboardCallPieces& pieces) : DashboardPart(scope), pieces_(pieces) {}

    QWidget* callModesBar();
    QWidget* nowCard(Clock::time_point now);

private:
    QWidget* quickActionsBar();
    void listeningContent(QVBoxLayout* out);
    QWidget* transcriptLines();
    void meetingContent(QVBoxLayout* out, Clock::time_point now);
    void afterCallContent(QVBoxLayout* out);
    void emptyContent(QVBoxLayout* out);
    QWidget* startStopButton();

    DashboardCallPieces& pieces_;
};

}  // namespace orvanta
