/*
 * Maps the interface's own size, weight and design values to Qt fonts, and its weights to CSS
 * numbers.
 */
#include "app/UI/Fonts.hpp"

#include <QApplication>
#include <QFont>

#include <cmath>

namespace orvanta::ui {

// Starts from the application font, so whatever is not set here follows the desktop. Sizes round
// to whole pixels with a floor of 1, because Qt rejects a pixel size of zero or less: 12.5 becomes
// 13 and 0.3 becomes 1.
QFont systemFont(double size, FontWeight weight, FontDesign design, double tracking) {
    QFont font = QGuiApplication::font();
    switch (design) {
    case FontDesign::serif:
        font.setFamilies({QStringLiteral("DejaVu Serif"), QStringLiteral("serif")});
        font.setStyleHint(QFont::Serif);
        break;
    case FontDesign::monospaced:
        font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
        font.setStyleHint(QFont::Monospace);
        break;
    // Both keep the application font's family, so rounded looks the same as standard.
    case FontDesign::standard:
    case FontDesign::rounded:
        break;
    }
    // Pixel sizes: a point here is a device-independent pixel, whatever the
    // screen's nominal resolution.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    switch (weight) {
    case FontWeight::regular: font.setWeight(QFont::Normal); break;
    case FontWeight::medium: font.setWeight(QFont::Medium); break;
    case FontWeight::semibold: font.setWeight(QFont::DemiBold); break;
    case FontWeight::bold: font.setWeight(QFont::Bold); break;
    case FontWeight::heavy: font.setWeight(QFont::Black); break;
    }
    // Absolute spacing adds this many pixels between letters, whatever the font size.
    if (tracking != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

// Bold and heavy both give 700 here, although systemFont tells them apart.
int cssWeight(FontWeight weight) {
    switch (weight) {
    case FontWeight::bold:
    case FontWeight::heavy: return 700;
    case FontWeight::semibold: return 600;
    case FontWeight::medium: return 500;
    case FontWeight::regular: break;
    }
    return 400;
}

}  // namespace orvanta::ui
