#pragma once

// Private to the dashboard view's sources.

#include <optional>
#include <string>

#include "app/UI/Dashboard/DashboardPart.hpp"

class QVBoxLayout;
class QWidget;

namespace orvanta {

class DashboardCallPieces;
struct CallRecord;
struct ClientCard;

// The Calls tab: the client book and a client's card, or the call history
// and the post-call panel with its CRM row and advisory section.
class DashboardCallsTab final : public DashboardPart {
public:
    DashboardCallsTab(DashboardScope& scope, DashboardCallPieces& pieces) : DashboardPart(scope), pieces_(pieces) {}

    void build(QVBoxLayout* column);

private:
    QWidget* clientsView();
    QWidget* clientCardView(const ClientCard& card);
    QWidget* historyPanel();
    QWidget* postCallPanel();
    QWidget* crmRow(const CallRecord& record);
    QWidget* advisorySection(const CallRecord& record);

    DashboardCallPieces& pieces_;
    // The column build each panel last showed in, and what it last showed.
    int historyBuild_ = -1;
    std::optional<std::string> searchedQuery_;
    bool searchedWhileIndexing_ = false;  // its hits came from part of the history
    int postCallBuild_ = -1;
    std::optional<platform::Uuid> postCallShownID_;
};

}  // namespace orvanta
