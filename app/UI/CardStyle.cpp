/*
 * Wraps layouts and editors in boxes that paint a themed surface behind them. Each builder picks a
 * SurfaceStyle, hands it to a SurfaceBox and sets the inner margins to match. Styles hold the
 * addresses of theme entries rather than colour values.
 */
#include "app/UI/CardStyle.hpp"

#include <QAbstractScrollArea>
#include <QFrame>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace orvanta::ui {

namespace {

// Draws a surface behind its children, the shape inset by the shadow's room.
class SurfaceBox final : public QWidget {
public:
    SurfaceBox(SurfaceStyle style, QWidget* parent) : QWidget(parent), style_(style) {}

protected:
    void paintEvent(QPaintEvent*) override {
        // A widget cannot paint outside its own rectangle, so the shape shrinks to leave the
        // shadow its room. The builders add this same margin to the content; the two must agree or
        // the visible padding would be off.
        const double margin = shadowMargin(style_.shadow);
        QPainter painter(this);
        paintSurface(painter, QRectF(rect()).adjusted(margin, margin, -margin, -margin), style_);
    }

private:
    SurfaceStyle style_;
};

}  // namespace

SurfaceStyle glassCardStyle(double radius) {
    SurfaceStyle style;
    style.fill = &Theme::card;
    style.outline = &Theme::line;
    style.cornerRadius = radius;
    // Opacity, blur radius, then horizontal and vertical offset.
    style.shadow = Shadow{0.07, 6, 0, 2};
    return style;
}

QWidget* glassCard(QLayout* content, double padding, double radius, QWidget* parent) {
    const SurfaceStyle style = glassCardStyle(radius);
    auto* box = new SurfaceBox(style, parent);
    // The sum is rounded once, since layout margins are whole numbers and padding and shadow room
    // may both be fractional.
    const int edge = static_cast<int>(std::lround(padding + shadowMargin(style.shadow)));
    content->setContentsMargins(edge, edge, edge, edge);
    box->setLayout(content);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return box;
}

// Works like glassCard but with a caller-supplied style and separate margins, and it leaves the
// box's size policy at the default.
QWidget* surfaceBox(QLayout* content, const SurfaceStyle& style, double horizontal, double vertical, QWidget* parent) {
    auto* box = new SurfaceBox(style, parent);
    const double room = shadowMargin(style.shadow);
    const int h = static_cast<int>(std::lround(horizontal + room));
    const int v = static_cast<int>(std::lround(vertical + room));
    content->setContentsMargins(h, v, h, v);
    box->setLayout(content);
    return box;
}

SurfaceStyle fieldStyleLook(double radius) {
    SurfaceStyle style;
    style.fill = &Theme::paper;
    style.outline = &Theme::line;
    style.cornerRadius = radius;
    return style;
}

// The box becomes the editor's parent through the layout. The look sets no shadow, so the margin
// of 9 is plain padding with no room added.
QWidget* fieldStyle(QWidget* editor, double radius, QWidget* parent) {
    auto* box = new SurfaceBox(fieldStyleLook(radius), parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(9, 9, 9, 9);
    layout->setSpacing(0);
    // The box draws the field; the editor only draws its text.
    if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setFrame(false);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(editor)) area->setFrameShape(QFrame::NoFrame);
    editor->setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = editor->palette();
    // Base is the palette role that line edits and text edits fill their background with; left
    // opaque, it would hide the box's own fill.
    palette.setColor(QPalette::Base, Qt::transparent);
    editor->setPalette(palette);
    editor->setAutoFillBackground(false);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(editor)) {
        // A scroll area draws its contents on a separate viewport widget, which has to be made
        // see-through as well.
        area->viewport()->setAutoFillBackground(false);
        area->viewport()->setAttribute(Qt::WA_TranslucentBackground);
    }
    layout->addWidget(editor);
    // The box takes over the editor's policy, so a surrounding layout stretches it just as it
    // would have stretched the bare editor.
    box->setSizePolicy(editor->sizePolicy());
    return box;
}

}  // namespace orvanta::ui
