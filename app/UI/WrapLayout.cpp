/*
 * Computes a paragraph-like flow of boxes and adapts it to Qt's layout system. The sizing and
 * placing passes are pure functions over child sizes, and the Qt layout feeds both with the size
 * hints of its visible items. Qt asks for a height at a given width, then sets the geometry, so
 * both passes must break rows at the same child or the last rows would fall outside the reserved
 * height.
 */
#include "app/UI/WrapLayout.hpp"

#include <QLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvanta::ui {

WrapLayout::Size WrapLayout::sizeThatFits(std::optional<double> proposedWidth, std::span<const Size> children) const {
    if (children.empty()) return {proposedWidth.value_or(0), 0};
    const double available = proposedWidth.value_or(std::numeric_limits<double>::infinity());
    double x = 0, y = 0, rowHeight = 0, widest = 0;
    for (const Size& child : children) {
        // The x > 0 test keeps a row's first child in place even when it is too wide; without it
        // an empty row would come first. With spacing 8 and 100 available, widths 40, 40 and 30
        // put x at 48, then 96, and 96 + 30 exceeds 100, so the third child wraps. An exact fit
        // stays on the row.
        if (x > 0 && x + child.width > available) {
            y += rowHeight + lineSpacing;
            x = 0;
            rowHeight = 0;
        }
        x += child.width + spacing;
        rowHeight = std::max(rowHeight, child.height);
        // x already includes the gap after this child, which is not part of the row's width.
        widest = std::max(widest, x - spacing);
    }
    return {proposedWidth.value_or(widest), y + rowHeight};
}

// Same row breaking as sizeThatFits, shifted to the bounds' origin; change both together. The
// result has one point per child, in the same order. The bounds' height is not consulted, so rows
// may run past it.
std::vector<WrapLayout::Point> WrapLayout::placeSubviews(const Rect& bounds, std::span<const Size> children) const {
    std::vector<Point> out;
    out.reserve(children.size());
    const double maxX = bounds.x + bounds.width;
    double x = bounds.x, y = bounds.y, rowHeight = 0;
    for (const Size& child : children) {
        if (x > bounds.x && x + child.width > maxX) {
            y += rowHeight + lineSpacing;
            x = bounds.x;
            rowHeight = 0;
        }
        out.push_back({x, y});
        x += child.width + spacing;
        rowHeight = std::max(rowHeight, child.height);
    }
    return out;
}

namespace {

class FlowLayout final : public QLayout {
public:
    FlowLayout(WrapLayout spec, QWidget* parent) : QLayout(parent), spec_(spec) { setContentsMargins(0, 0, 0, 0); }
    // The layout owns its items, and takeAt hands that ownership to the caller, so each one is
    // deleted here. Deleting a widget's item does not delete the widget.
    ~FlowLayout() override {
        while (QLayoutItem* item = takeAt(0)) delete item;
    }

    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override {
        return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
    }
    QLayoutItem* takeAt(int index) override {
        if (index < 0 || index >= count()) return nullptr;
        QLayoutItem* item = items_[static_cast<std::size_t>(index)];
        items_.erase(items_.begin() + index);
        return item;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const auto sizes = idealSizes();
        const QMargins m = contentsMargins();
        // Margins wider than the proposed width leave 0, not a negative width; every child with a
        // width then gets its own row.
        const double inner = std::max(0, width - m.left() - m.right());
        return static_cast<int>(std::ceil(spec_.sizeThatFits(inner, sizes).height)) + m.top() + m.bottom();
    }
    QSize sizeHint() const override {
        // Unbounded: everything on one row.
        const auto size = spec_.sizeThatFits(std::nullopt, idealSizes());
        const QMargins m = contentsMargins();
        return {static_cast<int>(std::ceil(size.width)) + m.left() + m.right(),
                static_cast<int>(std::ceil(size.height)) + m.top() + m.bottom()};
    }
    // Width and height are maximised separately: items of 60 by 10 and 20 by 30 give 60 by 30. The
    // height of wrapped rows comes from heightForWidth instead.
    QSize minimumSize() const override {
        QSize widest(0, 0);
        for (QLayoutItem* item : items_)
            if (!item->isEmpty()) widest = widest.expandedTo(item->sizeHint());
        const QMargins m = contentsMargins();
        return {widest.width() + m.left() + m.right(), widest.height() + m.top() + m.bottom()};
    }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        const QRect inner = rect.marginsRemoved(contentsMargins());
        const auto sizes = idealSizes();
        const auto points = spec_.placeSubviews({double(inner.x()), double(inner.y()), double(inner.width()),
                                                 double(inner.height())},
                                                sizes);
        std::size_t next = 0;
        for (QLayoutItem* item : items_) {
            if (item->isEmpty()) continue;  // hidden: takes no place
            // points has entries for visible items only, so next advances apart from the item
            // loop; the skip above must match the one in idealSizes.
            const auto& p = points[next++];
            item->setGeometry(QRect(QPoint(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))),
                                    item->sizeHint()));
        }
    }

private:
    std::vector<WrapLayout::Size> idealSizes() const {
        std::vector<WrapLayout::Size> sizes;
        for (QLayoutItem* item : items_) {
            if (item->isEmpty()) continue;
            const QSize hint = item->sizeHint();
            sizes.push_back({double(hint.width()), double(hint.height())});
        }
        return sizes;
    }

    WrapLayout spec_;
    std::vector<QLayoutItem*> items_;
};

}  // namespace

QLayout* WrapLayout::make(QWidget* parent) const { return new FlowLayout(*this, parent); }

}  // namespace orvanta::ui
