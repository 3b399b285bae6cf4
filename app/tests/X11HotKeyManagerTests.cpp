/*
 * Runs global hot keys against a private X display: the manager grabs keys on one connection while
 * a second one fakes the typing, so real grabs and events are exercised. Actions run when the test
 * pumps the manual queue, so a counter or a list of strings is enough to check them. One test
 * covers plain shortcuts, Caps Lock and unregistering; the other covers press and release pairs
 * and the refusal of keys that can't be grabbed.
 */
#include "app/Shell/X11HotKeyManager.hpp"

#include <gtest/gtest.h>

#include "platform/Concurrency/ManualMainQueue.hpp"
#include "platform/tests/support/PrivateSoundServer.hpp"

// Xlib last: its bare macros (None, Bool…) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace orvanta::x11HotKeyManagerTests {

namespace {

constexpr std::uint32_t ansiL = 0x25;
constexpr std::uint32_t ansiK = 0x28;

// Types on the private display as a keyboard would, through XTest.
class Typist {
public:
    explicit Typist(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~Typist() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down ? True : False, CurrentTime);
        // Waits until the server has handled the event, so strokes arrive in order and before
        // whatever the test does next.
        XSync(display_, False);
    }
    void chord(std::initializer_list<KeySym> modifiers, KeySym sym) {
        // Modifiers go down first and up last, so the key is struck while they are held; an empty
        // list gives a bare tap, as used for Caps Lock.
        for (KeySym m : modifiers) key(m, true);
        key(sym, true);
        key(sym, false);
        for (KeySym m : modifiers) key(m, false);
    }
    Display* display() const { return display_; }

private:
    Display* display_;
};

}  // namespace

TEST(X11HotKeyManager, GrabsFireOnTheMainQueueWhateverTheLockKeys) {
    orvanta::testing::PrivateDisplay screen;
    platform::ManualMainQueue queue;
    auto keys = X11HotKeyManager::open(queue, screen.name());
    ASSERT_NE(keys, nullptr);
    int fired = 0;
    ASSERT_TRUE(keys->registerKey({ansiL, HotKeySpec::control | HotKeySpec::shift}, [&] { ++fired; }));
    // One action per key.
    EXPECT_FALSE(keys->registerKey({ansiL, HotKeySpec::control | HotKeySpec::shift}, [] {}));
    Typist typist(screen.name());
    ASSERT_TRUE(typist.ok());

    typist.chord({XK_Control_L, XK_Shift_L}, XK_l);
    EXPECT_TRUE(queue.runUntil([&] { return fired == 1; }, std::chrono::seconds(5)));
    // Other modifiers are another shortcut.
    typist.chord({XK_Control_L}, XK_l);
    // Caps Lock on: still the shortcut.
    typist.chord({}, XK_Caps_Lock);
    typist.chord({XK_Control_L, XK_Shift_L}, XK_l);
    // Had Ctrl+L alone fired, this wait could end early, but the count would then reach 3 and fail
    // the last check.
    EXPECT_TRUE(queue.runUntil([&] { return fired == 2; }, std::chrono::seconds(5)));
    typist.chord({}, XK_Caps_Lock);

    keys->unregisterAll();
    typist.chord({XK_Control_L, XK_Shift_L}, XK_l);
    // The condition never holds, so the queue runs for the full 300 ms and a late firing would
    // still be counted.
    queue.runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(fired, 2);
}

TEST(X11HotKeyManager, HoldKeysReportPressAndReleaseOnceAndTakenKeysAreRefused) {
    orvanta::testing::PrivateDisplay screen;
    platform::ManualMainQueue queue;
    auto keys = X11HotKeyManager::open(queue, screen.name());
    ASSERT_NE(keys, nullptr);
    std::vector<std::string> seen;
    ASSERT_TRUE(keys->registerHold({ansiK, HotKeySpec::option}, [&] { seen.push_back("down"); },
                                   [&] { seen.push_back("up"); }));
    Typist typist(screen.name());
    ASSERT_TRUE(typist.ok());
    typist.key(XK_Alt_L, true);
    typist.key(XK_k, true);
    typist.key(XK_k, true);  // a repeat while held
    typist.key(XK_k, false);
    typist.key(XK_Alt_L, false);
    EXPECT_TRUE(queue.runUntil([&] { return seen.size() == 2; }, std::chrono::seconds(5)));
    queue.runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(seen, (std::vector<std::string>{"down", "up"}));

    // Another program holds Ctrl+Shift+L already: refused, and nothing left grabbed.
    const Window root = DefaultRootWindow(typist.display());
    const int code = XKeysymToKeycode(typist.display(), XK_l);
    // A passive grab belongs to a connection, so the typist's own connection can play the other
    // program; the sync makes the grab stand before the manager tries.
    XGrabKey(typist.display(), code, ControlMask | ShiftMask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(typist.display(), False);
    EXPECT_FALSE(keys->registerKey({ansiL, HotKeySpec::control | HotKeySpec::shift}, [] {}));
    // An unknown key code is refused too.
    EXPECT_FALSE(keys->registerKey({0xFFFF, 0}, [] {}));
}

}  // namespace orvanta::x11HotKeyManagerTests
