#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "app/Dictation/DictationController.hpp"

class QWidget;

namespace orvanta::platform::display {
class Panel;
}  // namespace orvanta::platform::display

namespace orvanta {

// What the heads-up capsule shows, decided without a window.
namespace DictationHUDLook {
inline constexpr double width = 320;
inline constexpr double height = 54;
inline constexpr int barCount = 9;
// The destination being recorded, checked note, brief context, profile.
std::string recordingLabel(bool note, bool briefContext, bool profileBio);
// The processing line: the notice text when there is one.
std::string processingLabel(const std::string& hudText);
// The text cut into at most `maxLines` lines no wider than `maxWidth`,
// broken between words; only what still does not fit is elided, at the end
// of the last line. `width` measures a line.
std::vector<std::string> textLines(const std::string& text, const std::function<double(const std::string&)>& width,
                                   double maxWidth, int maxLines);
// 6 + level × (8 + 6 × (bar mod 4)) points.
double barHeight(int bar, float level);
// 0.5 + 0.5 × level.
double dotOpacity(float level);
}  // namespace DictationHUDLook

// The capsule inside the panel, with its shadow's room around it: mirrors
// the controller's published state.
QWidget* makeDictationHUDView(DictationController& controller, QWidget* parent = nullptr);

// The floating display: one panel, made at the first show and reused, placed
// at the top centre of the screen with the keyboard focus at every show, and
// kept clear of the overlay (moved when the overlay moves while it shows).
class DictationHUD final : public DictationDisplay {
public:
    using PanelMaker = std::function<std::unique_ptr<platform::display::Panel>(QWidget* content, double margin)>;

    // `makePanel`: the Qt panel when empty. `overlay`, when given, must
    // outlive the display.
    DictationHUD(DictationController& controller, const platform::display::ScreenList& screens,
                 PanelMaker makePanel = {}, const OverlayFootprint* overlay = nullptr);
    ~DictationHUD() override;

    void show() override;
    void hide() override;
    platform::display::Panel* panel() const noexcept { return panel_.get(); }

    // The capsule's frame on a visible frame: 24 points under its top,
    // centred; when that covers `overlay`, just under it, else just above it,
    // else at the bottom of the visible frame.
    static platform::display::Rect placement(const platform::display::Rect& visible,
                                             const std::optional<platform::display::Rect>& overlay);

private:
    void place();

    DictationController& controller_;
    const platform::display::ScreenList& screens_;
    PanelMaker makePanel_;
    const OverlayFootprint* overlay_;
    std::unique_ptr<platform::display::Panel> panel_;
    // The visible frame of the screen of the last show, while the capsule shows.
    std::optional<platform::display::Rect> shownOn_;
    platform::Connection overlayMoves_;
};

}  // namespace orvanta
