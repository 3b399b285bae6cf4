#include "app/Shell/ShellWindows.hpp"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "app/Controller/AppController.hpp"
#include "app/UI/Settings/SettingsActions.hpp"
#include "app/UI/Settings/SettingsWindow.hpp"
#include "app/UI/Text.hpp"
#include "core/Brand.hpp"

namespace orvanta {

namespace {

// Turns a window's close into a hide and tells the host.
class HideOnClose final : public QObject {
public:
    explicit HideOnClose(std::function<void()> hidden) : hidden_(std::move(hidden)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Close) return false;
        event->ignore();
        if (auto* window = qobject_cast<QWidget*>(watched)) window->hide();
        if (hidden_) hidden_();
        return true;
    }

private:
    std::function<void()> hidden_;
};

}  // namespace

ShellWindows::ShellWindows() {
    closeFilter_ = std::make_unique<HideOnClose>([this] {
        if (hidden) hidden();
    });
}

ShellWindows::~ShellWindows() { detach(); }

void ShellWindows::attach(AppController& controller) { controller_ = &controller; }

void ShellWindows::detach() {
    connections_.clear();
    preferences_.reset();
    delete dashboard_;
    dashboard_ = nullptr;
    controller_ = nullptr;
}

void ShellWindows::watchClose(QWidget* window) { window->installEventFilter(closeFilter_.get()); }

QWidget* ShellWindows::preferencesWindow() const noexcept { return preferences_.get(); }

void ShellWindows::showDashboard() {
    if (!controller_) return;
    if (!dashboard_) {
        dashboard_ = new QWidget();
        dashboard_->setWindowTitle(QString::fromStdString(std::string(Brand::name)));
        dashboard_->resize(760, 560);
        auto* layout = new QVBoxLayout(dashboard_);
        layout->setContentsMargins(28, 28, 28, 28);
        layout->setSpacing(10);
        layout->addWidget(ui::makeText(std::string(Brand::name), {.size = 22, .weight = ui::FontWeight::bold}));
        dashboardStatus_ = ui::makeText("", {.size = 14, .wraps = true});
        dashboardDetail_ = ui::makeText("", {.size = 12, .color = &ui::Theme::muted, .wraps = true, .selectable = true});
        layout->addWidget(dashboardStatus_);
        layout->addWidget(dashboardDetail_);
        layout->addStretch(1);
        watchClose(dashboard_);
        connections_.push_back(controller_->dashboard().changed.connect([this] { refreshDashboard(); }));
    }
    refreshDashboard();
    dashboard_->show();
    dashboard_->raise();
    dashboard_->activateWindow();
}

void ShellWindows::refreshDashboard() {
    if (!dashboard_ || !controller_) return;
    const DashboardState& state = controller_->dashboard();
    dashboardStatus_->setText(QString::fromStdString(controller_->statusLine()));
    std::string detail = "Moteur : " + (state.engineName.empty() ? std::string("—") : state.engineName);
    if (!state.engineNote.empty()) detail += " (" + state.engineNote + ")";
    detail += "\nAppel : " + state.callLabel;
    if (state.issue) detail += "\n" + *state.issue;
    if (state.lastCall && state.lastCall->summary) detail += "\nDernier appel : " + state.lastCall->summary->headline;
    dashboardDetail_->setText(QString::fromStdString(detail));
}

void ShellWindows::showPreferences(const std::optional<std::string>& tab) {
    if (!controller_) return;
    // With a tab, a window already open is replaced by one on that tab.
    if (preferences_ && tab) preferences_.reset();
    if (!preferences_) {
        preferences_ = std::make_unique<ui::SettingsWindow>(controller_->store(), controller_->account(),
                                                            controller_->settingsActions(), tab,
                                                            ui::SettingsWindow::withDesktop({}));
        preferences_->resize(ui::SettingsWindow::width, ui::SettingsWindow::height);
        watchClose(preferences_.get());
    }
    preferences_->show();
    preferences_->raise();
    preferences_->activateWindow();
}

bool ShellWindows::dashboardVisible() const { return dashboard_ && dashboard_->isVisible(); }
bool ShellWindows::preferencesVisible() const { return preferences_ && preferences_->isVisible(); }

}  // namespace orvanta
