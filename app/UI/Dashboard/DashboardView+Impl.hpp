#pragma once

// Private to the dashboard view's sources.

#include <memory>
#include <optional>
#include <vector>

#include "app/UI/Dashboard/DashboardCallPieces.hpp"
#include "app/UI/Dashboard/DashboardCallsTab.hpp"
#include "app/UI/Dashboard/DashboardMailsTab.hpp"
#include "app/UI/Dashboard/DashboardPart.hpp"
#include "app/UI/Dashboard/DashboardSheets.hpp"
#include "app/UI/Dashboard/DashboardTodayTab.hpp"
#include "app/UI/Dashboard/DashboardToolbar.hpp"
#include "app/UI/Dashboard/DashboardTrainTab.hpp"
#include "app/UI/Dashboard/DashboardWriteTab.hpp"

class QScrollArea;
class QStackedLayout;
class QVBoxLayout;
class QWidget;

namespace orvanta {

// The window's frame: the pages (normal or blocking update), the update
// banner, the scrolling column, and the rebuild that fills them from the
// parts: the toolbar, the sheets and one part per tab.
struct DashboardView::Impl {
    Impl(DashboardModel& model, const DictationObservable& dictation, DashboardActions actions, Environment environment);
    ~Impl();

    DashboardModel& model;
    const DictationObservable& dictation;
    DashboardActions actions;
    Environment env;
    DashboardViewState state;
    DashboardScope scope;

    // The window's least width when its toolbar fits in it.
    static constexpr int minimumWidth = 680;

    std::unique_ptr<QWidget> root;
    QStackedLayout* pages = nullptr;
    QWidget* blockingPage = nullptr;
    QWidget* normalPage = nullptr;
    QVBoxLayout* bannerHolder = nullptr;
    QScrollArea* scroll = nullptr;
    std::optional<HomeTab> columnTab;  // the tab the column was last built for
    QVBoxLayout* columnLayout = nullptr;

    DashboardToolbar toolbar;
    std::unique_ptr<DashboardSheets> sheets;
    DashboardCallPieces callPieces;
    DashboardTodayTab todayTab;
    DashboardCallsTab callsTab;
    DashboardWriteTab writeTab;
    DashboardMailsTab mailsTab;
    DashboardTrainTab trainTab;

    std::vector<platform::Connection> connections;
    bool refreshPending = false;
    bool firstShown = false;
    int seenPracticeRequest = 0;

    void scheduleRefresh();
    void refresh();
    void buildShell();
    void refreshBanner();
    void refreshBlockingPage();
    void refreshColumn();
    void showRebuilt(QWidget* page);
    QWidget* updateBanner();
    QWidget* blockingView();
};

}  // namespace orvanta
