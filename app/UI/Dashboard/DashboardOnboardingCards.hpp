#pragma once

// Private to the dashboard view's sources.

#include "app/UI/Dashboard/DashboardKeyEditor.hpp"
#include "app/UI/Dashboard/DashboardPart.hpp"

class QWidget;

namespace orvanta {

// The Today tab's cards before the program is ready: the welcome, the wait
// for the keychain, the connection (with the expert's key editor), and the
// first steps with the permissions.
class DashboardOnboardingCards final : public DashboardPart {
public:
    explicit DashboardOnboardingCards(DashboardScope& scope) : DashboardPart(scope), keyEditor_(scope) {}

    QWidget* welcomeCard();
    QWidget* checkingCard();
    QWidget* connectCard();
    QWidget* gettingStartedCard();

private:
    QWidget* permissionsPanel();

    DashboardKeyEditor keyEditor_;
};

}  // namespace orvanta
