#pragma once

// Private to the dashboard view's sources.

#include <functional>

#include "app/UI/Dashboard/DashboardPresentation.hpp"
#include "app/UI/Dashboard/DashboardView.hpp"

namespace orvanta {

// What the parts of one dashboard window share: the model, the dictation
// status, the action record, the surroundings, the window's own state, and
// the window's rebuild. The view owns it; each part holds a reference.
struct DashboardScope {
    DashboardModel& model;
    const DictationObservable& dictation;
    const DashboardActions& actions;
    const DashboardView::Environment& env;
    DashboardViewState& state;
    // Asks for a rebuild on the next turn of the event loop.
    std::function<void()> scheduleRefresh;
    // Submits the question box's text.
    std::function<void()> send;
    // A field writes its own text: no rebuild under it.
    bool holdRefresh = false;
    // Counts rebuilds of the column: tells a panel that comes back on screen.
    int columnBuilds = 0;
};

// A part of the dashboard window (the toolbar, a tab, the sheets): it builds
// its widgets from the shared model and state, and acts through the record.
class DashboardPart {
public:
    DashboardPart(const DashboardPart&) = delete;
    DashboardPart& operator=(const DashboardPart&) = delete;

protected:
    using Clock = DashboardView::Clock;

    explicit DashboardPart(DashboardScope& scope)
        : model(scope.model),
          dictation(scope.dictation),
          actions(scope.actions),
          env(scope.env),
          state(scope.state),
          holdRefresh(scope.holdRefresh),
          scope_(scope) {}
    ~DashboardPart() = default;

    void scheduleRefresh() const { scope_.scheduleRefresh(); }
    void send() const { scope_.send(); }
    int columnBuilds() const { return scope_.columnBuilds; }

    DashboardModel& model;
    const DictationObservable& dictation;
    const DashboardActions& actions;
    const DashboardView::Environment& env;
    DashboardViewState& state;
    bool& holdRefresh;

private:
    DashboardScope& scope_;
};

}  // namespace orvanta
