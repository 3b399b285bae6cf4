#pragma once

#include <cstdint>
#include <span>

#include "platform/Concurrency/Signal.hpp"

namespace orvanta::platform::appearance {
class ColorSchemeSource;
}

class QColor;
class QWidget;

namespace orvanta::ui {

// The desktop's light or dark look. Anything that is not a clear preference
// for dark draws the light values.
enum class Appearance { light, dark };

// An 8-bit sRGB colour, alpha 1.
struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// A palette colour with one value per appearance. It is resolved each time it
// is drawn, so views follow a switch of appearance without being rebuilt.
class ThemeColor {
public:
    // Dark first, as the palette table lists them.
    constexpr ThemeColor(Rgb dark, Rgb light) : dark_(dark), light_(light) {}
    ThemeColor(const ThemeColor&) = delete;
    ThemeColor& operator=(const ThemeColor&) = delete;

    Rgb resolve(Appearance appearance) const noexcept { return appearance == Appearance::dark ? dark_ : light_; }
    // For the appearance in force now.
    Rgb current() const noexcept;
    QColor color(double opacity = 1.0) const;

private:
    Rgb dark_;
    Rgb light_;
};

// The palette every view draws with. Colours are compared by identity (each
// is one object for the life of the process).
struct Theme {
    static const ThemeColor paper;      // fields, editors, key caps, list rows
    static const ThemeColor paper2;     // chip track, subtle buttons
    static const ThemeColor card;       // cards, plain buttons, selected chip
    static const ThemeColor ink;        // primary text
    static const ThemeColor muted;      // secondary text, placeholders
    static const ThemeColor line;       // 1 pt outlines
    static const ThemeColor brand;      // accent
    static const ThemeColor onBrand;    // label on a brand fill
    static const ThemeColor brandSoft;  // soft accent panels and capsules
    static const ThemeColor ok;
    static const ThemeColor amber;
    static const ThemeColor danger;

    // The twelve colours above, in that order.
    static std::span<const ThemeColor* const> all();

    static Appearance appearance() noexcept;
    // Switches every view to `appearance`: the application palette is rebuilt,
    // widgets bound to palette colours take their new values and everything
    // repaints. Main thread; a no-op when nothing changes.
    static void setAppearance(Appearance appearance);
    // Emitted on the main thread after a change of appearance.
    static platform::Signal<Appearance>& appearanceChanged();
    // Follows the desktop's preference from now on (dark when it prefers
    // dark, light otherwise), starting with its current value.
    [[nodiscard]] static platform::Connection follow(platform::appearance::ColorSchemeSource& source);
    // Gives the application the palette of the current appearance; called
    // once the application object exists.
    static void applyPalette();

    // Gives the widget's text (and, with `background`, its fill) a palette
    // colour that follows the appearance from now on.
    static void bindText(QWidget* widget, const ThemeColor& color, double opacity = 1.0);
    static void bindBackground(QWidget* widget, const ThemeColor& color);
};

// Short names some views read.
struct Glass {
    static const ThemeColor& muted;  // same object as Theme::muted
    static const ThemeColor& amber;  // same object as Theme::amber
};

}  // namespace orvanta::ui
