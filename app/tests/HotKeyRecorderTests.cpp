/*
 * Follows a shortcut from the key press that records it to the text that shows it and the X11 key
 * that grabs it. The recorder installs a handler in a key monitor while it records, and writes the
 * accepted combination to the settings store through a binding. The remaining tests hold the Qt,
 * stored and X11 key tables together, so that what can be recorded can also be grabbed. Changing
 * one table therefore usually means checking the others.
 */
#include "app/UI/Settings/HotKeyRecorder.hpp"

#include <gtest/gtest.h>

#include <QtCore/qnamespace.h>
#include <set>

#include "app/Platform/Keyboard/KeyCodes.hpp"
#include "app/UI/HotKeyFormat.hpp"
#include "app/UI/KeyCodes.hpp"
#include "app/tests/SettingsTestSupport.hpp"

namespace orvanta::hotKeyRecorderTests {
namespace {

// Plays the application's key presses to whichever handler is installed.
class FakeKeyMonitor final : public KeyPressMonitor {
public:
    // Tokens start at 1 and are not reused, so removing an old one cannot take away a newer
    // handler.
    std::optional<int> install(Handler handler) override {
        handlers[++last] = std::move(handler);
        return last;
    }
    void remove(int token) override { handlers.erase(token); }
    // Goes through a copy because a handler may remove itself during the call, as the recorder
    // does once it accepts a key. Erasing from the map being walked would break the loop and
    // destroy the handler while it runs.
    void press(const KeyPress& p) {
        auto copy = handlers;
        for (auto& [token, handler] : copy) handler(p);
    }
    std::map<int, Handler> handlers;
    int last = 0;
};

constexpr std::uint32_t ctrl = HotKeySpec::control, opt = HotKeySpec::option, shift = HotKeySpec::shift,
                        cmd = HotKeySpec::command;

TEST(HotKeyRecorder, RecordsTheFirstKeyWithAModifier) {
    struct Case {
        const char* name;
        std::vector<KeyPress> presses;
        HotKeySpec expected;
        bool stillRecording;
    };
    // Differs from each combination the cases record, so an untouched setting can be told from a
    // written one.
    const HotKeySpec before{1, 0x1800};
    // A press holds an optional key code, the modifiers, and a flag for a key that is itself a
    // modifier. No code is nullopt and not 0, because 0 is the letter A. In the third case A alone
    // is ignored, and the second press then stores {0, 0x300}.
    const Case cases[] = {
        {"control-option-K", {{40, ctrl | opt}}, {40, 0x1800}, false},
        {"A alone waits", {{0, 0}}, before, true},
        {"A alone then shift-command-A", {{0, 0}, {0, shift | cmd}}, {0, shift | cmd}, false},
        {"escape cancels", {{53, 0}}, before, false},
        {"shift-command-escape cancels", {{53, shift | cmd}}, before, false},
        {"a modifier key on its own", {{std::nullopt, ctrl, true}}, before, true},
        {"a key without counterpart", {{std::nullopt, ctrl}}, before, true},
        {"keypad 1 is stored though it has no name", {{83, ctrl}}, {83, ctrl}, false},
        {"delete with a modifier is a key like any other", {{51, cmd}}, {51, cmd}, false},
        {"only the first combination counts", {{40, ctrl}, {41, ctrl}}, {40, ctrl}, false},
    };
    for (const auto& c : cases) {
        testing::SettingsFixture f;
        f.store.update([&](SettingsData& d) { d.hotkeyToggleListening = before; });
        // Declared before the recorder and so destroyed after it: the recorder's destructor still
        // has a monitor to remove its handler from.
        FakeKeyMonitor monitor;
        HotKeyRecorder recorder(bindSetting(f.store, &SettingsData::hotkeyToggleListening), monitor);
        recorder.toggle();
        ASSERT_TRUE(recorder.recording());
        EXPECT_EQ(recorder.title(), "Tape le raccourci…");
        // Presses go on after the recorder has finished. In the last case the handler is gone by
        // the time 41 arrives, so 40 stays stored.
        for (const auto& p : c.presses) monitor.press(p);
        EXPECT_EQ(f.store.data().hotkeyToggleListening, c.expected) << c.name;
        EXPECT_EQ(recorder.recording(), c.stillRecording) << c.name;
        // The handler must live exactly as long as the recording: one while it waits, none once it
        // has stored or cancelled.
        EXPECT_EQ(monitor.handlers.size(), c.stillRecording ? 1u : 0u) << c.name << ": monitor left behind";
    }
}

TEST(HotKeyRecorder, SecondClickAndDestructionRemoveTheMonitor) {
    testing::SettingsFixture f;
    FakeKeyMonitor monitor;
    {
        // The inner scope destroys the recorder before the last check, while the monitor is still
        // there to be looked at.
        HotKeyRecorder recorder(bindSetting(f.store, &SettingsData::hotkeyReply), monitor);
        EXPECT_FALSE(recorder.recording());
        EXPECT_FALSE(recorder.monitoring());
        EXPECT_EQ(recorder.title(), "Ctrl+Alt+R");
        recorder.toggle();
        // The second toggle cancels: the handler goes and the shortcut keeps its default, key 15
        // with control and option.
        recorder.toggle();
        EXPECT_FALSE(recorder.recording());
        EXPECT_TRUE(monitor.handlers.empty());
        EXPECT_EQ(f.store.data().hotkeyReply, (HotKeySpec{15, 0x1800}));

        // Recording is left running on purpose, so that only the destructor can remove the
        // handler.
        recorder.toggle();
        EXPECT_EQ(monitor.handlers.size(), 1u);
    }
    EXPECT_TRUE(monitor.handlers.empty()) << "a recorder that is gone keeps no monitor";
}

TEST(HotKeyFormat, DescribesModifiersInOrderThenTheKey) {
    const std::pair<HotKeySpec, std::string> cases[] = {
        {{1, 0x1800}, "Ctrl+Alt+S"},
        {{43, 0x1800}, "Ctrl+Alt+,"},
        {{0, shift | cmd}, "Maj+Super+A"},
        {{50, cmd}, "Super+#50"},
        {{49, ctrl | opt}, "Ctrl+Alt+Espace"},
        {{53, 0}, "Échap"},
        {{111, ctrl | opt | shift | cmd}, "Ctrl+Alt+Maj+Super+F12"},
        {{83, ctrl}, "Ctrl+#83"},
    };
    // The order of the text comes from describe and not from how the bits were combined: the shift
    // and command bits always read Maj, then Super.
    for (const auto& [spec, text] : cases) EXPECT_EQ(ui::HotKeyFormat::describe(spec), text);
}

TEST(KeyCodes, EveryRecordableKeyCanBeGrabbed) {
    namespace x11 = platform::keyboard::keycodes;
    std::set<std::uint32_t> codes;
    for (const auto& e : keycodes::table()) {
        // insert reports false for a code already in the set, which is how a duplicate row is
        // found.
        EXPECT_TRUE(codes.insert(e.keyCode).second) << "key code " << e.keyCode << " twice";
        EXPECT_EQ(keycodes::keyCodeFromQt(e.qtKey, e.keypad), e.keyCode) << e.keyCode;
        // What the recorder stores, the global shortcuts can grab, and the
        // X11 key of a press leads back to the same stored code.
        const auto grabbed = x11::x11KeyCode(e.keyCode);
        // Stops the test when there is no X11 key, because the next line reads the value.
        ASSERT_TRUE(grabbed) << e.keyCode;
        EXPECT_EQ(x11::virtualKeyCodeFromX11(*grabbed), e.keyCode);
    }
    // Every named key of the shortcut text can be recorded from Qt.
    for (std::uint32_t code = 0; code < 128; ++code)
        if (ui::HotKeyFormat::keyName(code).front() != '#') {
            // The check runs one way only: a key may be recordable without having a name, as 83
            // is.
            EXPECT_TRUE(codes.count(code)) << code;
        }
}

TEST(KeyCodes, DefaultShortcutsAndQtKeys) {
    // The stored defaults land on the X11 keys of the same letters.
    const std::pair<std::uint32_t, std::uint32_t> defaults[] = {{1, 39}, {4, 43}, {46, 58}, {2, 40}, {43, 59},
                                                                {9, 55}, {15, 27}, {36, 36}, {45, 57}, {8, 54}};
    // For example, stored code 1 is S, which is X11 key 39.
    for (const auto& [code, x11] : defaults) EXPECT_EQ(platform::keyboard::keycodes::x11KeyCode(code), x11) << code;

    struct QtCase {
        int key;
        bool keypad;
        std::optional<std::uint32_t> code;
    };
    // The keypad flag is part of the lookup: the asterisk gives 67 with it and 28 without.
    // Backtab, which Qt reports for Shift+Tab, leads to the same 48 as Tab. A key with no
    // counterpart gives nullopt, since 0 would mean A.
    const QtCase qt[] = {
        {Qt::Key_K, false, 40},          {Qt::Key_Comma, false, 43},   {Qt::Key_Exclam, false, 18},
        {Qt::Key_Question, false, 44},   {Qt::Key_Backtab, false, 48}, {Qt::Key_1, true, 83},
        {Qt::Key_Enter, true, 76},       {Qt::Key_Home, true, 115},    {Qt::Key_Escape, false, 53},
        {Qt::Key_Asterisk, false, 28},   {Qt::Key_Asterisk, true, 67}, {Qt::Key_Eacute, false, std::nullopt},
        {0, false, std::nullopt},
    };
    for (const auto& c : qt) EXPECT_EQ(keycodes::keyCodeFromQt(c.key, c.keypad), c.code) << c.key;

    for (int key : {Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_Meta, Qt::Key_CapsLock, Qt::Key_AltGr})
        EXPECT_TRUE(keycodes::isModifierKey(key));
    EXPECT_FALSE(keycodes::isModifierKey(Qt::Key_A));
}

TEST(KeyCodes, ModifierMasks) {
    namespace x11 = platform::keyboard::keycodes;
    struct Case {
        std::uint32_t carbon;
        std::uint32_t x11;
        int qt;
    };
    // In the last row 0x4D is Shift 0x01, Control 0x04, Mod1 0x08 and Mod4 0x40 added together.
    // Command pairs with Mod4 in X11 and with Meta in Qt.
    const Case cases[] = {
        {0, 0, 0},
        {ctrl | opt, x11::x11Control | x11::x11Mod1, Qt::ControlModifier | Qt::AltModifier},
        {shift | cmd, x11::x11Shift | x11::x11Mod4, Qt::ShiftModifier | Qt::MetaModifier},
        {0x1B00, 0x4D, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier},
    };
    // Each row is read in both directions between the stored and X11 masks, but only from Qt to
    // the stored one.
    for (const auto& c : cases) {
        EXPECT_EQ(x11::x11Modifiers(c.carbon), c.x11);
        EXPECT_EQ(x11::maskFromX11(c.x11), c.carbon);
        EXPECT_EQ(keycodes::modifiersFromQt(c.qt), c.carbon);
    }
    // Locks and other flags drop.
    EXPECT_EQ(x11::maskFromX11(x11::x11Lock | x11::x11Mod2 | x11::x11Control), ctrl);
    EXPECT_EQ(keycodes::modifiersFromQt(Qt::KeypadModifier | Qt::GroupSwitchModifier), 0u);
    // Neither bit is one of the four stored modifiers, so nothing reaches the X11 mask.
    EXPECT_EQ(x11::x11Modifiers(0x80 | 0x400), 0u);
}

}  // namespace
}  // namespace orvanta::hotKeyRecorderTests
