/*
 * Translates keys and modifiers between the stored form, X11 and Qt. One constant table holds a
 * row per key with its code in each system, and the lookups scan it from the top; a second, small
 * table covers symbols that US keyboards type with shift. Key lookups return an empty optional for
 * an unknown key, while modifier conversions go bit by bit and drop what they don't know. The
 * functions share only constants, so they can be called in any order.
 */
#include "app/UI/KeyCodes.hpp"

#include <array>

#include <QtCore/qnamespace.h>

namespace orvanta::keycodes {

namespace {

// Stored key code, X11 key code, Qt key (US layout), keypad. The modifier keys
// themselves are left out: they never form a shortcut.
constexpr Entry kTable[] = {
    {0, 38, Qt::Key_A, false},   {1, 39, Qt::Key_S, false},    {2, 40, Qt::Key_D, false},
    {3, 41, Qt::Key_F, false},   {4, 43, Qt::Key_H, false},    {5, 42, Qt::Key_G, false},
    {6, 52, Qt::Key_Z, false},   {7, 53, Qt::Key_X, false},    {8, 54, Qt::Key_C, false},
    {9, 55, Qt::Key_V, false},   {10, 94, 0, false},  // the extra key of ISO keyboards
    {11, 56, Qt::Key_B, false},  {12, 24, Qt::Key_Q, false},   {13, 25, Qt::Key_W, false},
    {14, 26, Qt::Key_E, false},  {15, 27, Qt::Key_R, false},   {16, 29, Qt::Key_Y, false},
    {17, 28, Qt::Key_T, false},  {18, 10, Qt::Key_1, false},   {19, 11, Qt::Key_2, false},
    {20, 12, Qt::Key_3, false},  {21, 13, Qt::Key_4, false},   {22, 15, Qt::Key_6, false},
    {23, 14, Qt::Key_5, false},  {24, 21, Qt::Key_Equal, false}, {25, 18, Qt::Key_9, false},
    {26, 16, Qt::Key_7, false},  {27, 20, Qt::Key_Minus, false}, {28, 17, Qt::Key_8, false},
    {29, 19, Qt::Key_0, false},  {30, 35, Qt::Key_BracketRight, false}, {31, 32, Qt::Key_O, false},
    {32, 30, Qt::Key_U, false},  {33, 34, Qt::Key_BracketLeft, false}, {34, 31, Qt::Key_I, false},
    {35, 33, Qt::Key_P, false},  {36, 36, Qt::Key_Return, false}, {37, 46, Qt::Key_L, false},
    {38, 44, Qt::Key_J, false},  {39, 48, Qt::Key_Apostrophe, false}, {40, 45, Qt::Key_K, false},
    {41, 47, Qt::Key_Semicolon, false}, {42, 51, Qt::Key_Backslash, false}, {43, 59, Qt::Key_Comma, false},
    {44, 61, Qt::Key_Slash, false}, {45, 57, Qt::Key_N, false}, {46, 58, Qt::Key_M, false},
    {47, 60, Qt::Key_Period, false}, {48, 23, Qt::Key_Tab, false}, {49, 65, Qt::Key_Space, false},
    {50, 49, Qt::Key_QuoteLeft, false}, {51, 22, Qt::Key_Backspace, false}, {53, 9, Qt::Key_Escape, false},
    {64, 195, Qt::Key_F17, false}, {65, 91, Qt::Key_Period, true}, {67, 63, Qt::Key_Asterisk, true},
    {69, 86, Qt::Key_Plus, true}, {71, 77, Qt::Key_Clear, true}, {72, 123, Qt::Key_VolumeUp, false},
    {73, 122, Qt::Key_VolumeDown, false}, {74, 121, Qt::Key_VolumeMute, false}, {75, 106, Qt::Key_Slash, true},
    {76, 104, Qt::Key_Enter, true}, {78, 82, Qt::Key_Minus, true}, {79, 196, Qt::Key_F18, false},
    {80, 197, Qt::Key_F19, false}, {81, 125, Qt::Key_Equal, true}, {82, 90, Qt::Key_0, true},
    {83, 87, Qt::Key_1, true},   {84, 88, Qt::Key_2, true},    {85, 89, Qt::Key_3, true},
    {86, 83, Qt::Key_4, true},   {87, 84, Qt::Key_5, true},    {88, 85, Qt::Key_6, true},
    {89, 79, Qt::Key_7, true},   {90, 198, Qt::Key_F20, false}, {91, 80, Qt::Key_8, true},
    {92, 81, Qt::Key_9, true},   {96, 71, Qt::Key_F5, false},  {97, 72, Qt::Key_F6, false},
    {98, 73, Qt::Key_F7, false}, {99, 69, Qt::Key_F3, false},  {100, 74, Qt::Key_F8, false},
    {101, 75, Qt::Key_F9, false}, {103, 95, Qt::Key_F11, false}, {105, 191, Qt::Key_F13, false},
    {106, 194, Qt::Key_F16, false}, {107, 192, Qt::Key_F14, false}, {109, 76, Qt::Key_F10, false},
    {111, 96, Qt::Key_F12, false}, {113, 193, Qt::Key_F15, false},
    {114, 118, Qt::Key_Insert, false},  // Help sits where PC keyboards have Insert
    {115, 110, Qt::Key_Home, false}, {116, 112, Qt::Key_PageUp, false}, {117, 119, Qt::Key_Delete, false},
    {118, 70, Qt::Key_F4, false}, {119, 115, Qt::Key_End, false}, {120, 68, Qt::Key_F2, false},
    {121, 117, Qt::Key_PageDown, false}, {122, 67, Qt::Key_F1, false}, {123, 113, Qt::Key_Left, false},
    {124, 114, Qt::Key_Right, false}, {125, 116, Qt::Key_Down, false}, {126, 111, Qt::Key_Up, false},
};

// The symbols a US keyboard types with shift, and the key that bears them.
constexpr std::array<std::pair<int, std::uint32_t>, 22> kShifted{{
    {Qt::Key_Exclam, 18},     {Qt::Key_At, 19},         {Qt::Key_NumberSign, 20}, {Qt::Key_Dollar, 21},
    {Qt::Key_Percent, 23},    {Qt::Key_AsciiCircum, 22}, {Qt::Key_Ampersand, 26}, {Qt::Key_Asterisk, 28},
    {Qt::Key_ParenLeft, 25},  {Qt::Key_ParenRight, 29}, {Qt::Key_Underscore, 27}, {Qt::Key_Plus, 24},
    {Qt::Key_BraceLeft, 33},  {Qt::Key_BraceRight, 30}, {Qt::Key_Colon, 41},      {Qt::Key_QuoteDbl, 39},
    {Qt::Key_Bar, 42},        {Qt::Key_Less, 43},       {Qt::Key_Greater, 47},    {Qt::Key_Question, 44},
    {Qt::Key_AsciiTilde, 50}, {Qt::Key_Backtab, 48},
}};

}  // namespace

// The span points at a constant with static lifetime, so it stays valid for the whole run. Rows
// ascend by stored code but have gaps (52 is absent), so a code can't serve as an index.
std::span<const Entry> table() { return kTable; }

// Codes are unique in both columns, so this and keyCodeFromX11 undo each other: 1 gives 39, and 39
// gives 1.
std::optional<std::uint32_t> x11FromKeyCode(std::uint32_t keyCode) {
    for (const Entry& e : kTable)
        if (e.keyCode == keyCode) return e.x11;
    return std::nullopt;
}

// Stored code 0 is a real key (X11 38), so callers must test the optional itself and not the
// number in it.
std::optional<std::uint32_t> keyCodeFromX11(std::uint32_t x11) {
    for (const Entry& e : kTable)
        if (e.x11 == x11) return e.keyCode;
    return std::nullopt;
}

// Tries three sources in order: a row with the same key and keypad flag, then for keypad events a
// main keyboard row, then the shifted symbols. The flag separates keys that exist twice:
// Key_Asterisk from the keypad matches row 67 at once, while from the main keyboard it matches no
// row and gets 28, the 8 key, from kShifted. Key_Left from the keypad has no keypad row and falls
// back to 123.
std::optional<std::uint32_t> keyCodeFromQt(int qtKey, bool keypad) {
    // The row for stored code 10 carries Qt key 0 because it has no Qt key; without this test a
    // key of 0 would match it.
    if (qtKey == 0) return std::nullopt;
    for (const Entry& e : kTable)
        if (e.qtKey == qtKey && e.keypad == keypad) return e.keyCode;
    // Keypad keys without Num Lock report the keys they stand for.
    if (keypad)
        for (const Entry& e : kTable)
            if (e.qtKey == qtKey && !e.keypad) return e.keyCode;
    for (const auto& [key, code] : kShifted)
        if (key == qtKey) return code;
    return std::nullopt;
}

// Each stored bit sets one X11 bit: 0x1800 (control and option) gives 0x04 | 0x08 = 0x0C.
std::uint32_t x11FromModifiers(std::uint32_t carbon) {
    std::uint32_t state = 0;
    if (carbon & 0x1000) state |= x11Control;
    if (carbon & 0x800) state |= x11Mod1;
    if (carbon & 0x200) state |= x11Shift;
    if (carbon & 0x100) state |= x11Mod4;
    return state;
}

// Lock bits are left out, so Num Lock doesn't alter a shortcut: state 0x14 (Control and Mod2)
// gives 0x1000, as does 0x04 alone.
std::uint32_t modifiersFromX11(std::uint32_t state) {
    std::uint32_t carbon = 0;
    if (state & x11Control) carbon |= 0x1000;
    if (state & x11Mod1) carbon |= 0x800;
    if (state & x11Shift) carbon |= 0x200;
    if (state & x11Mod4) carbon |= 0x100;
    return carbon;
}

// Control with Shift gives 0x1000 | 0x200 = 0x1200, the mask modifiersFromX11 makes from 0x05, so
// masks from either source can be compared.
std::uint32_t modifiersFromQt(int qtModifiers) {
    std::uint32_t carbon = 0;
    if (qtModifiers & Qt::ControlModifier) carbon |= 0x1000;
    if (qtModifiers & Qt::AltModifier) carbon |= 0x800;
    if (qtModifiers & Qt::ShiftModifier) carbon |= 0x200;
    if (qtModifiers & Qt::MetaModifier) carbon |= 0x100;
    return carbon;
}

// None of these keys has a row in the tables, so keyCodeFromQt finds nothing for them either; this
// test tells a lone modifier from a key that has no stored code.
bool isModifierKey(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
        case Qt::Key_ScrollLock:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        case Qt::Key_Mode_switch:
            return true;
        default:
            return false;
    }
}

}  // namespace orvanta::keycodes
