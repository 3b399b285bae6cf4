/*
 * Draws small pictograms from lines, arcs and filled paths, with no image files or icon font.
 * Symbol::make wraps a copy of the symbol in a fixed-size widget, whose paint event sets the pen
 * to the symbol's colour and calls Symbol::paint. That function picks a branch by name and places
 * each stroke as a fraction of one side length, so drawings scale with the box. Symbol::update
 * hands new values to a widget that make built. Callers of paint must set the pen first, because
 * that is where it finds its colour.
 */
#include "app/UI/Symbol.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <array>
#include <cmath>
#include <string_view>

namespace orvanta::ui {

namespace {

// Each name here needs a branch in paint, or isKnown would accept a name that draws nothing. The
// array size has to match too: a size larger than the list leaves empty entries, and isKnown would
// then accept an empty name.
constexpr std::array<std::string_view, 21> knownNames = {
    "text.bubble", "exclamationmark.triangle", "clock.arrow.circlepath", "character.bubble", "mic.fill",
    "speaker.wave.2.fill", "ellipsis", "plus", "play.fill", "checkmark.circle.fill", "exclamationmark.circle.fill",
    "sparkles", "waveform", "envelope.badge", "list.bullet.clipboard", "hand.raised.fill", "chevron.down",
    "chevron.right", "doc.on.doc", "trash", "figure.mind.and.body"};

// A four-pointed star centred on `c` with arms of `arm`.
QPainterPath sparkle(QPointF c, double arm) {
    // Each side is a curve whose control point sits close to the centre, which pulls the sides
    // inward and leaves the arms pointed. With an arm of 10, waist is 2.8 and the control points
    // lie 0.84 from the centre on each axis, so a side passes about 2.9 across and 2.9 up or down
    // from it.
    QPainterPath star;
    const double waist = arm * 0.28;
    star.moveTo(c.x(), c.y() - arm);
    star.quadTo(c.x() + waist * 0.3, c.y() - waist * 0.3, c.x() + arm, c.y());
    star.quadTo(c.x() + waist * 0.3, c.y() + waist * 0.3, c.x(), c.y() + arm);
    star.quadTo(c.x() - waist * 0.3, c.y() + waist * 0.3, c.x() - arm, c.y());
    star.quadTo(c.x() - waist * 0.3, c.y() - waist * 0.3, c.x(), c.y() - arm);
    return star;
}

// Gives the pen width as a share of the side, so a symbol matches the weight of its neighbouring
// text at different sizes. A regular symbol with a side of 12.9 gets a line of about 1.1. Bold and
// heavy share the thickest line.
double strokeFor(FontWeight weight, double side) {
    switch (weight) {
    case FontWeight::regular: return side * 0.085;
    case FontWeight::medium: return side * 0.1;
    case FontWeight::semibold: return side * 0.115;
    case FontWeight::bold:
    case FontWeight::heavy: return side * 0.13;
    }
    return side * 0.1;
}

QPainterPath bubble(const QRectF& r) {
    QPainterPath path;
    // The body covers the height from 8% to 78% of the rectangle, leaving the rest for the tail,
    // which ends at 96%. Callers that put something inside the bubble use these same fractions to
    // centre it.
    const QRectF body(r.left(), r.top() + r.height() * 0.08, r.width(), r.height() * 0.7);
    path.addRoundedRect(body, body.height() * 0.3, body.height() * 0.3);
    QPainterPath tail;
    // The tail starts half a unit inside the body so that the two shapes overlap. united then
    // merges them into one outline, with no line across the joint.
    tail.moveTo(body.left() + body.width() * 0.22, body.bottom() - 0.5);
    tail.lineTo(body.left() + body.width() * 0.18, r.bottom() - r.height() * 0.04);
    tail.lineTo(body.left() + body.width() * 0.45, body.bottom() - 0.5);
    return path.united(tail);
}

// Widget that shows one symbol and keeps its own copy of it. The colour is held as a pointer, so
// it must not be null and must outlive the widget.
class SymbolWidget final : public QWidget {
public:
    SymbolWidget(Symbol symbol, QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TranslucentBackground);
        set(std::move(symbol));
    }
    void set(Symbol symbol) {
        symbol_ = std::move(symbol);
        // The square is a little larger than the font size and rounded up to whole pixels: size 13
        // gives 14.95, so 15.
        const int side = static_cast<int>(std::ceil(symbol_.size * 1.15));
        setFixedSize(side, side);
        // A new name, weight or colour may leave the size unchanged, in which case setFixedSize
        // would cause no repaint, so one is requested here.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The colour is resolved at each paint, so the repaint that follows a change of appearance
        // picks up the new tone. The pen is also how paint receives it.
        painter.setPen(symbol_.color->color());
        Symbol::paint(painter, QRectF(rect()), symbol_.name, symbol_.weight);
    }

private:
    Symbol symbol_;
};

}  // namespace

bool Symbol::isKnown(const std::string& name) {
    for (auto known : knownNames)
        if (known == name) return true;
    return false;
}

void Symbol::paint(QPainter& painter, const QRectF& box, const std::string& name, FontWeight weight) {
    // Read before the pen is replaced below, since the caller's pen is the only source of the
    // colour.
    const QColor color = painter.pen().color();
    // The drawing square takes 86% of the shorter side and is centred: a box of 15 gives a side of
    // 12.9 and a margin of about 1. That margin holds the half of each stroke that falls outside
    // the square, even at the heaviest weight.
    const double side = std::min(box.width(), box.height()) * 0.86;
    const QRectF r(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, strokeFor(weight, side), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (name == "text.bubble") {
        painter.drawPath(bubble(r));
        const double y1 = r.top() + r.height() * 0.34, y2 = r.top() + r.height() * 0.54;
        painter.drawLine(QPointF(r.left() + side * 0.25, y1), QPointF(r.right() - side * 0.25, y1));
        // The second line stops earlier than the first, like the end of a paragraph.
        painter.drawLine(QPointF(r.left() + side * 0.25, y2), QPointF(r.right() - side * 0.4, y2));
    } else if (name == "character.bubble") {
        painter.drawPath(bubble(r));
        QFont font = painter.font();
        // Qt requires a pixel size above zero, so a tiny box still asks for 1.
        font.setPixelSize(std::max(1, static_cast<int>(side * 0.45)));
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QRectF(r.left(), r.top() + r.height() * 0.08, r.width(), r.height() * 0.7), Qt::AlignCenter,
                         QStringLiteral("A"));
    } else if (name == "exclamationmark.triangle") {
        QPainterPath triangle;
        triangle.moveTo(r.center().x(), r.top() + side * 0.05);
        triangle.lineTo(r.right(), r.bottom() - side * 0.08);
        triangle.lineTo(r.left(), r.bottom() - side * 0.08);
        triangle.closeSubpath();
        painter.drawPath(triangle);
        painter.drawLine(QPointF(r.center().x(), r.top() + side * 0.38), QPointF(r.center().x(), r.top() + side * 0.62));
        // The dot is a filled circle with no pen, so its radius is exact and does not grow with
        // the weight.
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(r.center().x(), r.top() + side * 0.76), side * 0.06, side * 0.06);
    } else if (name == "clock.arrow.circlepath") {
        const QRectF circle = r.adjusted(side * 0.08, side * 0.08, -side * 0.08, -side * 0.08);
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. Starting at
        // 120 and sweeping 300 ends at 60, which leaves a gap of 60 degrees at the top.
        painter.drawArc(circle, 120 * 16, 300 * 16);
        const QPointF hand = circle.center();
        painter.drawLine(hand, QPointF(hand.x(), circle.top() + circle.height() * 0.25));
        painter.drawLine(hand, QPointF(hand.x() + circle.width() * 0.2, hand.y() + circle.height() * 0.1));
        // The arrow head at the open end of the arc.
        const double a = 120.0 * M_PI / 180.0;
        // The sine is subtracted because y grows downwards on screen. At 120 degrees the tip lies
        // a quarter of the width left of the centre and about 0.43 of the height above it, where
        // the arc starts.
        const QPointF tip(hand.x() + std::cos(a) * circle.width() / 2, hand.y() - std::sin(a) * circle.height() / 2);
        painter.drawLine(tip, tip + QPointF(-side * 0.2, 0));
        painter.drawLine(tip, tip + QPointF(0, side * 0.2));
    } else if (name == "mic.fill") {
        painter.setBrush(color);
        const QRectF head(r.center().x() - side * 0.17, r.top(), side * 0.34, side * 0.58);
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(head, side * 0.17, side * 0.17);
        // The head was filled without an outline; the cup and its stem need the stroke back and
        // the fill off.
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const QRectF cup(r.center().x() - side * 0.3, r.top() + side * 0.2, side * 0.6, side * 0.55);
        // From 180 degrees through another 180 is the lower half of the ellipse, so the cup opens
        // upwards around the head.
        painter.drawArc(cup, 180 * 16, 180 * 16);
        painter.drawLine(QPointF(r.center().x(), cup.bottom()), QPointF(r.center().x(), r.bottom() - side * 0.04));
    } else if (name == "speaker.wave.2.fill") {
        QPainterPath speaker;
        speaker.moveTo(r.left(), r.top() + side * 0.35);
        speaker.lineTo(r.left() + side * 0.2, r.top() + side * 0.35);
        speaker.lineTo(r.left() + side * 0.45, r.top() + side * 0.12);
        speaker.lineTo(r.left() + side * 0.45, r.bottom() - side * 0.12);
        speaker.lineTo(r.left() + side * 0.2, r.bottom() - side * 0.35);
        speaker.lineTo(r.left(), r.bottom() - side * 0.35);
        speaker.closeSubpath();
        painter.fillPath(speaker, color);
        const QPointF c(r.left() + side * 0.45, r.center().y());
        // Both waves are centred on the front edge of the speaker and span 45 degrees either side
        // of the horizontal. They reach 67% and 87% of the side.
        for (double radius : {side * 0.22, side * 0.42})
            painter.drawArc(QRectF(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius), -45 * 16, 90 * 16);
    } else if (name == "ellipsis") {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        const double dot = side * 0.09;
        for (double x : {0.2, 0.5, 0.8}) painter.drawEllipse(QPointF(r.left() + side * x, r.center().y()), dot, dot);
    } else if (name == "plus") {
        painter.drawLine(QPointF(r.center().x(), r.top() + side * 0.15), QPointF(r.center().x(), r.bottom() - side * 0.15));
        painter.drawLine(QPointF(r.left() + side * 0.15, r.center().y()), QPointF(r.right() - side * 0.15, r.center().y()));
    } else if (name == "play.fill") {
        QPainterPath play;
        play.moveTo(r.left() + side * 0.22, r.top() + side * 0.12);
        play.lineTo(r.right() - side * 0.12, r.center().y());
        play.lineTo(r.left() + side * 0.22, r.bottom() - side * 0.12);
        play.closeSubpath();
        painter.fillPath(play, color);
    } else if (name == "checkmark.circle.fill" || name == "exclamationmark.circle.fill") {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(r);
        // The mark is cut out of the disc: drawn in the background's place.
        QPen mark(Qt::white, side * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(mark);
        if (name == "checkmark.circle.fill") {
            QPainterPath tick;
            tick.moveTo(r.left() + side * 0.28, r.top() + side * 0.52);
            tick.lineTo(r.left() + side * 0.44, r.top() + side * 0.67);
            tick.lineTo(r.left() + side * 0.72, r.top() + side * 0.35);
            painter.drawPath(tick);
        } else {
            painter.drawLine(QPointF(r.center().x(), r.top() + side * 0.25), QPointF(r.center().x(), r.top() + side * 0.56));
            // A point drawn with a round cap is a disc as wide as the pen, so the dot matches the
            // bar above it.
            painter.drawPoint(QPointF(r.center().x(), r.top() + side * 0.74));
        }
    } else if (name == "sparkles") {
        // The large star spans 2% to 82% of the width and the small one 62% to 98%. They share
        // some columns, but the small one sits in the upper right, beside the large one's tapering
        // arm.
        painter.fillPath(sparkle(QPointF(r.left() + side * 0.42, r.top() + side * 0.58), side * 0.4), color);
        painter.fillPath(sparkle(QPointF(r.left() + side * 0.8, r.top() + side * 0.2), side * 0.18), color);
    } else if (name == "waveform") {
        const double heights[] = {0.3, 0.65, 1.0, 0.55, 0.8, 0.4};
        // The bound must equal the number of heights. The bars stand at 10%, 26% and so on up to
        // 90% of the side, each centred vertically, the tallest covering 85% of it.
        for (int i = 0; i < 6; ++i) {
            const double x = r.left() + side * (0.1 + 0.16 * i);
            const double h = side * 0.85 * heights[i];
            painter.drawLine(QPointF(x, r.center().y() - h / 2), QPointF(x, r.center().y() + h / 2));
        }
    } else if (name == "envelope.badge") {
        const QRectF body(r.left(), r.top() + side * 0.2, side * 0.85, side * 0.62);
        painter.drawRoundedRect(body, side * 0.08, side * 0.08);
        painter.drawPolyline(QPolygonF({body.topLeft(), QPointF(body.center().x(), body.top() + body.height() * 0.55),
                                        body.topRight()}));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // The badge extends 4% of the side beyond the drawing square, which the margin around that
        // square absorbs.
        painter.drawEllipse(QPointF(r.right() - side * 0.1, r.top() + side * 0.18), side * 0.14, side * 0.14);
    } else if (name == "list.bullet.clipboard") {
        const QRectF board(r.left() + side * 0.12, r.top() + side * 0.1, side * 0.76, side * 0.88);
        painter.drawRoundedRect(board, side * 0.1, side * 0.1);
        painter.drawLine(QPointF(board.center().x() - side * 0.14, board.top()),
                         QPointF(board.center().x() + side * 0.14, board.top()));
        for (double y : {0.38, 0.58, 0.78}) {
            const double yy = r.top() + side * y;
            // The round cap turns this point into a bullet as thick as the line beside it.
            painter.drawPoint(QPointF(board.left() + side * 0.18, yy));
            painter.drawLine(QPointF(board.left() + side * 0.34, yy), QPointF(board.right() - side * 0.14, yy));
        }
    } else if (name == "hand.raised.fill") {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        const QRectF palm(r.left() + side * 0.2, r.top() + side * 0.45, side * 0.6, side * 0.52);
        painter.drawRoundedRect(palm, side * 0.2, side * 0.2);
        // Four fingers start at 22%, 37%, 52% and 67% of the side, the outer two lower than the
        // inner two. All of them end below the top of the palm at 45%, so the filled shapes join
        // without a gap.
        for (int i = 0; i < 4; ++i) {
            const double x = r.left() + side * (0.22 + 0.15 * i);
            const double top = r.top() + side * (i == 0 || i == 3 ? 0.18 : 0.04);
            painter.drawRoundedRect(QRectF(x, top, side * 0.12, side * 0.55), side * 0.06, side * 0.06);
        }
        painter.drawRoundedRect(QRectF(r.left() + side * 0.02, r.top() + side * 0.45, side * 0.3, side * 0.12),
                                side * 0.06, side * 0.06);
    } else if (name == "chevron.down") {
        painter.drawPolyline(QPolygonF({QPointF(r.left() + side * 0.2, r.top() + side * 0.35),
                                        QPointF(r.center().x(), r.top() + side * 0.65),
                                        QPointF(r.right() - side * 0.2, r.top() + side * 0.35)}));
    } else if (name == "chevron.right") {
        painter.drawPolyline(QPolygonF({QPointF(r.left() + side * 0.35, r.top() + side * 0.2),
                                        QPointF(r.left() + side * 0.65, r.center().y()),
                                        QPointF(r.left() + side * 0.35, r.bottom() - side * 0.2)}));
    } else if (name == "doc.on.doc") {
        // The back sheet shows only where the front one leaves it visible.
        painter.drawPolyline(QPolygonF({QPointF(r.left() + side * 0.3, r.top() + side * 0.25),
                                        QPointF(r.left() + side * 0.3, r.top() + side * 0.05),
                                        QPointF(r.left() + side * 0.9, r.top() + side * 0.05),
                                        QPointF(r.left() + side * 0.9, r.top() + side * 0.75),
                                        QPointF(r.left() + side * 0.7, r.top() + side * 0.75)}));
        // The front sheet's top is at 25% and its right edge at 70%, exactly where the back
        // sheet's line starts and ends. Moving one sheet means moving the other's end points.
        painter.drawRoundedRect(QRectF(r.left() + side * 0.1, r.top() + side * 0.25, side * 0.6, side * 0.7), side * 0.1,
                                side * 0.1);
    } else if (name == "trash") {
        painter.drawLine(QPointF(r.left() + side * 0.12, r.top() + side * 0.22), QPointF(r.right() - side * 0.12, r.top() + side * 0.22));
        painter.drawLine(QPointF(r.center().x() - side * 0.12, r.top() + side * 0.08),
                         QPointF(r.center().x() + side * 0.12, r.top() + side * 0.08));
        QPainterPath bin;
        // The path stays open at the top, where the lid line already closes it. The sides lean in
        // from 22% to 28% of the width.
        bin.moveTo(r.left() + side * 0.22, r.top() + side * 0.22);
        bin.lineTo(r.left() + side * 0.28, r.bottom() - side * 0.04);
        bin.lineTo(r.right() - side * 0.28, r.bottom() - side * 0.04);
        bin.lineTo(r.right() - side * 0.22, r.top() + side * 0.22);
        painter.drawPath(bin);
    } else if (name == "figure.mind.and.body") {
        // Someone seated cross-legged, hands on the knees.
        const double cx = r.center().x();
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(cx, r.top() + side * 0.13), side * 0.12, side * 0.12);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(cx, r.top() + side * 0.36), QPointF(cx, r.top() + side * 0.66));
        // One arm is described and mirrored by the sign: shoulder, elbow, then hand.
        for (double sign : {-1.0, 1.0})
            painter.drawPolyline(QPolygonF({QPointF(cx + sign * side * 0.06, r.top() + side * 0.4),
                                            QPointF(cx + sign * side * 0.3, r.top() + side * 0.56),
                                            QPointF(cx + sign * side * 0.2, r.top() + side * 0.72)}));
        QPainterPath legs;
        legs.moveTo(cx - side * 0.46, r.top() + side * 0.9);
        legs.quadTo(cx - side * 0.2, r.top() + side * 0.66, cx, r.top() + side * 0.82);
        legs.quadTo(cx + side * 0.2, r.top() + side * 0.66, cx + side * 0.46, r.top() + side * 0.9);
        legs.lineTo(cx - side * 0.46, r.top() + side * 0.9);
        painter.drawPath(legs);
    }
    painter.restore();
}

// The widget takes a copy, so this symbol may be a temporary.
QWidget* Symbol::make(QWidget* parent) const { return new SymbolWidget(*this, parent); }

void Symbol::update(QWidget* widget) const {
    // SymbolWidget declares no Q_OBJECT, so qobject_cast cannot be used on it. Null or a widget of
    // another type is left untouched.
    if (auto* symbol = dynamic_cast<SymbolWidget*>(widget)) symbol->set(*this);
}

}  // namespace orvanta::ui
