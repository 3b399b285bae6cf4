/*
 * Paints the monogram as vector shapes, so it stays sharp at any size. make() copies the badge
 * into a private widget, which asks geometry() for the proportions at each paint. Everything
 * derives from the one size field.
 */
#include "app/UI/BrandBadge.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <cmath>

#include "app/UI/Fonts.hpp"

namespace orvanta::ui {

namespace {

class BrandBadgeWidget final : public QWidget {
public:
    BrandBadgeWidget(BrandBadge badge, QWidget* parent) : QWidget(parent), badge_(badge) {
        // Rounded up so the square always fits: a size of 22.5 gives a widget of 23, and
        // paintEvent centres the square with 0.25 left on each side.
        const int side = static_cast<int>(std::ceil(badge.size));
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const BrandBadge::Geometry g = badge_.geometry();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF square((width() - g.side) / 2, (height() - g.side) / 2, g.side, g.side);
        QPainterPath path;
        path.addRoundedRect(square, g.cornerRadius, g.cornerRadius);
        painter.fillPath(path, QColor(BrandBadge::navy.r, BrandBadge::navy.g, BrandBadge::navy.b));
        QFont font = systemFont(g.letterSize, FontWeight::semibold, FontDesign::serif);
        // Fractional sizes matter at small sides.
        font.setPointSizeF(g.letterSize * 72.0 / logicalDpiY());
        // At 96 dpi a letter size of 28.8 becomes 21.6 points, which is 28.8 pixels again.
        painter.setFont(font);
        painter.setPen(Qt::white);
        // The y axis points down, so the negative offset lifts the letter.
        painter.drawText(square.translated(0, -g.raise), Qt::AlignCenter, QString::fromUtf8(BrandBadge::letter()));
    }

private:
    BrandBadge badge_;
};

}  // namespace

// The values follow the field order of Geometry. A size of 40 gives a corner radius of 9, a letter
// of 28.8 and a raise of 0.8.
BrandBadge::Geometry BrandBadge::geometry() const { return {size, 0.225 * size, 0.72 * size, 0.02 * size}; }

const char* BrandBadge::letter() { return "O"; }

QWidget* BrandBadge::make(QWidget* parent) const { return new BrandBadgeWidget(*this, parent); }

}  // namespace orvanta::ui
