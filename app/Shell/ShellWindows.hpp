#pragma once

#include <memory>

#include "app/Controller/ControllerPorts.hpp"
#include "platform/Concurrency/Signal.hpp"

class QLabel;
class QWidget;

namespace orvanta {

class AppController;
namespace ui {
class SettingsWindow;
}

// The controller's two windows. The settings window is made on first use
// with the controller's store, account and actions; the dashboard window
// shows the state line until the dashboard's own views arrive. Closing
// either hides it.
class ShellWindows final : public WindowHost {
public:
    ShellWindows();
    ~ShellWindows() override;

    // Before the first window is shown.
    void attach(AppController& controller);
    // Closes both windows and lets go of the controller (before it ends).
    void detach();

    void showDashboard() override;
    void showPreferences(const std::optional<std::string>& tab) override;
    bool dashboardVisible() const override;
    bool preferencesVisible() const override;

    QWidget* dashboardWindow() const noexcept { return dashboard_; }
    QWidget* preferencesWindow() const noexcept;

private:
    void refreshDashboard();
    void watchClose(QWidget* window);

    AppController* controller_ = nullptr;
    QWidget* dashboard_ = nullptr;
    QLabel* dashboardStatus_ = nullptr;
    QLabel* dashboardDetail_ = nullptr;
    std::unique_ptr<ui::SettingsWindow> preferences_;
    std::unique_ptr<QObject> closeFilter_;
    std::vector<platform::Connection> connections_;
};

}  // namespace orvanta
