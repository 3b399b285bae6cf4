#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/Dictation/X11InsertionDesktop.hpp"
#include "platform/tests/support/PrivateSoundServer.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace orvanta::x11TerminalPasteTests {

void pumpUntil(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The top-level window of class `className`, or 0.
Window findWindow(Display* display, const char* className) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XClassHint hint{nullptr, nullptr};
        if (!XGetClassHint(display, children[i], &hint)) continue;
        if (hint.res_class && std::string(hint.res_class) == className) found = children[i];
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    if (children) XFree(children);
    return found;
}

// A private X server with this program's clipboard on it.
struct Desk {
    testing::PrivateDisplay display{640, 480};
    int argc = 1;
    char name[9] = "AppTests";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
};

// A real xterm, focused, whose shell writes what it is typed to a file at
// once (no line discipline holding the line back).
TEST(X11TerminalPaste, DictatedTextLandsInXterm) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/xterm")) << "scripts/install-deps.sh installs xterm";
    testing::TempDir folder;
    const auto typed = folder / "typed.txt";
    Desk desk;
    testing::ScopedEnv utf8("LC_ALL", "C.UTF-8");
    testing::ChildProgram xterm({"xterm", "-u8", "-geometry", "60x8+0+0", "-e", "sh", "-c",
                                 "stty -icanon; exec cat > \"$1\"", "sh", typed.string()});

    std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(nullptr), XCloseDisplay);
    Display* x = connection.get();
    ASSERT_NE(x, nullptr);
    Window window = 0;
    // xterm and its shell start slowly on a loaded machine: wait for them
    // generously (the test's limit is the suite's, not a speed).
    constexpr int kStartMs = 90000;
    pumpUntil([&] { return (window = findWindow(x, "XTerm")) != 0 && std::filesystem::exists(typed); }, kStartMs);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(std::filesystem::exists(typed));
    // The window exists before xterm maps it; the focus only holds on a
    // viewable one (on a loaded machine the map comes seconds later).
    const auto viewable = [&] {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(x, window, &attributes) != 0 && attributes.map_state == IsViewable;
    };
    pumpUntil(viewable, kStartMs);
    ASSERT_TRUE(viewable());
    const auto focused = [&] {
        XSetInputFocus(x, window, RevertToParent, CurrentTime);
        XSync(x, False);
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(x, &focus, &revert);
        return focus == window;
    };
    pumpUntil(focused, kStartMs);
    ASSERT_TRUE(focused());

    X11InsertionDesktop desktop;
    ASSERT_TRUE(desktop.canPostKeys());
    const auto windowClass = desktop.focusedWindowClass();
    ASSERT_TRUE(windowClass.has_value());
    EXPECT_EQ(windowClass->name, "XTerm");
    std::vector<std::string> lines;
    TextInserter inserter(desktop, [&](std::string_view line) { lines.emplace_back(line); });
    // The line break would run a command: it reaches the terminal as a space.
    EXPECT_EQ(inserter.insert("echo bonjour depuis la dictée\nensuite", false), TextInserter::Result::pasted);
    const std::string expected = "echo bonjour depuis la dictée ensuite";
    pumpUntil([&] { return contents(typed) == expected; }, kStartMs);
    EXPECT_EQ(contents(typed), expected);
    EXPECT_TRUE(lines.empty());
    // The clipboard holds it too, for pasting again by hand.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected);
}

// Nothing has the focus and the pointer is over no window: no key stroke is
// sent blind, the text stays on the clipboard and the log says why.
TEST(X11TerminalPaste, WithoutAFocusedWindowTheTextStaysOnTheClipboard) {
    Desk desk;
    X11InsertionDesktop desktop;
    ASSERT_TRUE(desktop.canPostKeys());
    EXPECT_EQ(desktop.focusedWindowClass(), std::nullopt);
    std::vector<std::string> lines;
    TextInserter inserter(desktop, [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(inserter.insert("rien ne part à l'aveugle", true), TextInserter::Result::copiedOnly);
    pumpUntil([] { return QGuiApplication::clipboard()->text() == "rien ne part à l'aveugle"; }, 5000);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "rien ne part à l'aveugle");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "copié seulement : fenêtre active inconnue");
}

}  // namespace orvanta::x11TerminalPasteTests
