#pragma once

#include <string>

#include "app/UI/Fonts.hpp"
#include "app/UI/Theme.hpp"

class QWidget;

namespace orvanta::ui {

class KatexSchemeHandler;

// A suggestion's text: plain text, or, when it holds LaTeX mathematics, a
// math view that typesets it. The math view starts 24 points high and
// follows the height its page measures; plain text never starts a web page.
struct RichText {
    std::string text;
    double size = 15;
    FontWeight weight = FontWeight::regular;
    const ThemeColor* color = &Theme::ink;  // plain text; the math page uses the ink values
    double opacity = 1;

    static bool showsMath(const std::string& text);

    QWidget* make(QWidget* parent = nullptr) const;
    // Shows this content on a widget `make` built, switching between plain
    // text and the math view when the text changes kind.
    void update(QWidget* widget) const;

    // Where math views take their files from (tests); null for the application's resources.
    static void setSchemeHandler(const KatexSchemeHandler* handler);
};

}  // namespace orvanta::ui
