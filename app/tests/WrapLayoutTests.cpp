/*
 * Checks a wrapping row layout twice: as plain arithmetic on sizes, then as a Qt layout moving
 * real widgets. Both tests use gaps of 8 between neighbours and 6 between rows, and the widget
 * test repeats the wrap at width 120 that the table works out. Expected positions are exact, so a
 * change in spacing or in the wrap condition shows up in both.
 */
#include <QLabel>
#include <QLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "app/UI/WrapLayout.hpp"
#include "app/tests/UiTestSupport.hpp"

namespace ui = orvanta::ui;
using Size = ui::WrapLayout::Size;
using Point = ui::WrapLayout::Point;

namespace {

TEST(WrapLayoutTest, MeasuringAndPlacing) {
    struct Case {
        const char* name;
        std::optional<double> width;
        std::vector<Size> children;
        Size measured;
        std::vector<Point> placed;  // in a rectangle at (10, 20) of the proposed width
    };
    const ui::WrapLayout wrap{8, 6};
    // Third child wraps: 50 + 8 + 50 is 108, and another 8 + 50 passes 120, so it starts a row at
    // y = 20 + 30 + 6 = 56, the first row being as high as its tallest child.
    const std::vector<Case> cases = {
        {"open width: one row, sum plus spacings", std::nullopt, {{50, 20}, {30, 10}, {70, 25}}, {166, 25}, {}},
        {"third child wraps", 120, {{50, 20}, {50, 30}, {50, 10}}, {120, 46}, {{10, 20}, {68, 20}, {10, 56}}},
        {"exact fit stays on the row", 108, {{50, 20}, {50, 20}}, {108, 20}, {{10, 20}, {68, 20}}},
        {"one pixel short wraps", 107, {{50, 20}, {50, 20}}, {107, 46}, {{10, 20}, {10, 46}}},
        {"too wide alone overflows its own row", 100, {{30, 10}, {150, 12}, {20, 8}},
         {100, 42}, {{10, 20}, {10, 36}, {10, 54}}},
        {"first child wider than the row", 40, {{90, 10}}, {40, 10}, {{10, 20}}},
        {"no children", 120, {}, {120, 0}, {}},
        {"no children, open width", std::nullopt, {}, {0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wrap.sizeThatFits(c.width, c.children), c.measured);
        // Without a proposed width there is no rectangle to place in, so those cases leave placed
        // empty.
        if (c.width) {
            EXPECT_EQ(wrap.placeSubviews({10, 20, *c.width, 500}, c.children), c.placed);
        }
    }
}

// The Qt layout lays real widgets out the same way, rows following the width.
TEST(WrapLayoutTest, LaysWidgetsOutAndFollowsTheWidth) {
    // Qt needs its application object before the first QWidget.
    orvanta::testing::uiApplication();
    QWidget host;
    QLayout* layout = ui::WrapLayout{8, 6}.make(&host);
    std::vector<QWidget*> chips;
    for (int i = 0; i < 3; ++i) {
        auto* chip = new QWidget(&host);
        chip->setFixedSize(50, 20 + 10 * (i == 1));
        layout->addWidget(chip);
        chips.push_back(chip);
    }
    ASSERT_TRUE(layout->hasHeightForWidth());
    EXPECT_EQ(layout->heightForWidth(120), 30 + 6 + 20);
    EXPECT_EQ(layout->heightForWidth(500), 30);
    EXPECT_EQ(layout->sizeHint(), QSize(166, 30));

    layout->setGeometry(QRect(0, 0, 120, 100));
    EXPECT_EQ(chips[0]->geometry(), QRect(0, 0, 50, 20));
    EXPECT_EQ(chips[1]->geometry(), QRect(58, 0, 50, 30));
    EXPECT_EQ(chips[2]->geometry(), QRect(0, 36, 50, 20));

    chips[1]->hide();  // a hidden child takes no place
    layout->setGeometry(QRect(0, 0, 120, 100));
    // The third chip moves up beside the first, at 50 + 8, with no gap left for the hidden one.
    EXPECT_EQ(chips[2]->geometry(), QRect(58, 0, 50, 20));
}

}  // namespace
