#pragma once

// Private to the dashboard view's sources.

#include "app/UI/Dashboard/DashboardPart.hpp"

class QVBoxLayout;
class QWidget;

namespace orvanta {

// The Mails tab: pending follow-up mails, the reply to a received mail and
// the answer library.
class DashboardMailsTab final : public DashboardPart {
public:
    explicit DashboardMailsTab(DashboardScope& scope) : DashboardPart(scope) {}

    void build(QVBoxLayout* column);

private:
    QWidget* mailsPendingCard();
    QWidget* replyCard();
    QWidget* libraryPanel();
};

}  // namespace orvanta
