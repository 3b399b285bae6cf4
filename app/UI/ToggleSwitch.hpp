#pragma once

#include <string>

#include "app/UI/Text.hpp"

class QAbstractButton;
class QWidget;

namespace orvanta::ui {

// A switch-style toggle with its title on the left; a checkable button
// (connect to toggled(bool)).
struct ToggleSwitch {
    std::string title;
    bool mini = false;  // the small control size
    TextStyle titleStyle{.size = 13};

    QAbstractButton* make(QWidget* parent = nullptr) const;
};

}  // namespace orvanta::ui
