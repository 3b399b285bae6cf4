/*
 * Shows a shortcut as a small label drawn like a key. make copies the text into a fixed-size
 * widget whose size follows from the font and the text, and each paint draws the surface from
 * style() with the text centred on it.
 */
#include "app/UI/KeyCap.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QWidget>

#include <cmath>

#include "app/UI/Fonts.hpp"

namespace orvanta::ui {

namespace {

class KeyCapWidget final : public QWidget {
public:
    KeyCapWidget(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
        setFont(systemFont(KeyCap::fontSize, FontWeight::semibold, FontDesign::rounded));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // The text is painted by hand, so assistive tools would not find it without this name.
        setAccessibleName(text);
    }
    QSize sizeHint() const override {
        // Text and padding are summed before rounding up: an advance of 20.4 gives 20.4 + 18 =
        // 38.4, so 39 wide.
        const QFontMetricsF metrics(font());
        return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_) + 2 * KeyCap::paddingH)),
                static_cast<int>(std::ceil(metrics.height() + 2 * KeyCap::paddingV))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintSurface(painter, QRectF(rect()), KeyCap::style());
        painter.setPen(Theme::ink.color());
        painter.setFont(font());
        painter.drawText(QRectF(rect()), Qt::AlignCenter, text_);
    }

private:
    QString text_;
};

}  // namespace

SurfaceStyle KeyCap::style() {
    SurfaceStyle style;
    style.fill = &Theme::paper;
    style.outline = &Theme::line;
    style.cornerRadius = 6;
    return style;
}

QWidget* KeyCap::make(QWidget* parent) const { return new KeyCapWidget(QString::fromStdString(text), parent); }

}  // namespace orvanta::ui
