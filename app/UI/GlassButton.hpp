#pragma once

#include <string>

#include "app/UI/Surface.hpp"

class QAbstractButton;
class QWidget;

namespace orvanta::ui {

// The kit's button look. Three looks are in use: prominent, plain (neither
// flag) and subtle; with both flags set the prominent look wins.
struct GlassButton {
    bool prominent = false;
    bool subtle = false;

    struct Look {
        const ThemeColor* label = nullptr;
        SurfaceStyle surface;
    };
    // Label colour and surface of this look (fill, 1 pt outline, radius 9, shadow).
    Look look() const;

    static constexpr double fontSize = 12.5;
    static constexpr double horizontalPadding = 13;
    static constexpr double minimumHeight = 32;
    static constexpr double pressedScale = 0.98;
    static constexpr double pressedOpacity = 0.85;
    static constexpr double disabledOpacity = 0.45;

    // A push button with this look; connect to its clicked() signal.
    QAbstractButton* make(const std::string& title, QWidget* parent = nullptr) const;
};

}  // namespace orvanta::ui
