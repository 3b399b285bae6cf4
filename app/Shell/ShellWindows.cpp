#include "app/Shell/ShellWindows.hpp"

#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>
#include <QWidget>

#include <charconv>
#include <cstdlib>

#include "app/Controller/AppController.hpp"
#include "app/Dictation/DictationCard.hpp"
#include "app/Dictation/DictationController.hpp"
#include "app/UI/AboutWindow.hpp"
#include "app/UI/Dashboard/DashboardView.hpp"
#include "app/UI/Settings/SettingsActions.hpp"
#include "app/UI/Settings/SettingsWindow.hpp"
#include "core/AppVersion.hpp"
#include "core/Brand.hpp"
#include "core/DebugLog.hpp"
#include "platform/Preferences/Preferences.hpp"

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

// ORVA_UI_HEIGHT, when it reads as a number.
std::optional<int> requestedHeight() {
    const char* raw = std::getenv("ORVA_UI_HEIGHT");
    if (raw == nullptr) return std::nullopt;
    const std::string_view text(raw);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !(value >= 1 && value <= 100000)) return std::nullopt;
    return static_cast<int>(value);
}

// Shows a window in front. A minimised one is restored first, keeping its
// maximised or full-screen state: show() and raise() leave it iconified.
void bringForward(QWidget* window) {
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

// The dashboard window's parts, in the order they must end in reverse: the
// link first (it watches the controller's state and the model), then the
// view, then what the view reads.
struct ShellWindows::Dashboard {
    // Where the window's size and place are kept between runs.
    static constexpr std::string_view frameKey = "OrvantaDashboard";

    DashboardModel model;
    DictationObservable dictation;
    // The Write tab's card; its widget goes with each rebuild of the tab and is made again.
    std::unique_ptr<DictationCard> dictationCard;
    std::unique_ptr<DashboardView> view;
    std::unique_ptr<DashboardModelLink> link;

    ~Dashboard() {
        saveFrame();
        link.reset();
        view.reset();
    }
    // Called as the window closes and from the destructor: a write that
    // fails (a full disk) costs the window its place at the next start, never
    // the program.
    void saveFrame() const noexcept {
        if (!view) return;
        try {
            const QByteArray frame = view->widget()->saveGeometry().toBase64();
            platform::Preferences::standard().setString(frameKey, std::string_view(frame.constData(), frame.size()));
        } catch (const std::exception& error) {
            DebugLog::shared().log("app", std::string("place de la fenêtre non enregistrée : ") + error.what());
        }
    }
    bool restoreFrame() const {
        const auto saved = platform::Preferences::standard().string(frameKey);
        return saved && view->widget()->restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*saved)));
    }
};

ShellWindows::ShellWindows()
    : menu_(
          [this] {
              if (controller_) controller_->showPreferences(std::nullopt);
          },
          [this] {
              if (quit) quit();
          }) {
    closeFilter_ = std::make_unique<HideOnClose>([this] {
        if (dashboard_) dashboard_->saveFrame();
        if (hidden) hidden();
    });
}

ShellWindows::~ShellWindows() { detach(); }

void ShellWindows::attach(AppController& controller) { controller_ = &controller; }

void ShellWindows::detach() {
    about_.reset();
    preferences_.reset();
    dashboard_.reset();
    controller_ = nullptr;
}

QWidget* ShellWindows::dashboardWindow() const noexcept { return dashboard_ ? dashboard_->view->widget() : nullptr; }

void ShellWindows::watchClose(QWidget* window) {
    window->installEventFilter(closeFilter_.get());
    menu_.install(window);
}

QWidget* ShellWindows::preferencesWindow() const noexcept { return preferences_.get(); }
QWidget* ShellWindows::aboutWindow() const noexcept { return about_.get(); }

void ShellWindows::showDashboard() {
    if (!controller_) return;
    if (!dashboard_) {
        dashboard_ = std::make_unique<Dashboard>();
        DashboardView::Environment environment;
        environment.openUrl = [](const std::string& url) {
            QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
        };
        environment.practice = [this]() -> ui::PracticeModel* { return controller_ ? &controller_->practice() : nullptr; };
        environment.dictationCard = [this](const DashboardModel&, const DashboardActions& actions) -> QWidget* {
            DictationController* dictation = controller_ ? controller_->dictation() : nullptr;
            if (dictation == nullptr) return nullptr;
            if (!dashboard_->dictationCard)
                dashboard_->dictationCard = std::make_unique<DictationCard>(*dictation, dashboard_->model, actions);
            return dashboard_->dictationCard->widget();
        };
        dashboard_->view = std::make_unique<DashboardView>(dashboard_->model, dashboard_->dictation,
                                                           controller_->dashboardActions(), std::move(environment));
        dashboard_->link = std::make_unique<DashboardModelLink>(controller_->dashboard(), dashboard_->model,
                                                                &dashboard_->dictation);
        QWidget* window = dashboard_->view->widget();
        window->setWindowTitle(QString::fromStdString(std::string(Brand::name)));
        // The size and place the user left, else a centred square.
        if (!dashboard_->restoreFrame()) {
            window->resize(720, 720);
            if (const QScreen* screen = QGuiApplication::primaryScreen()) {
                QRect frame = window->frameGeometry();
                frame.moveCenter(screen->availableGeometry().center());
                window->move(frame.topLeft());
            }
        }
        if (const auto height = requestedHeight()) window->resize(720, *height);
        watchClose(window);
    }
    bringForward(dashboard_->view->widget());
}

void ShellWindows::showPreferences(const std::optional<std::string>& tab) {
    if (!controller_) return;
    // With a tab, a window already open is replaced by one on that tab.
    if (preferences_ && tab) preferences_.reset();
    if (!preferences_) {
        SettingsEnvironment environment;
        environment.onKeychain = controller_->keychainThread();
        if (loginItem)
            environment.launchAtLoginUnavailable = [item = loginItem] { return item->unavailableReason(); };
        preferences_ = std::make_unique<ui::SettingsWindow>(controller_->store(), controller_->account(),
                                                            controller_->settingsActions(), tab,
                                                            ui::SettingsWindow::withDesktop(std::move(environment)));
        preferences_->resize(ui::SettingsWindow::width, ui::SettingsWindow::height);
        watchClose(preferences_.get());
    }
    bringForward(preferences_.get());
}

void ShellWindows::showAbout() {
    if (!about_) {
        about_ = std::make_unique<ui::AboutWindow>(AppVersion::string(), static_cast<long long>(AppVersion::build()));
        watchClose(about_.get());
    }
    bringForward(about_.get());
}

bool ShellWindows::dashboardVisible() const { return dashboard_ && dashboard_->view->widget()->isVisible(); }
bool ShellWindows::preferencesVisible() const { return preferences_ && preferences_->isVisible(); }

}  // namespace orvanta
