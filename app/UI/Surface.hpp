#pragma once

#include <optional>

#include "app/UI/Theme.hpp"

class QPainter;
class QRectF;
class QWidget;

namespace orvanta::ui {

// A soft shadow of black: opacity, blur radius and offset, in points.
struct Shadow {
    double opacity = 0;
    double radius = 0;
    double dx = 0;
    double dy = 0;
    bool operator==(const Shadow&) const = default;
};

// A rounded panel as the kit draws it: a continuous rounded rectangle, filled,
// outlined and shadowed. A missing colour draws nothing for that layer.
struct SurfaceStyle {
    const ThemeColor* fill = nullptr;
    double fillOpacity = 1;
    const ThemeColor* outline = nullptr;
    double outlineOpacity = 1;
    double outlineWidth = 1;
    double cornerRadius = 0;
    std::optional<Shadow> shadow;
    bool operator==(const SurfaceStyle&) const = default;
};

// Room a shadow needs around its shape, on the side it reaches furthest.
double shadowMargin(const std::optional<Shadow>& shadow);

// Paints the surface in `rect` (the shape itself; the shadow spreads outside,
// so leave it room).
void paintSurface(QPainter& painter, const QRectF& rect, const SurfaceStyle& style);

// Gives a widget the shadow as a drop-shadow effect, which draws outside the
// widget's own rectangle (so the shadow takes no room in layouts); nothing
// removes the effect.
void attachShadow(QWidget* widget, const std::optional<Shadow>& shadow);

}  // namespace orvanta::ui
