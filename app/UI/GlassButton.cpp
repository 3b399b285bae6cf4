/*
 * Draws a themed push button as a custom Qt widget and hands it out as a plain QAbstractButton.
 * The style is copied into the widget, which asks it for colours and surface at each paint but for
 * the shadow once, at construction. Qt supplies the click, focus and pressed state; the widget
 * adds its size and its drawing.
 */
#include "app/UI/GlassButton.hpp"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "app/UI/Fonts.hpp"

namespace orvanta::ui {

namespace {

class GlassButtonWidget final : public QAbstractButton {
public:
    GlassButtonWidget(GlassButton style, const QString& title, QWidget* parent)
        : QAbstractButton(parent), style_(style) {
        setText(title);
        setFont(systemFont(GlassButton::fontSize, FontWeight::semibold));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        // Maximum caps the width at the size hint, and minimumSizeHint returns the same size, so
        // layouts neither stretch the button nor cut its label.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        attachShadow(this, style_.look().surface.shadow);
    }

    // A label 40.3 wide gives 41 + 2 * 13 = 67. Text less than 32 high still gets a height of 32.
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        const double width = std::ceil(metrics.horizontalAdvance(text())) + 2 * GlassButton::horizontalPadding;
        const double height = std::max(GlassButton::minimumHeight, std::ceil(metrics.height()));
        return {static_cast<int>(width), static_cast<int>(height)};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        GlassButton::Look look = style_.look();
        look.surface.shadow.reset();  // drawn by the effect
        const QRectF shape(rect());
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        double opacity = isEnabled() ? 1.0 : GlassButton::disabledOpacity;
        if (isDown()) {
            // Scales about the centre: move it to the origin, scale by 0.98, move back. Without
            // the two moves the button would shrink toward its top left corner.
            const QPointF centre = shape.center();
            painter.translate(centre);
            painter.scale(GlassButton::pressedScale, GlassButton::pressedScale);
            painter.translate(-centre);
            opacity *= GlassButton::pressedOpacity;
        }
        painter.setOpacity(opacity);
        paintSurface(painter, shape, look.surface);
        painter.setPen(look.label->color());
        painter.setFont(font());
        painter.drawText(shape, Qt::AlignCenter, text());
    }

private:
    GlassButton style_;
};

}  // namespace

GlassButton::Look GlassButton::look() const {
    Look out;
    out.surface.cornerRadius = 9;
    out.surface.outlineWidth = 1;
    if (prominent) {
        out.label = &Theme::onBrand;
        out.surface.fill = &Theme::brand;
        out.surface.outline = &Theme::brand;
        out.surface.shadow = Shadow{0.08, 2, 0, 1};
    } else {
        out.label = subtle ? &Theme::brand : &Theme::ink;
        out.surface.fill = subtle ? &Theme::paper2 : &Theme::card;
        out.surface.outline = &Theme::line;
        out.surface.shadow = Shadow{0.03, 2, 0, 1};
    }
    return out;
}

QAbstractButton* GlassButton::make(const std::string& title, QWidget* parent) const {
    return new GlassButtonWidget(*this, QString::fromStdString(title), parent);
}

}  // namespace orvanta::ui
