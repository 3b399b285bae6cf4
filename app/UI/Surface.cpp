/*
 * Draws rounded panels and gives widgets their shadows. paintSurface works from back to front,
 * shadow, fill, then outline, and skips a layer whose colour is missing. attachShadow leaves the
 * blur to a Qt effect instead, and both treat a shadow of zero opacity as none.
 */
#include "app/UI/Surface.hpp"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QWidget>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace orvanta::ui {

double shadowMargin(const std::optional<Shadow>& shadow) {
    if (!shadow || shadow->opacity <= 0) return 0;
    // Only the larger offset counts, and the sum is rounded up: radius 7.5 with dx 0 and dy 3
    // gives 10.5, so 11.
    return std::ceil(shadow->radius + std::max(std::abs(shadow->dx), std::abs(shadow->dy)));
}

void paintSurface(QPainter& painter, const QRectF& rect, const SurfaceStyle& style) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const auto rounded = [&style](const QRectF& r, double grow) {
        QPainterPath path;
        // A shrunken layer (negative grow) can take the corner radius below zero, hence the clamp.
        const double radius = std::max(0.0, style.cornerRadius + grow);
        path.addRoundedRect(r.adjusted(-grow, -grow, grow, grow), radius, radius);
        return path;
    };
    if (style.shadow && style.shadow->opacity > 0) {
        // A blur drawn as stacked translucent outlines: dense at the shape,
        // fading out over the radius.
        const Shadow s = *style.shadow;
        const int steps = std::max(1, static_cast<int>(std::ceil(s.radius)));
        const QRectF base = rect.translated(s.dx, s.dy);
        painter.setPen(Qt::NoPen);
        // With radius 8 and opacity 0.4, eight layers of alpha 0.05 grow by 4, 3, down to -3. They
        // overlap fully only in the middle, where they add up to about 0.34. A radius of 0 still
        // gives one layer, the unblurred shape.
        for (int i = steps; i >= 1; --i) {
            const double grow = s.radius * (static_cast<double>(i) / steps) - s.radius / 2;
            QColor c(0, 0, 0);
            c.setAlphaF(static_cast<float>(s.opacity / steps));
            painter.fillPath(rounded(base, grow), c);
        }
    }
    if (style.fill != nullptr) painter.fillPath(rounded(rect, 0), style.fill->color(style.fillOpacity));
    if (style.outline != nullptr && style.outlineWidth > 0) {
        QPen pen(style.outline->color(style.outlineOpacity));
        pen.setWidthF(style.outlineWidth);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A stroke is centred on its path, so moving the path in by half the width keeps the
        // outline inside the rectangle.
        const double inset = style.outlineWidth / 2;
        QPainterPath path;
        const double radius = std::max(0.0, style.cornerRadius - inset);
        path.addRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius, radius);
        painter.drawPath(path);
    }
    painter.restore();
}

void attachShadow(QWidget* widget, const std::optional<Shadow>& shadow) {
    if (!shadow || shadow->opacity <= 0) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    // An existing drop shadow is adjusted in place. Any other kind of effect is replaced, and Qt
    // deletes the old one.
    auto* effect = qobject_cast<QGraphicsDropShadowEffect*>(widget->graphicsEffect());
    if (effect == nullptr) {
        effect = new QGraphicsDropShadowEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    QColor c(0, 0, 0);
    c.setAlphaF(static_cast<float>(shadow->opacity));
    effect->setColor(c);
    // The effect's blur radius spans the whole fade; the kit's is about half of it.
    effect->setBlurRadius(2 * shadow->radius);
    effect->setOffset(shadow->dx, shadow->dy);
}

}  // namespace orvanta::ui
