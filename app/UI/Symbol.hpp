#pragma once

#include <string>

#include "app/UI/Fonts.hpp"
#include "app/UI/Theme.hpp"

class QPainter;
class QRectF;
class QWidget;

namespace orvanta::ui {

// A small pictogram by name, drawn with the text it stands beside (its size
// is a font size). Known names: "text.bubble", "exclamationmark.triangle",
// "clock.arrow.circlepath", "character.bubble", "mic.fill",
// "speaker.wave.2.fill", "ellipsis", "plus", "play.fill", "checkmark.circle.fill",
// "exclamationmark.circle.fill", "sparkles", "waveform", "envelope.badge",
// "list.bullet.clipboard", "hand.raised.fill", "chevron.down", "chevron.right",
// "doc.on.doc", "trash", "figure.mind.and.body"; others draw nothing.
struct Symbol {
    std::string name;
    double size = 13;
    FontWeight weight = FontWeight::regular;
    const ThemeColor* color = &Theme::ink;

    static bool isKnown(const std::string& name);
    // Draws the pictogram centred in `box`, in the colour given.
    static void paint(QPainter& painter, const QRectF& box, const std::string& name, FontWeight weight);

    QWidget* make(QWidget* parent = nullptr) const;
    // Takes this symbol's name, size and colour on a widget `make` built.
    void update(QWidget* widget) const;
};

}  // namespace orvanta::ui
