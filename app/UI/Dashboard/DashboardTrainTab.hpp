#pragma once

// Private to the dashboard view's sources.

#include <memory>

#include "app/UI/Dashboard/DashboardPart.hpp"
#include "app/UI/PracticeCard.hpp"

class QVBoxLayout;

namespace orvanta {

// The Train tab ("Simulateur"): a way back and the role-play's card.
class DashboardTrainTab final : public DashboardPart {
public:
    explicit DashboardTrainTab(DashboardScope& scope) : DashboardPart(scope) {}

    void build(QVBoxLayout* column);

private:
    // One card for the window's life: it keeps following its model while
    // another tab shows, and each rebuild of the column borrows its widget.
    std::unique_ptr<ui::PracticeCard> practiceCard_;
};

}  // namespace orvanta
