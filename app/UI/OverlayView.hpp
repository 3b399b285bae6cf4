#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/UI/Fonts.hpp"
#include "app/UI/OverlayModel.hpp"
#include "app/UI/Theme.hpp"
#include "platform/Concurrency/Signal.hpp"

class QWidget;

namespace orvanta::ui {

// Draws the overlay model: the capture-test marker, a header row with the
// banner and the call-mode label, then up to three suggestions with a
// kind header each, in one rounded translucent card. No controls.
class OverlayView {
public:
    // What the view draws for a state of the model.
    struct Look {
        struct Header {
            std::optional<std::string> banner;
            double bannerSize = 11;           // max(fontSize − 3, 11), medium, ink at 0.85
            std::string modeLabel;            // empty: no capsule
        };
        struct Entry {
            Uuid id;
            std::string title;                // the kind's raw value
            std::string symbol;
            const ThemeColor* headerColor = nullptr;
            std::string text;
            double textSize = 0;              // fontSize + 3 first, fontSize − 1 after
            double textOpacity = 1;           // 1 / 0.85 (first, streaming) / 0.6
        };
        bool marker = false;
        std::string markerText;
        std::optional<Header> header;
        std::vector<Entry> entries;
        std::size_t dividers = 0;
        double width = 380;
        double cardFillOpacity = 1;           // opacity × 0.45 + 0.55
    };
    static Look look(const OverlayModel& model);

    static constexpr double paddingH = 16;
    static constexpr double paddingV = 12;
    static constexpr double spacing = 9;
    static constexpr double cornerRadius = 14;
    // The card's shadow: black 0.18, radius 24, 8 points down.
    static double shadowMargin();

    explicit OverlayView(const OverlayModel& model);
    ~OverlayView();
    OverlayView(const OverlayView&) = delete;
    OverlayView& operator=(const OverlayView&) = delete;

    // The view's widget: the card with room for its shadow around it.
    QWidget* widget();
    // The card's size for its content: `width` wide, as high as needed.
    struct Size {
        double width = 0;
        double height = 0;
    };
    Size fittingSize();

    // The content changed size on its own (a math view measured itself).
    platform::Signal<> contentResized;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvanta::ui
