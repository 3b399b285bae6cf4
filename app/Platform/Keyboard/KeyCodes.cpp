#include "app/Platform/Keyboard/KeyCodes.hpp"

#include <array>
#include <utility>

namespace orvanta::platform::keyboard::keycodes {

namespace {

// Stored code (ANSI position) → evdev code.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 105> positions = {{
    {0, 30},   {1, 31},   {2, 32},   {3, 33},   {4, 35},   {5, 34},   {6, 44},   {7, 45},   {8, 46},
    {9, 47},   {10, 86},  {11, 48},  {12, 16},  {13, 17},  {14, 18},  {15, 19},  {16, 21},  {17, 20},
    {18, 2},   {19, 3},   {20, 4},   {21, 5},   {22, 7},   {23, 6},   {24, 13},  {25, 10},  {26, 8},
    {27, 12},  {28, 9},   {29, 11},  {30, 27},  {31, 24},  {32, 22},  {33, 26},  {34, 23},  {35, 25},
    {36, 28},  {37, 38},  {38, 36},  {39, 40},  {40, 37},  {41, 39},  {42, 43},  {43, 51},  {44, 53},
    {45, 49},  {46, 50},  {47, 52},  {48, 15},  {49, 57},  {50, 41},  {51, 14},  {53, 1},   {54, 126},
    {55, 125}, {56, 42},  {57, 58},  {58, 56},  {59, 29},  {60, 54},  {61, 100}, {62, 97},  {65, 83},
    {67, 55},  {69, 78},  {71, 69},  {75, 98},  {76, 96},  {78, 74},  {81, 117}, {82, 82},  {83, 79},
    {84, 80},  {85, 81},  {86, 75},  {87, 76},  {88, 77},  {89, 71},  {91, 72},  {92, 73},  {96, 63},
    {97, 64},  {98, 65},  {99, 61},  {100, 66}, {101, 67}, {103, 87}, {105, 183}, {107, 184}, {109, 68},
    {111, 88}, {113, 185}, {114, 110}, {115, 102}, {116, 104}, {117, 111}, {118, 62}, {119, 107},
    {120, 60}, {121, 109}, {122, 59}, {123, 105}, {124, 106}, {125, 108}, {126, 103},
}};

}  // namespace

std::optional<std::uint32_t> evdevCode(std::uint32_t virtualKeyCode) {
    for (const auto& [code, evdev] : positions)
        if (code == virtualKeyCode) return evdev;
    return std::nullopt;
}

std::optional<std::uint32_t> virtualKeyCode(std::uint32_t evdev) {
    for (const auto& [code, e] : positions)
        if (e == evdev) return code;
    return std::nullopt;
}

std::optional<std::uint32_t> x11KeyCode(std::uint32_t code) {
    const auto evdev = evdevCode(code);
    if (!evdev || *evdev + 8 > 255) return std::nullopt;
    return *evdev + 8;
}

std::optional<std::uint32_t> virtualKeyCodeFromX11(std::uint32_t x11) {
    if (x11 < 8) return std::nullopt;
    return virtualKeyCode(x11 - 8);
}

std::uint32_t x11Modifiers(std::uint32_t mask) {
    std::uint32_t state = 0;
    if (mask & control) state |= x11Control;
    if (mask & option) state |= x11Mod1;
    if (mask & shift) state |= x11Shift;
    if (mask & command) state |= x11Mod4;
    return state;
}

std::uint32_t maskFromX11(std::uint32_t state) {
    std::uint32_t mask = 0;
    if (state & x11Control) mask |= control;
    if (state & x11Mod1) mask |= option;
    if (state & x11Shift) mask |= shift;
    if (state & x11Mod4) mask |= command;
    return mask;
}

}  // namespace orvanta::platform::keyboard::keycodes
