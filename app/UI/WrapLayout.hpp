#pragma once

#include <optional>
#include <span>
#include <vector>

class QLayout;
class QWidget;

namespace orvanta::ui {

// Lines children up from left to right and starts a new row when the next
// one would not fit, like words in a paragraph. Rows are left-aligned and
// top-aligned; a child wider than the row sits alone on its row and overflows
// it. Nothing is cached between passes.
struct WrapLayout {
    double spacing = 0;      // between neighbours in a row
    double lineSpacing = 0;  // between rows

    struct Size {
        double width = 0;
        double height = 0;
        bool operator==(const Size&) const = default;
    };
    struct Point {
        double x = 0;
        double y = 0;
        bool operator==(const Point&) const = default;
    };
    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
    };

    // The size the children take at their ideal sizes, for a proposed width
    // (none: unbounded, all on one row).
    Size sizeThatFits(std::optional<double> proposedWidth, std::span<const Size> children) const;
    // The top-leading corner of each child placed in `bounds`.
    std::vector<Point> placeSubviews(const Rect& bounds, std::span<const Size> children) const;

    // A Qt layout doing the same with the widgets added to it (their size
    // hints are their ideal sizes); its height follows its width.
    QLayout* make(QWidget* parent = nullptr) const;
};

}  // namespace orvanta::ui
