#pragma once

#include <memory>

#include "app/Controller/ControllerPorts.hpp"
#include "platform/Concurrency/Signal.hpp"

class QWidget;

namespace orvanta {

class AppController;
namespace ui {
class SettingsWindow;
}

// The controller's two windows, each made on first use: the settings window
// over the controller's store, account and actions, the dashboard window over
// a model kept equal to the controller's dashboard state and the controller's
// dashboard actions. Closing either hides it.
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

    QWidget* dashboardWindow() const noexcept;
    QWidget* preferencesWindow() const noexcept;

private:
    struct Dashboard;
    void watchClose(QWidget* window);

    AppController* controller_ = nullptr;
    std::unique_ptr<Dashboard> dashboard_;
    std::unique_ptr<ui::SettingsWindow> preferences_;
    std::unique_ptr<QObject> closeFilter_;
};

}  // namespace orvanta
