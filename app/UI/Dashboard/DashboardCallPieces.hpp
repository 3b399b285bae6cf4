#pragma once

// Private to the dashboard view's sources.

#include "app/UI/Dashboard/DashboardPart.hpp"

class QWidget;

namespace orvanta {

struct Suggestion;

// What the Today and Calls tabs both show of a call: the suggestions and the
// spoken report's button.
class DashboardCallPieces final : public DashboardPart {
public:
    explicit DashboardCallPieces(DashboardScope& scope) : DashboardPart(scope) {}

    QWidget* suggestionRow(const Suggestion& suggestion, bool primary);
    QWidget* suggestionsPanel();
    QWidget* voiceReportButton();
};

}  // namespace orvanta
