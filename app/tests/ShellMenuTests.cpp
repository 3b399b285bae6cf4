// The main menu's keys on the program's windows and the about window from the
// tray, on a private X server: real windows that take the keyboard focus.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QWidget>

#include "app/Controller/AppController.hpp"
#include "app/Platform/Display/Screens.hpp"
#include "app/Shell/MainMenu.hpp"
#include "app/Shell/ShellWindows.hpp"
#include "app/UI/AboutWindow.hpp"
#include "app/tests/ControllerTestSupport.hpp"
#include "app/tests/UiTestSupport.hpp"
#include "app/tests/XvfbServer.hpp"
#include "core/AppVersion.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"
#include "platform/EventStore/FakeEventStore.hpp"
#include "platform/Preferences/Preferences.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace orvanta::shellMenuTests {

namespace {

using orvanta::controllerTestSupport::RecordingDesktop;
using orvanta::controllerTestSupport::RecordingLoginItem;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;

// The suite's process draws on its own X server (unless another suite of the
// same process made the application first: then on that one's platform).
void windowApplication() {
    if (QCoreApplication::instance() == nullptr) {
        // Lives as long as the process; the server ends with it.
        static auto* server = new orvanta::testing::XvfbServer();
        if (!server->name().empty()) {
            ::setenv("DISPLAY", server->name().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("ORVANTA_TEST_DISPLAY", "1", 1);
        }
    }
    testing::uiApplication();
}

// The shared harness's controller, not started, whose windows are the
// shell's real ones.
struct ShellHarness {
    bool application = (windowApplication(), true);
    TempDir config;
    ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().string()};
    ShellWindows shell;
    int quits = 0;
    controllerTestSupport::Harness base{[this] {
        controllerTestSupport::HarnessOptions options;
        options.adjust = [this](AppControllerServices& s) { s.windows = &shell; };
        return options;
    }()};
    std::unique_ptr<AppController>& controller = base.controller;
    std::shared_ptr<RecordingDesktop>& desktop = base.desktop;

    ShellHarness() {
        shell.attach(*controller);
        shell.quit = [this] { ++quits; };
    }
    ~ShellHarness() {
        shell.detach();
        controller.reset();
    }

    void settle() {
        for (int i = 0; i < 5; ++i) {
            base.queue.runPending();
            QCoreApplication::processEvents();
        }
    }
    // Brings `window` to the keyboard, as a click on it would.
    bool focus(QWidget* window) {
        window->activateWindow();
        const bool active = QTest::qWaitForWindowActive(window);
        settle();
        return active;
    }
    void press(QWidget* window, Qt::Key key) {
        QTest::keyClick(window, key, Qt::ControlModifier);
        settle();
    }
    void chooseInTray(const std::string& title) {
        for (const auto& item : controller->statusMenu())
            if (item.title == title) {
                ASSERT_TRUE(item.action) << title;
                item.action();
                settle();
                return;
            }
        ADD_FAILURE() << "no tray entry " << title;
    }
};

TEST(ShellWindowMenu, TheKeysOfTheMainMenuActOnEveryWindow) {
    ShellHarness h;
    const auto entries = MainMenu::entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].keys, QKeySequence(QStringLiteral("Ctrl+,")));
    EXPECT_EQ(entries[3].title, "Quitter Orva");

    h.shell.showDashboard();
    h.settle();
    QWidget* dashboard = h.shell.dashboardWindow();
    ASSERT_NE(dashboard, nullptr);
    ASSERT_TRUE(h.focus(dashboard));

    // Ctrl+, opens the settings from the dashboard…
    h.press(dashboard, Qt::Key_Comma);
    ASSERT_TRUE(h.shell.preferencesVisible());
    QWidget* settings = h.shell.preferencesWindow();
    ASSERT_TRUE(h.focus(settings));
    // …Ctrl+W closes the settings (hidden, the same window comes back)…
    h.press(settings, Qt::Key_W);
    EXPECT_FALSE(h.shell.preferencesVisible());
    EXPECT_TRUE(h.shell.dashboardVisible()) << "only the window with the focus closes";

    // …and the dashboard, and Ctrl+M minimises it.
    ASSERT_TRUE(h.focus(dashboard));
    h.press(dashboard, Qt::Key_M);
    EXPECT_TRUE(dashboard->isMinimized());
    dashboard->showNormal();
    ASSERT_TRUE(h.focus(dashboard));
    h.press(dashboard, Qt::Key_W);
    EXPECT_FALSE(h.shell.dashboardVisible());

    // Ctrl+, from the settings window itself keeps it, and Ctrl+Q quits
    // from any window, as the tray's "Quitter" does.
    h.shell.showPreferences(std::string("display"));
    h.settle();
    settings = h.shell.preferencesWindow();
    ASSERT_TRUE(h.focus(settings));
    h.press(settings, Qt::Key_Comma);
    EXPECT_TRUE(h.shell.preferencesVisible());
    EXPECT_EQ(h.quits, 0);
    h.press(settings, Qt::Key_Q);
    EXPECT_EQ(h.quits, 1);
    EXPECT_EQ(h.desktop->quits, 0) << "the shell's quit, not the controller's desktop, in this harness";
}

TEST(ShellWindowMenu, AboutOpensFromTheTrayWithTheVersionAndTheNotices) {
    ShellHarness h;
    h.chooseInTray("À propos de Orva…");
    QWidget* about = h.shell.aboutWindow();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->windowTitle(), QStringLiteral("À propos de Orva"));
    auto* name = about->findChild<QLabel*>(QStringLiteral("aboutName"));
    auto* version = about->findChild<QLabel*>(QStringLiteral("aboutVersion"));
    auto* notices = about->findChild<QPlainTextEdit*>(QStringLiteral("aboutNotices"));
    ASSERT_TRUE(name && version && notices);
    EXPECT_EQ(name->text(), QStringLiteral("Orva"));
    EXPECT_EQ(version->text().toStdString(),
              "Version " + AppVersion::string() + " (build " + std::to_string(AppVersion::build()) + ")");
    const std::string text = notices->toPlainText().toStdString();
    // The shipped models and the runtime that runs them, each with its licence.
    for (const char* part : {"Whisper tiny.en", "Silero VAD", "ONNX Runtime", "KaTeX", "Qt 6", "eSpeak NG",
                             "PocketSphinx", "Licence MIT", "Licence LGPL-3.0-only", "Permission is hereby granted"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    for (const auto& notice : ui::AboutWindow::notices()) {
        EXPECT_NE(text.find(notice.name + " — " + notice.role), std::string::npos) << notice.name;
        EXPECT_FALSE(notice.licence.empty()) << notice.name;
    }

    // One window: asked again, the same one comes back; Ctrl+W closes it and
    // Ctrl+, opens the settings from it.
    ASSERT_TRUE(h.focus(about));
    h.press(about, Qt::Key_Comma);
    EXPECT_TRUE(h.shell.preferencesVisible());
    ASSERT_TRUE(h.focus(about));
    h.press(about, Qt::Key_W);
    EXPECT_FALSE(about->isVisible());
    h.chooseInTray("À propos de Orva…");
    EXPECT_EQ(h.shell.aboutWindow(), about);
    EXPECT_TRUE(about->isVisible());
}

// The settings window the shell opens says why launch at login cannot work
// (a program in its build folder), as the login item tells.
TEST(ShellWindowMenu, TheSettingsWindowSaysWhenLaunchAtLoginCannotWork) {
    ShellHarness h;
    auto item = std::make_shared<RecordingLoginItem>();
    item->reason = "Orva n'est pas installé (il tourne depuis son dossier de compilation).";
    h.shell.loginItem = item;
    h.shell.showPreferences(std::string("display"));
    h.settle();
    auto* note = h.shell.preferencesWindow()->findChild<QLabel*>(QStringLiteral("launchAtLoginNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text().toStdString(), *item->reason);
    auto* toggle =
        h.shell.preferencesWindow()->findChild<QAbstractButton*>(QStringLiteral("Lancer Orva à l'ouverture de session"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_FALSE(toggle->isChecked());
}

}  // namespace

}  // namespace orvanta::shellMenuTests
