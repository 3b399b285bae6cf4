#pragma once

#include <functional>
#include <memory>

#include "app/Controller/ControllerPorts.hpp"
#include "app/Shell/MainMenu.hpp"
#include "platform/Concurrency/Signal.hpp"

class QWidget;

namespace orvanta {

class AppController;
namespace ui {
class AboutWindow;
class SettingsWindow;
}

// The controller's windows, each made on first use: the settings window
// over the controller's store, account and actions, the dashboard window over
// a model kept equal to the controller's dashboard state and the controller's
// dashboard actions, and the about window. Closing any hides it. Each takes
// the keys of the main menu (MainMenu).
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
    void showAbout() override;

    QWidget* dashboardWindow() const noexcept;
    QWidget* preferencesWindow() const noexcept;
    QWidget* aboutWindow() const noexcept;

    // Ends the program (Ctrl+Q); none: the key does nothing.
    std::function<void()> quit;
    // Whether launch at login can work, for the settings' switch; none: it can.
    std::shared_ptr<LoginItem> loginItem;

private:
    struct Dashboard;
    void watchClose(QWidget* window);

    AppController* controller_ = nullptr;
    std::unique_ptr<Dashboard> dashboard_;
    std::unique_ptr<ui::SettingsWindow> preferences_;
    std::unique_ptr<ui::AboutWindow> about_;
    std::unique_ptr<QObject> closeFilter_;
    MainMenu menu_;
};

}  // namespace orvanta
