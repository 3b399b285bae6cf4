// Real shortcuts and the real key listener on a private X server, keys typed
// through the test extension as a user would.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/Platform/Keyboard/GlobalKeys.hpp"
#include "app/UI/HotKeyManager.hpp"
#include "app/UI/ModifierHoldMonitor.hpp"
#include "app/tests/XvfbServer.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"

// Last: Xlib's macros (None, Bool…) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace globalKeysX11Tests {

namespace keyboard = orvanta::platform::keyboard;
using orvanta::HotKeySpec;
using namespace std::chrono_literals;

namespace {

// X11 key codes on the server's evdev keymap.
constexpr unsigned xControl = 37, xAlt = 64, xShift = 50, xRightAlt = 108, xNumLock = 77, xA = 38, xS = 39, xD = 40;

// Joins the code under test to a real X server. Keys are typed over a connection of the fixture's
// own, so the grabber and the listener meet them as a separate program would. Actions run while a
// test pumps the queue, so an expectation on calls follows pumpUntil or settle.
class X11KeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
        typist = XOpenDisplay(server.name().c_str());
        ASSERT_NE(typist, nullptr);
    }
    // The pointer stays null when SetUp stops early, for instance because Xvfb did not start. The
    // connection closes here, while the server member is still alive.
    void TearDown() override {
        if (typist != nullptr) XCloseDisplay(typist);
    }

    // Presses the modifiers in the given order, taps the key, then lets the modifiers go in
    // reverse, as fingers do. XSync returns once the server has handled every event, but the
    // program under test may not have read them yet.
    void type(std::initializer_list<unsigned> held, unsigned key) {
        for (unsigned k : held) XTestFakeKeyEvent(typist, k, True, 0);
        XTestFakeKeyEvent(typist, key, True, 0);
        XTestFakeKeyEvent(typist, key, False, 0);
        for (auto k = std::rbegin(held); k != std::rend(held); ++k) XTestFakeKeyEvent(typist, *k, False, 0);
        XSync(typist, False);
    }
    void keyEvent(unsigned key, bool down) {
        XTestFakeKeyEvent(typist, key, down ? True : False, 0);
        XSync(typist, False);
    }
    bool pumpUntil(const std::function<bool()>& done) { return queue.runUntil(done, 30s); }
    // The condition is never true, so this pumps for the whole 300 ms. That gives an unwanted
    // extra call time to show up before the count is checked.
    void settle() { queue.runUntil([] { return false; }, 300ms); }

    orvanta::testing::XvfbServer server;
    Display* typist = nullptr;
    orvanta::platform::ManualMainQueue queue;
    std::vector<std::string> log;
    std::vector<std::string> calls;
};

TEST_F(X11KeysTest, ShortcutsFireWhateverTheLocksAndRefusalsAreReported) {
    // Another program already holds ⌃⌥D.
    Display* other = XOpenDisplay(server.name().c_str());
    ASSERT_NE(other, nullptr);
    // The grab names exactly Control and Mod1. XGrabKey only queues a request, so the XSync after
    // it makes sure the grab is in place before the manager asks for the same keys.
    XGrabKey(other, xD, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    auto grabber = keyboard::makeX11KeyGrabber(server.name());
    ASSERT_NE(grabber, nullptr);
    orvanta::ui::HotKeyManager manager(queue, std::move(grabber),
                                       [&](std::string_view, std::string_view line) { log.emplace_back(line); });
    // 6144 is 0x1800, control (0x1000) plus option (0x800), and stored key code 0 is A.
    EXPECT_TRUE(manager.registerHotKey({0, 6144}, [&] { calls.push_back("⌃⌥A"); }));
    EXPECT_FALSE(manager.registerHotKey({2, 6144}, [&] { calls.push_back("⌃⌥D"); }));
    EXPECT_EQ(log, std::vector<std::string>{"échec d'enregistrement (10) pour Ctrl+Alt+D"});  // BadAccess
    // A stored code with no key on this keyboard is refused as well.
    EXPECT_FALSE(manager.registerHotKey({0xFFFF, 0}, [&] { calls.push_back("?"); }));
    // Only the count is checked here: one line for the refused D and one for the code without a
    // key.
    EXPECT_EQ(log.size(), 2u);
    // 0x1A00 adds shift (0x200) to 0x1800, and stored key code 1 is S.
    EXPECT_TRUE(manager.registerHold({1, 0x1A00}, [&] { calls.push_back("⌃⌥⇧S down"); },
                                     [&] { calls.push_back("⌃⌥⇧S up"); }));

    type({xControl, xAlt}, xA);
    ASSERT_TRUE(pumpUntil([&] { return calls.size() == 1; }));
    // D is typed before S on purpose: had the manager taken it, its entry would come ahead of the
    // S ones and break the comparison below.
    type({xControl, xAlt}, xD);  // someone else's
    type({xControl, xAlt, xShift}, xS);
    ASSERT_TRUE(pumpUntil([&] { return calls.size() == 3; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"⌃⌥A", "⌃⌥⇧S down", "⌃⌥⇧S up"}));

    // With Num Lock on, the same shortcut still works.
    type({}, xNumLock);
    // Num Lock adds a bit to the state of each key event, and an X grab matches modifiers exactly.
    // A grab for Control and Mod1 alone would miss this press.
    type({xControl, xAlt}, xA);
    ASSERT_TRUE(pumpUntil([&] { return calls.size() == 4; }));
    // A second tap switches the lock off again, so the rest of the test runs without it.
    type({}, xNumLock);

    // A held key repeats its press: still one press and one release.
    keyEvent(xControl, true);
    keyEvent(xAlt, true);
    keyEvent(xShift, true);
    // Three presses with no release between them stand for the repeat. They may add only one down
    // and one up, taking the count from 4 to 6.
    for (int i = 0; i < 3; ++i) keyEvent(xS, true);
    keyEvent(xS, false);
    keyEvent(xShift, false);
    keyEvent(xAlt, false);
    keyEvent(xControl, false);
    ASSERT_TRUE(pumpUntil([&] { return calls.size() == 6; }));
    // pumpUntil stops as soon as the sixth call arrives, so a seventh would go unseen without this
    // extra wait.
    settle();
    EXPECT_EQ(calls.size(), 6u);

    manager.unregisterAll();
    type({xControl, xAlt}, xA);
    settle();
    EXPECT_EQ(calls.size(), 6u) << "nothing after unregisterAll";
    XCloseDisplay(other);
}

TEST_F(X11KeysTest, TheHoldMonitorListensWithoutTakingKeys) {
    orvanta::ui::ModifierHoldMonitor monitor(
        queue, [this] { return keyboard::makeX11KeyListener(server.name()); },
        [&](std::string_view, std::string_view line) { log.emplace_back(line); });
    monitor.onPress = [&] { calls.push_back("press"); };
    monitor.onRelease = [&] { calls.push_back("release"); };
    monitor.onOtherKey = [&] { calls.push_back("other"); };
    ASSERT_TRUE(monitor.start(orvanta::ui::ModifierHoldMonitor::Key::rightOption));

    // A window of another program keeps receiving the keys: nothing is swallowed.
    Window window = XCreateSimpleWindow(typist, DefaultRootWindow(typist), 0, 0, 50, 50, 0, 0, 0);
    // The typing connection also receives here: its window takes the focus and its event queue
    // shows what the listener let through. The window is mapped first because X refuses the focus
    // to one that is not viewable.
    XSelectInput(typist, window, KeyPressMask | KeyReleaseMask);
    XMapWindow(typist, window);
    XSync(typist, False);
    XSetInputFocus(typist, window, RevertToParent, CurrentTime);
    XSync(typist, False);

    // If left Alt counted, the list below would begin with an extra press.
    type({}, xAlt);  // the left key never counts
    keyEvent(xRightAlt, true);
    type({}, xA);
    keyEvent(xRightAlt, false);
    ASSERT_TRUE(pumpUntil([&] { return calls.size() == 3; }));
    settle();
    EXPECT_EQ(calls, (std::vector<std::string>{"press", "other", "release"}));

    int presses = 0;
    // Releases and other events are read and dropped, so the count covers presses alone.
    while (XPending(typist) > 0) {
        XEvent event;
        XNextEvent(typist, &event);
        if (event.type == KeyPress) ++presses;
    }
    EXPECT_EQ(presses, 3) << "left Alt, right Alt and A reached the focused window";

    keyEvent(xRightAlt, true);
    ASSERT_TRUE(pumpUntil([&] { return calls.size() == 4; }));
    // The fourth call is the new press. Stopping before the key comes up must leave the count at
    // 4.
    monitor.stop();
    keyEvent(xRightAlt, false);
    settle();
    EXPECT_EQ(calls.size(), 4u) << "stopped while held: no release";
}

}  // namespace

}  // namespace globalKeysX11Tests
