#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/UI/Surface.hpp"

class QWidget;

namespace orvanta::ui {

// The untyped chip strip behind ChipPicker.
namespace chips {

struct ChipLook {
    const ThemeColor* text = nullptr;
    SurfaceStyle surface;  // nothing drawn for an unselected chip
};
ChipLook chipLook(bool selected);
// The track around the chips: 3 pt padding, radius 10, `paper2`, 1 pt `line`.
SurfaceStyle trackStyle();

constexpr double spacing = 3;
constexpr double trackPadding = 3;
constexpr double fontSize = 13;
constexpr double chipPaddingH = 12;
constexpr double chipPaddingV = 6;

// `selected` is an index into `titles`, or -1 for none. A tap calls `onTap`
// with the chip's index, also for the chip already selected; the strip never
// changes its selection by itself.
QWidget* makeStrip(const std::vector<std::string>& titles, int selected, std::function<void(std::size_t)> onTap,
                   QWidget* parent);
void setSelected(QWidget* strip, int selected);

}  // namespace chips

// A single choice shown as a row of chips. The picker only reports taps: the
// caller keeps the chosen value and shows it again with update().
template <class Option>
struct ChipPicker {
    std::vector<Option> options;  // distinct values, in display order
    Option selection{};
    std::function<std::string(const Option&)> title;
    std::function<void(const Option&)> onSelect;

    // Position of `selection` among the options, or -1.
    int selectedIndex() const {
        for (std::size_t i = 0; i < options.size(); ++i)
            if (options[i] == selection) return static_cast<int>(i);
        return -1;
    }

    QWidget* make(QWidget* parent = nullptr) const {
        std::vector<std::string> titles;
        titles.reserve(options.size());
        for (const auto& option : options) titles.push_back(title ? title(option) : std::string());
        return chips::makeStrip(titles, selectedIndex(),
                                [options = options, onSelect = onSelect](std::size_t index) {
                                    if (onSelect && index < options.size()) onSelect(options[index]);
                                },
                                parent);
    }

    // Shows this picker's `selection` on a strip it made.
    void update(QWidget* strip) const { chips::setSelected(strip, selectedIndex()); }
};

}  // namespace orvanta::ui
