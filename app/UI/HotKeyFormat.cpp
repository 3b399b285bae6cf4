/*
 * Turns a stored shortcut into display text, and the desktop's modifier state into the stored
 * mask. describe puts the words of the held modifiers before the name found for the key code, and
 * describeDefault takes the same path with a default settings value.
 */
#include "app/UI/HotKeyFormat.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "app/Platform/Keyboard/KeyCodes.hpp"
#include "core/PlatformWords.hpp"

namespace orvanta::ui::HotKeyFormat {

namespace {

// Rows need no order, since keyName scans from the top. The array size must equal the number of
// rows: too small doesn't compile, and too large adds rows with code 0 and an empty name.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 63> names = {{
    {0, "A"},     {1, "S"},      {2, "D"},   {3, "F"},   {4, "H"},   {5, "G"},   {6, "Z"},   {7, "X"},
    {8, "C"},     {9, "V"},      {11, "B"},  {12, "Q"},  {13, "W"},  {14, "E"},  {15, "R"},  {16, "Y"},
    {17, "T"},    {18, "1"},     {19, "2"},  {20, "3"},  {21, "4"},  {22, "6"},  {23, "5"},  {24, "="},
    {25, "9"},    {26, "7"},     {27, "-"},  {28, "8"},  {29, "0"},  {31, "O"},  {32, "U"},  {34, "I"},
    {35, "P"},    {37, "L"},     {38, "J"},  {40, "K"},  {41, ";"},  {43, ","},  {44, "/"},  {45, "N"},
    {46, "M"},    {47, "."},     {49, "Espace"}, {36, "Entrée"}, {48, "Tab"}, {51, "Retour arrière"}, {53, "Échap"},
    {123, "←"},   {124, "→"},    {125, "↓"}, {126, "↑"}, {122, "F1"}, {120, "F2"}, {99, "F3"}, {118, "F4"}, {96, "F5"},
    {97, "F6"},   {98, "F7"},    {100, "F8"}, {101, "F9"}, {109, "F10"}, {103, "F11"}, {111, "F12"},
}};

}  // namespace

std::string keyName(std::uint32_t keyCode) {
    for (const auto& [code, name] : names)
        if (code == keyCode) return std::string(name);
    // A key without a row still gets a label: code 10 gives "#10".
    std::string unnamed(1, '#');
    unnamed += std::to_string(keyCode);
    return unnamed;
}

std::string describe(const HotKeySpec& spec) {
    // Gives the word when the modifier's bit is set, else an empty view, so each modifier keeps
    // its fixed place in the list below.
    const auto held = [&](std::uint32_t mask, std::string_view word) {
        return (spec.modifiers & mask) != 0 ? word : std::string_view();
    };
    // Stored option and command are the Alt and Super keys here (see KeyCodes).
    return PlatformWords::chord({held(HotKeySpec::control, PlatformWords::controlKey),
                                 held(HotKeySpec::option, PlatformWords::altKey),
                                 held(HotKeySpec::shift, PlatformWords::shiftKey),
                                 held(HotKeySpec::command, PlatformWords::superKey), keyName(spec.keyCode)});
}

std::string describeDefault(HotKeySpec SettingsData::*shortcut) {
    // Built once, on first use, and never changed, so the text doesn't follow what the user has
    // set.
    static const SettingsData defaults{};
    return describe(defaults.*shortcut);
}

std::uint32_t carbonModifiers(std::uint32_t platformFlags) {
    return platform::keyboard::keycodes::maskFromX11(platformFlags);
}

}  // namespace orvanta::ui::HotKeyFormat
