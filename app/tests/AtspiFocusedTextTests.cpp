#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/Platform/Accessibility/AtspiFocusedText.hpp"
#include "core/Dictation/DictationText.hpp"
#include "platform/tests/support/PrivateSessionBus.hpp"
#include "platform/tests/support/PrivateSoundServer.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace orvanta::atspiFocusedTextTests {

using platform::accessibility::AtspiFocusedText;

void pumpUntil(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A real desktop of the test's own: an X server, a session bus with its
// accessibility bus, and Qt publishing its widgets there. The reader asks
// from another thread, as it would ask another process, while this thread
// serves the answers.
struct AccessibleDesktop {
    testing::PrivateSessionBus bus;
    testing::ScopedEnv session{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
    testing::ScopedEnv accessibility{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"};
    testing::ScopedEnv platform{"QT_QPA_PLATFORM", "xcb"};
    testing::PrivateDisplay display{640, 480};
    int argc = 1;
    char name[9] = "AppTests";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
    AtspiFocusedText reader{bus.address()};

    std::optional<std::string> ask(pid_t pid) {
        std::optional<std::string> answer;
        std::atomic<bool> done{false};
        std::thread asking([&] {
            answer = reader.textBeforeCaret(pid);
            done = true;
        });
        pumpUntil([&] { return done.load(); }, 20000);
        asking.join();
        return answer;
    }
    // Asked again until the answer is `expected`: the bridge registers and
    // follows the focus a moment after the change.
    std::optional<std::string> askUntil(pid_t pid, const std::optional<std::string>& expected) {
        QElapsedTimer timer;
        timer.start();
        std::optional<std::string> answer = ask(pid);
        while (answer != expected && timer.elapsed() < 30000) {
            pumpUntil([] { return false; }, 200);
            answer = ask(pid);
        }
        return answer;
    }
};

TEST(AtspiFocusedText, ReadsTheTextBeforeTheCaretOfTheFocusedField) {
    if (!std::filesystem::exists("/usr/libexec/at-spi-bus-launcher"))
        GTEST_SKIP() << "no accessibility bus on this machine (at-spi2-core)";
    AccessibleDesktop desktop;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* line = new QLineEdit(QStringLiteral("Bonjour tout le monde"));
    auto* editor = new QPlainTextEdit(QStringLiteral("première ligne\n"));
    auto* button = new QPushButton(QStringLiteral("Valider"));
    layout->addWidget(line);
    layout->addWidget(editor);
    layout->addWidget(button);
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    line->setFocus();
    pumpUntil([&] { return line->hasFocus(); }, 20000);
    const pid_t self = ::getpid();

    line->setCursorPosition(static_cast<int>(line->text().size()));
    const auto atEnd = desktop.askUntil(self, std::string("Bonjour tout le monde"));
    EXPECT_EQ(atEnd, std::string("Bonjour tout le monde"));
    line->setCursorPosition(7);
    EXPECT_EQ(desktop.askUntil(self, std::string("Bonjour")), std::string("Bonjour"));

    // Only the tail of a long text comes back.
    line->setText(QString(200, QLatin1Char('a')) + QStringLiteral(" fin"));
    line->setCursorPosition(static_cast<int>(line->text().size()));
    const auto tail = desktop.askUntil(self, std::string(AtspiFocusedText::kTail - 4, 'a') + " fin");
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->size(), static_cast<std::size_t>(AtspiFocusedText::kTail));

    // After Return in an editor: a fresh line, which takes no space.
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    pumpUntil([&] { return editor->hasFocus(); }, 20000);
    const auto afterBreak = desktop.askUntil(self, std::string("première ligne\n"));
    EXPECT_EQ(afterBreak, std::string("première ligne\n"));
    EXPECT_EQ(DictationText::separatorBetween(afterBreak.value_or(""), "Suite"), "");

    // A focused button is no text field; another process has no field here.
    button->setFocus();
    pumpUntil([&] { return button->hasFocus(); }, 20000);
    EXPECT_EQ(desktop.askUntil(self, std::nullopt), std::nullopt);
    EXPECT_EQ(desktop.ask(::getppid()), std::nullopt);
}

}  // namespace orvanta::atspiFocusedTextTests
