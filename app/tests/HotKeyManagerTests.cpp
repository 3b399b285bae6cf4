/*
 * Drives the shortcut manager with a fake grabber and a hand-run queue, so refusals, ids and the
 * moment an action runs can be checked without a display. A key event goes from the fake to the
 * manager, which leaves the action on the queue until the test runs it. The last test instead
 * changes the process environment to check when global shortcuts are offered at all.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Platform/Keyboard/GlobalKeys.hpp"
#include "app/UI/HotKeyManager.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"

namespace hotKeyManagerTests {

namespace keyboard = orvanta::platform::keyboard;
using orvanta::HotKeySpec;

namespace {

class HotKeyManagerTest : public ::testing::Test {
protected:
    // The raw pointer is taken before ownership moves to the manager, and it is good only as long
    // as the manager lives.
    HotKeyManagerTest() {
        auto owned = std::make_unique<keyboard::FakeKeyGrabber>();
        grabber = owned.get();
        manager = std::make_unique<orvanta::ui::HotKeyManager>(
            queue, std::move(owned),
            [this](std::string_view category, std::string_view line) { log.push_back(std::string(category) + "|" + std::string(line)); });
    }
    // The last argument of send is false for a press and true for a release. Running the queue
    // afterwards is what lets the action happen.
    void press(HotKeySpec spec) {
        grabber->send(spec.keyCode, spec.modifiers, false);
        queue.runPending();
    }
    void release(HotKeySpec spec) {
        grabber->send(spec.keyCode, spec.modifiers, true);
        queue.runPending();
    }

    orvanta::platform::ManualMainQueue queue;
    keyboard::FakeKeyGrabber* grabber = nullptr;
    std::unique_ptr<orvanta::ui::HotKeyManager> manager;
    std::vector<std::string> log;
    std::vector<std::string> calls;
};

TEST_F(HotKeyManagerTest, ARefusedShortcutIsLoggedAndTheOthersKeepWorking) {
    const HotKeySpec listen{1, 6144}, taken{2, 6144}, overlay{4, 6144};
    grabber->refused = {{2, 6144}};
    EXPECT_TRUE(manager->registerHotKey(listen, [&] { calls.push_back("écoute"); }));
    EXPECT_FALSE(manager->registerHotKey(taken, [&] { calls.push_back("pris"); }));
    EXPECT_TRUE(manager->registerHotKey(overlay, [&] { calls.push_back("overlay"); }));
    EXPECT_EQ(log, std::vector<std::string>{"hotkey|échec d'enregistrement (10) pour Ctrl+Alt+D"});
    press(listen);
    press(taken);
    press(overlay);
    EXPECT_EQ(calls, (std::vector<std::string>{"écoute", "overlay"}));
    // The three registrations took ids 1, 2 and 3, so 4 comes next.
    EXPECT_EQ(manager->nextID(), 4u) << "the refused one took an id too";
}

TEST_F(HotKeyManagerTest, HoldShortcutsActOnReleaseOrdinaryOnesDoNot) {
    const HotKeySpec dictation{9, 6144}, reply{15, 6144};
    manager->registerHold(dictation, [&] { calls.push_back("appui"); }, [&] { calls.push_back("relâché"); });
    manager->registerHotKey(reply, [&] { calls.push_back("réponse"); });
    // Sent directly rather than through press(), which would run the queue and hide the moment
    // between the event and its action.
    grabber->send(9, 6144, false);
    EXPECT_TRUE(calls.empty()) << "actions wait for the main queue";
    queue.runPending();
    release(dictation);
    press(reply);
    // An ordinary shortcut has no release action, so this adds nothing to calls.
    release(reply);
    EXPECT_EQ(calls, (std::vector<std::string>{"appui", "relâché", "réponse"}));
}

TEST_F(HotKeyManagerTest, AfterUnregisterAllNothingFiresAndIdsKeepGrowing) {
    const HotKeySpec listen{1, 6144};
    manager->registerHotKey(listen, [&] { calls.push_back("old"); });
    manager->registerHotKey({2, 6144}, [] {});
    // The event is queued but not yet run, so unregisterAll must also silence actions already
    // waiting.
    grabber->send(1, 6144, false);  // already on its way when everything goes
    manager->unregisterAll();
    queue.runPending();
    press(listen);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(grabber->grabs.empty());
    manager->registerHotKey(listen, [&] { calls.push_back("new"); });
    // Ids 1 and 2 went to the removed shortcuts and are not given out again.
    EXPECT_EQ(grabber->grabs.back().id, 3u);
    press(listen);
    EXPECT_EQ(calls, std::vector<std::string>{"new"});
}

TEST(HotKeyManagerAvailabilityTest, WithoutAGrabberEveryRegistrationFailsAndSaysWhy) {
    orvanta::platform::ManualMainQueue queue;
    std::vector<std::string> log;
    // With no grabber the reported code is -1, where a refusal by the grabber gives 10.
    orvanta::ui::HotKeyManager manager(queue, nullptr,
                                       [&](std::string_view, std::string_view line) { log.emplace_back(line); },
                                       {false, "Raccourcis globaux indisponibles sous Wayland"});
    EXPECT_FALSE(manager.availability().available);
    EXPECT_FALSE(manager.registerHotKey({1, 6144}, [] {}));
    EXPECT_EQ(log.back(), "échec d'enregistrement (-1) pour Ctrl+Alt+S");
}

TEST(HotKeySessionTest, WaylandWithoutADisplayForUsIsUnavailable) {
    struct Env {
        const char* name;
        const char* saved;
    };
    std::vector<Env> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) {
        const char* value = std::getenv(name);
        // The values are copied because changing the environment can invalidate what getenv
        // returned. A null copy records that the variable was not set.
        saved.push_back({name, value ? strdup(value) : nullptr});
    }
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    ::setenv("DISPLAY", ":0", 1);
    // DISPLAY is set too, so an X display offered inside a Wayland session is not enough.
    auto availability = keyboard::sessionAvailability();
    // These checks use EXPECT because a failed ASSERT would leave the test before the environment
    // is put back.
    EXPECT_FALSE(availability.available);
    EXPECT_NE(availability.reason.find("Wayland"), std::string::npos);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_SESSION_TYPE");
    // Only DISPLAY is left of the three, which makes it a plain X session.
    EXPECT_TRUE(keyboard::sessionAvailability().available);
    ::unsetenv("DISPLAY");
    EXPECT_FALSE(keyboard::sessionAvailability().available);
    for (const auto& e : saved) {
        if (e.saved) {
            ::setenv(e.name, e.saved, 1);
            // setenv has made its own copy by now, so the saved string can go.
            free(const_cast<char*>(e.saved));
        } else {
            ::unsetenv(e.name);
        }
    }
}

}  // namespace

}  // namespace hotKeyManagerTests
