/*
 * Feeds a ModifierHoldMonitor from a fake key listener and a hand-run queue, and checks which key
 * events turn into press, other-key and release actions. An event needs two queue turns: the first
 * handles it, the second runs the action, which adds a word to calls. The listener pointer is null
 * until the monitor asks the factory for a listener, so tests call start before sending keys.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Platform/Keyboard/GlobalKeys.hpp"
#include "app/UI/ModifierHoldMonitor.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"

namespace modifierHoldMonitorTests {

namespace keyboard = orvanta::platform::keyboard;
using Monitor = orvanta::ui::ModifierHoldMonitor;

namespace {

// letterA is 0, so zero has to work as an ordinary key code and cannot stand for "no key".
constexpr std::uint32_t rightOption = 61, leftOption = 58, shiftKey = 56, letterA = 0;

// monitor is declared last: its callbacks use the queue, the flag and the vectors, which are thus
// built before it and destroyed after it.
class ModifierHoldMonitorTest : public ::testing::Test {
protected:
    ModifierHoldMonitorTest()
        : monitor(
              queue,
              [this]() -> std::unique_ptr<keyboard::KeyListener> {
                  // The monitor owns the listener and the fixture keeps a bare pointer to send
                  // events through. listenerAvailable is read when the factory runs, so a test can
                  // change it between two starts.
                  auto owned = std::make_unique<keyboard::FakeKeyListener>();
                  owned->available = listenerAvailable;
                  listener = owned.get();
                  return owned;
              },
              [this](std::string_view, std::string_view line) { log.emplace_back(line); }) {
        monitor.onPress = [this] { calls.push_back("press"); };
        monitor.onRelease = [this] { calls.push_back("release"); };
        monitor.onOtherKey = [this] { calls.push_back("other"); };
    }
    // Runs both turns, so calls is up to date on return. Tests that must act between the turns use
    // listener->key directly. The flags value 0x80 is the 128 seen in the log line.
    void key(std::uint32_t code, bool pressed, bool modifier) {
        listener->key(code, pressed, modifier, 0x80);
        queue.runPending();  // the event
        queue.runPending();  // the action, one hop later
    }

    orvanta::platform::ManualMainQueue queue;
    bool listenerAvailable = true;
    keyboard::FakeKeyListener* listener = nullptr;
    std::vector<std::string> log;
    std::vector<std::string> calls;
    Monitor monitor;
};

TEST_F(ModifierHoldMonitorTest, PressOtherKeyReleaseInOrderAndRepeatsIgnored) {
    ASSERT_TRUE(monitor.start(Monitor::Key::rightOption));
    EXPECT_EQ(log.back(), "tap démarré · actif=true · touche=Alt droite · saisie sécurisée=false");
    key(rightOption, true, true);
    key(rightOption, true, true);  // the same state twice: one press
    key(shiftKey, true, true);     // another modifier only changes flags
    key(letterA, true, false);
    key(rightOption, false, true);
    key(letterA, true, false);  // not held any more
    EXPECT_EQ(calls, (std::vector<std::string>{"press", "other", "release"}));
    // log[0] is the start line, so the first key line is at index 1.
    EXPECT_EQ(log[1], "touche vue (keycode 61) · flags=128");
}

TEST_F(ModifierHoldMonitorTest, TheLeftOptionKeyNeverCounts) {
    monitor.start(Monitor::Key::rightOption);
    key(leftOption, true, true);
    key(leftOption, false, true);
    EXPECT_TRUE(calls.empty());
    // The count stays at 0 as well, so eventsSeen covers the watched key and not its left twin.
    EXPECT_EQ(monitor.eventsSeen(), 0);
}

TEST_F(ModifierHoldMonitorTest, OnlyTwelveKeyLinesAreLogged) {
    monitor.start(Monitor::Key::rightOption);
    const auto before = log.size();
    // Seven presses and seven releases make 14 events, two more than the log takes; the counter
    // goes on past the limit.
    for (int i = 0; i < 7; ++i) {
        key(rightOption, true, true);
        key(rightOption, false, true);
    }
    EXPECT_EQ(monitor.eventsSeen(), 14);
    EXPECT_EQ(log.size() - before, 12u);
}

TEST_F(ModifierHoldMonitorTest, StopWhileHeldReleasesNothingAndRestartsUp) {
    monitor.start(Monitor::Key::rightOption);
    key(rightOption, true, true);
    listener->key(rightOption, false, true);  // on its way when stop comes
    monitor.stop();
    queue.runPending();
    queue.runPending();
    // Neither stop nor the release already queued reaches onRelease, so whoever stops the monitor
    // during a hold has to end that hold itself.
    EXPECT_EQ(calls, std::vector<std::string>{"press"});
    EXPECT_FALSE(monitor.isDown());
    monitor.start(Monitor::Key::rightOption);
    EXPECT_FALSE(monitor.isDown());
    // Had the down state survived the restart, this press would be dropped as a repeat.
    key(rightOption, true, true);
    EXPECT_EQ(calls, (std::vector<std::string>{"press", "press"}));
}

TEST_F(ModifierHoldMonitorTest, ALostKeyboardEndsTheHold) {
    monitor.start(Monitor::Key::rightOption);
    key(rightOption, true, true);
    // No key-up will come from a lost keyboard, so the interruption itself has to produce the
    // release, through the same two turns.
    listener->onInterrupted();
    queue.runPending();
    queue.runPending();
    EXPECT_EQ(calls, (std::vector<std::string>{"press", "release"}));
}

TEST_F(ModifierHoldMonitorTest, ActionsAreReadWhenTheyRun) {
    monitor.start(Monitor::Key::rightOption);
    listener->key(rightOption, true, true, 0);
    queue.runPending();
    // The event is handled but its action is still queued. The monitor looks up onPress when the
    // action runs, so the replacement is the one called.
    monitor.onPress = [this] { calls.push_back("new press"); };
    queue.runPending();
    EXPECT_EQ(calls, std::vector<std::string>{"new press"});
}

TEST_F(ModifierHoldMonitorTest, RefusalsAreLogged) {
    // The fn key is refused although the listener is available; the second start fails for the
    // listener alone. Both leave the same message in the log.
    EXPECT_FALSE(monitor.start(Monitor::Key::fn));
    EXPECT_NE(log.back().find("tap d'événements refusé"), std::string::npos);
    listenerAvailable = false;
    EXPECT_FALSE(monitor.start(Monitor::Key::rightOption));
    EXPECT_FALSE(monitor.running());
    EXPECT_NE(log.back().find("tap d'événements refusé"), std::string::npos);
}

}  // namespace

}  // namespace modifierHoldMonitorTests
