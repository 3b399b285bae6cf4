#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/UI/Published.hpp"
#include "core/Models.hpp"

namespace orvanta::ui {

// What the overlay panel shows. The overlay controller writes every field;
// the view only reads them.
struct OverlayModel {
    Published<std::vector<Suggestion>> items;  // oldest first, at most three
    Published<double> fontSize{15};            // base text size, points
    Published<double> width{380};              // of the whole card, points
    Published<double> opacity{0.88};           // of the card's background, 0 to 1
    Published<std::optional<std::string>> banner;
    Published<std::string> activeModesLabel;   // short labels joined with " + "
    Published<bool> testMarker{false};         // the magenta capture-test marker
};

}  // namespace orvanta::ui
