#pragma once

#include "app/UI/Theme.hpp"

class QWidget;

namespace orvanta::ui {

// The product's square monogram: a navy rounded square with a white serif
// capital, the same in both appearances.
struct BrandBadge {
    double size = 40;  // side of the square, points

    static constexpr Rgb navy{14, 26, 51};

    struct Geometry {
        double side = 0;
        double cornerRadius = 0;  // 0.225 of the side
        double letterSize = 0;    // 0.72 of the side
        double raise = 0;         // the letter sits 0.02 of the side above centre
        bool operator==(const Geometry&) const = default;
    };
    Geometry geometry() const;
    // The initial of the product name.
    static const char* letter();

    QWidget* make(QWidget* parent = nullptr) const;
};

}  // namespace orvanta::ui
