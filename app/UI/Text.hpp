#pragma once

#include <string>

#include "app/UI/Fonts.hpp"
#include "app/UI/Theme.hpp"

class QLabel;
class QWidget;

namespace orvanta::ui {

// How a run of interface text looks.
struct TextStyle {
    double size = 13;
    FontWeight weight = FontWeight::regular;
    FontDesign design = FontDesign::standard;
    const ThemeColor* color = &Theme::ink;
    double opacity = 1;
    double tracking = 0;
    bool wraps = false;       // wraps over as many lines as needed
    bool selectable = false;  // the user can select and copy it
};

// A label in that style whose colour follows the appearance.
QLabel* makeText(const std::string& text, const TextStyle& style, QWidget* parent = nullptr);
// Gives an existing label the style (text unchanged).
void applyTextStyle(QLabel* label, const TextStyle& style);

}  // namespace orvanta::ui
