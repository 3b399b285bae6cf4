#pragma once

#include <string>

#include "app/UI/Surface.hpp"

class QWidget;

namespace orvanta::ui {

// A keyboard shortcut shown as one key cap (a whole shortcut on one cap).
struct KeyCap {
    std::string text;

    static constexpr double fontSize = 12;
    static constexpr double paddingH = 9;
    static constexpr double paddingV = 3;
    // Radius 6, `paper` fill, 1 pt `line` outline; the text is `ink`.
    static SurfaceStyle style();

    QWidget* make(QWidget* parent = nullptr) const;
};

}  // namespace orvanta::ui
