/*
 * Draws a row of clickable chips on a shared track. makeStrip() creates one Chip per title and
 * forwards clicks with the chip's index; the highlight moves only when the caller runs
 * setSelected() on the strip. Looks come from chipLook() and trackStyle(), which keeps the
 * painting code free of colours.
 */
#include "app/UI/ChipPicker.hpp"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

#include "app/UI/Fonts.hpp"

namespace orvanta::ui::chips {

namespace {

class Chip final : public QAbstractButton {
public:
    Chip(const QString& title, QWidget* parent) : QAbstractButton(parent) {
        setText(title);
        setFont(systemFont(fontSize, FontWeight::semibold));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    void setSelected(bool selected) {
        // selected_ starts out false, so without initialised_ the first setSelected(false) would
        // return here and skip the setup below.
        if (selected_ == selected && initialised_) return;
        initialised_ = true;
        selected_ = selected;
        attachShadow(this, chipLook(selected).surface.shadow);
        update();
    }
    bool selected() const { return selected_; }

    // The size policy is Fixed, so this hint is the real size. A text 40.3 wide gets 12 on each
    // side, 64.3, and is rounded up to 65 so that the last letter is not cut.
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) + 2 * chipPaddingH)),
                static_cast<int>(std::ceil(metrics.height() + 2 * chipPaddingV))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        ChipLook look = chipLook(selected_);
        look.surface.shadow.reset();  // drawn by the effect
        const QRectF shape(rect());
        QPainter painter(this);
        paintSurface(painter, shape, look.surface);
        painter.setPen(look.text->color());
        painter.setFont(font());
        painter.drawText(shape, Qt::AlignCenter, text());
    }

private:
    bool selected_ = false;
    bool initialised_ = false;
};

class Strip final : public QWidget {
public:
    explicit Strip(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(static_cast<int>(trackPadding), static_cast<int>(trackPadding),
                                static_cast<int>(trackPadding), static_cast<int>(trackPadding));
        row->setSpacing(static_cast<int>(spacing));
        row->setAlignment(Qt::AlignVCenter);
        // Maximum keeps the strip from growing wider than its chips when the surrounding row has
        // space to spare.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintSurface(painter, QRectF(rect()), trackStyle());
    }
};

}  // namespace

ChipLook chipLook(bool selected) {
    ChipLook look;
    look.text = selected ? &Theme::ink : &Theme::muted;
    look.surface.cornerRadius = 8;
    if (selected) {
        look.surface.fill = &Theme::card;
        look.surface.outline = &Theme::line;
        look.surface.shadow = Shadow{0.05, 2, 0, 1};
    }
    return look;
}

SurfaceStyle trackStyle() {
    SurfaceStyle style;
    style.fill = &Theme::paper2;
    style.outline = &Theme::line;
    style.cornerRadius = 10;
    return style;
}

QWidget* makeStrip(const std::vector<std::string>& titles, int selected, std::function<void(std::size_t)> onTap,
                   QWidget* parent) {
    auto* strip = new Strip(parent);
    // The chips' handlers share one callback object instead of each holding a copy, and it lives
    // as long as any of those connections.
    auto shared = std::make_shared<std::function<void(std::size_t)>>(std::move(onTap));
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto* chip = new Chip(QString::fromStdString(titles[i]), strip);
        // With selected at -1 no index matches, and the strip starts with nothing highlighted.
        chip->setSelected(static_cast<int>(i) == selected);
        QObject::connect(chip, &QAbstractButton::clicked, strip, [shared, i] {
            // Calling an empty std::function throws, so a strip made without a callback ignores
            // taps.
            if (*shared) (*shared)(i);
        });
        strip->layout()->addWidget(chip);
    }
    return strip;
}

// Relies on the strip's direct children being the chips in title order, the order in which
// makeStrip() created them. An index of -1 clears the highlight everywhere.
void setSelected(QWidget* strip, int selected) {
    int index = 0;
    for (Chip* chip : strip->findChildren<Chip*>(Qt::FindDirectChildrenOnly)) chip->setSelected(index++ == selected);
}

}  // namespace orvanta::ui::chips
