#pragma once

// Private to the dashboard view's sources.

#include "app/UI/Dashboard/DashboardGlossaryCard.hpp"
#include "app/UI/Dashboard/DashboardPart.hpp"

class QVBoxLayout;

namespace orvanta {

// The Write tab: the dictation card the surroundings make, and the glossary.
class DashboardWriteTab final : public DashboardPart {
public:
    explicit DashboardWriteTab(DashboardScope& scope) : DashboardPart(scope), glossary_(scope) {}

    void build(QVBoxLayout* column);

private:
    DashboardGlossaryCard glossary_;
};

}  // namespace orvanta
