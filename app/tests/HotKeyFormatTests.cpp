/*
 * Checks how a stored shortcut is written for the user and how its key code and modifier mask
 * convert to X11 and back. The text lists modifiers as Ctrl, Alt, Maj, Super, then the key's name,
 * or # and the number when it has none. That # also serves the last test as the sign of an unnamed
 * key, so a real name must not begin with it.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/Platform/Keyboard/KeyCodes.hpp"
#include "app/UI/HotKeyFormat.hpp"

namespace hotKeyFormatTests {

namespace HotKeyFormat = orvanta::ui::HotKeyFormat;
namespace keycodes = orvanta::platform::keyboard::keycodes;
using orvanta::HotKeySpec;

namespace {

TEST(HotKeyFormatTest, KeyNamesInFixedOrderJoinedByPlus) {
    struct Case {
        HotKeySpec spec;
        std::string text;
    };
    // The mask bits are command 0x100, shift 0x200, option 0x800 and control 0x1000, so 0x1B00 is
    // all four.
    const std::vector<Case> cases = {
        {{0, HotKeySpec::command | HotKeySpec::shift}, "Maj+Super+A"},
        {{50, HotKeySpec::command}, "Super+#50"},
        {{49, HotKeySpec::control | HotKeySpec::option}, "Ctrl+Alt+Espace"},
        {{15, 0x1B00}, "Ctrl+Alt+Maj+Super+R"},
        {{9, 6144}, "Ctrl+Alt+V"},
        {{36, 6144}, "Ctrl+Alt+Entrée"},
        {{48, 0}, "Tab"},
        {{51, HotKeySpec::control}, "Ctrl+Retour arrière"},
        {{53, 0}, "Échap"},
        {{111, HotKeySpec::shift}, "Maj+F12"},
        {{82, 0}, "#82"},  // the keypad has no name
    };
    for (const auto& c : cases) EXPECT_EQ(HotKeyFormat::describe(c.spec), c.text);

    int named = 0;
    for (std::uint32_t code = 0; code < 200; ++code)
        if (HotKeyFormat::keyName(code) != "#" + std::to_string(code)) ++named;
    // This count pins the whole name table: adding or removing a name means changing it.
    EXPECT_EQ(named, 63);
    for (std::uint32_t code : {10u, 30u, 33u, 39u, 42u, 50u})
        EXPECT_EQ(HotKeyFormat::keyName(code), "#" + std::to_string(code));
}

TEST(HotKeyFormatTest, DesktopModifierStateToTheStoredMask) {
    const std::uint32_t all = keycodes::x11Control | keycodes::x11Mod1 | keycodes::x11Shift | keycodes::x11Mod4;
    EXPECT_EQ(HotKeyFormat::carbonModifiers(all), 0x1B00u);
    EXPECT_EQ(HotKeyFormat::carbonModifiers(keycodes::x11Control | keycodes::x11Lock | keycodes::x11Mod2), 0x1000u)
        << "Caps Lock and Num Lock are dropped";
    // The same number means command in a stored mask, so the two kinds of mask must not be mixed
    // up.
    EXPECT_EQ(HotKeyFormat::carbonModifiers(0x100 /* a mouse button */), 0u);
    for (std::uint32_t mask : {0x100u, 0x200u, 0x800u, 0x1000u, 0x1800u, 0x1B00u})
        EXPECT_EQ(keycodes::maskFromX11(keycodes::x11Modifiers(mask)), mask);
}

TEST(HotKeyFormatTest, KeyPositionsMapToTheDesktopsKeys) {
    struct Case {
        std::uint32_t stored;
        std::optional<std::uint32_t> x11;
    };
    // A→38, Return→36, Space→65, Escape→9, F1→67, Left→113, right Option→108, Fn: none.
    for (const Case& c : std::vector<Case>{{0, 38}, {36, 36}, {49, 65}, {53, 9}, {122, 67}, {123, 113},
                                           {61, 108}, {63, std::nullopt}, {52, std::nullopt}, {500, std::nullopt}})
        EXPECT_EQ(keycodes::x11KeyCode(c.stored), c.x11) << c.stored;
    // Every named key has a position, and positions map back one to one.
    std::set<std::uint32_t> seen;
    // Codes without an X11 key are skipped only after the name check, so a named key without a
    // position still fails. The set catches two stored codes that share one X11 key.
    for (std::uint32_t code = 0; code < 128; ++code) {
        const auto x11 = keycodes::x11KeyCode(code);
        if (HotKeyFormat::keyName(code)[0] != '#') {
            EXPECT_TRUE(x11.has_value()) << code;
        }
        if (!x11) continue;
        EXPECT_TRUE(seen.insert(*x11).second) << code;
        EXPECT_EQ(keycodes::virtualKeyCodeFromX11(*x11), code);
    }
}

}  // namespace

}  // namespace hotKeyFormatTests
