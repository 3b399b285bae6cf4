#pragma once

#include "app/UI/Surface.hpp"

class QLayout;
class QWidget;

namespace orvanta::ui {

// The dashboard's card look: `card` fill, 1 pt `line` outline, a soft shadow
// (black 0.07, radius 6, 2 pt down), content on the leading edge at full width.
SurfaceStyle glassCardStyle(double radius);
// A card around `content` with `padding` on all edges; the card takes the
// layout's widgets. The shadow's room is added around the padding.
QWidget* glassCard(QLayout* content, double padding, double radius, QWidget* parent = nullptr);

// The dashboard's text-field look: 9 pt padding, `paper` fill, 1 pt `line`
// outline. Wraps the editor (a line edit or a text edit) in a framed box and
// returns the box.
SurfaceStyle fieldStyleLook(double radius);
// A box drawing `style` behind `content`, with `horizontal` and `vertical`
// inner margins (plus the shadow's room when the style has one).
QWidget* surfaceBox(QLayout* content, const SurfaceStyle& style, double horizontal, double vertical,
                    QWidget* parent = nullptr);
QWidget* fieldStyle(QWidget* editor, double radius, QWidget* parent = nullptr);

}  // namespace orvanta::ui
