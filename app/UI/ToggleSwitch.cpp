/*
 * Draws a switch with its title to the left, on top of Qt's checkable button, which handles the
 * clicks and emits toggled. The widget keeps its own copy of the spec, and its size hint and its
 * painting both take the track size from that copy, so they agree. Colours are looked up at each
 * paint, so a repaint is enough to follow a change of appearance.
 */
#include "app/UI/ToggleSwitch.hpp"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "app/UI/Theme.hpp"

namespace orvanta::ui {

namespace {

class SwitchWidget final : public QAbstractButton {
public:
    SwitchWidget(const ToggleSwitch& spec, QWidget* parent) : QAbstractButton(parent), spec_(spec) {
        setCheckable(true);
        setText(QString::fromStdString(spec.title));
        setFont(systemFont(spec.titleStyle.size, spec.titleStyle.weight, spec.titleStyle.design));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        const QSizeF track = trackSize();
        // The 6 is the gap between title and track, which paintEvent also leaves free. A title
        // 40.3 wide beside the 38 track needs 84.3, rounded up to 85.
        const double textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text()) + 6;
        return {static_cast<int>(std::ceil(textWidth + track.width())),
                static_cast<int>(std::ceil(std::max(track.height(), metrics.height())))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QSizeF track = trackSize();
        const QRectF trackRect(width() - track.width(), (height() - track.height()) / 2, track.width(), track.height());
        if (!text().isEmpty()) {
            const ThemeColor& color = spec_.titleStyle.color != nullptr ? *spec_.titleStyle.color : Theme::ink;
            painter.setPen(color.color(spec_.titleStyle.opacity));
            painter.setFont(font());
            painter.drawText(QRectF(0, 0, trackRect.left() - 6, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        }
        // Set after the title is drawn, so disabling fades only the track and knob.
        if (!isEnabled()) painter.setOpacity(0.45);
        QPainterPath path;
        path.addRoundedRect(trackRect, track.height() / 2, track.height() / 2);
        painter.fillPath(path, isChecked() ? Theme::brand.color() : Theme::line.color());
        const double knob = track.height() - 4;
        // The knob stays 2 from either end: in the 38 by 22 track it is 18 wide and starts at 2
        // when off, 18 when on.
        const double x = isChecked() ? trackRect.right() - 2 - knob : trackRect.left() + 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255));
        painter.drawEllipse(QRectF(x, trackRect.top() + 2, knob, knob));
    }

private:
    QSizeF trackSize() const { return spec_.mini ? QSizeF(26, 15) : QSizeF(38, 22); }

    ToggleSwitch spec_;
};

}  // namespace

QAbstractButton* ToggleSwitch::make(QWidget* parent) const { return new SwitchWidget(*this, parent); }

}  // namespace orvanta::ui
