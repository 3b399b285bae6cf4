#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/UI/Dashboard/DashboardActions.hpp"
#include "app/UI/Dashboard/DashboardModel.hpp"
#include "app/UI/Dashboard/DashboardViewState.hpp"
#include "platform/Foundation/Calendar.hpp"

class QWidget;

namespace orvanta {

namespace ui {
class PracticeModel;
}

// The dashboard window's content: the toolbar, the update banner or the
// blocking update screen, and the scrolling column with the current tab. It
// renders from the model, the dictation status and its own view state, and
// sends everything the user asks for through the action record (or, for the
// few fields the views own, writes the model). Main thread only.
class DashboardView {
public:
    using Clock = std::chrono::system_clock;

    // What the view needs from its surroundings; tests give a fixed clock.
    struct Environment {
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        platform::Calendar calendar = platform::Calendar::current();
        // Opens an address in the desktop's handler (the support mail link).
        std::function<void(const std::string& url)> openUrl;
        // How long after the window first shows the example questions may appear.
        std::chrono::milliseconds askReadyDelay{1200};
        // Where "orva.welcomeSeen" is remembered and "orva.expert" read; null
        // for the user's own preferences.
        platform::Preferences* preferences = nullptr;
        // The clipboard's text, nothing when it holds none; unset: the desktop's clipboard.
        std::function<std::optional<std::string>()> clipboardText;
        // The role-play of the Train tab, asked for when the tab first shows (the
        // model starts a speech synthesiser); none, or a null answer, leaves the
        // tab with its header only.
        std::function<ui::PracticeModel*()> practice;
        // Makes the Write tab's dictation card from the model and the actions;
        // none leaves its place empty.
        std::function<QWidget*(const DashboardModel&, const DashboardActions&)> dictationCard;
    };

    // Where "Contacter le support" writes to.
    static constexpr std::string_view supportAddress = "support@orvanta.app";

    DashboardView(DashboardModel& model, const DictationObservable& dictation, DashboardActions actions,
                  Environment environment);
    ~DashboardView();
    DashboardView(const DashboardView&) = delete;
    DashboardView& operator=(const DashboardView&) = delete;

    // The window's root widget; the view owns it.
    QWidget* widget() const;
    DashboardViewState& state();

    // Rebuilds what changed now instead of on the next turn of the event loop.
    void refreshNow();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvanta
