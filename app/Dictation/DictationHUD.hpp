#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "app/Dictation/DictationController.hpp"

class QWidget;

namespace orvanta::platform::display {
class Panel;
class ScreenList;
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
// 6 + level × (8 + 6 × (bar mod 4)) points.
double barHeight(int bar, float level);
// 0.5 + 0.5 × level.
double dotOpacity(float level);
}  // namespace DictationHUDLook

// The capsule inside the panel, with its shadow's room around it: mirrors
// the controller's published state.
QWidget* makeDictationHUDView(DictationController& controller, QWidget* parent = nullptr);

// The floating display: one panel, made at the first show and reused, placed
// at the top centre of the screen with the keyboard focus at every show.
class DictationHUD final : public DictationDisplay {
public:
    using PanelMaker = std::function<std::unique_ptr<platform::display::Panel>(QWidget* content, double margin)>;

    // `makePanel`: the Qt panel when empty.
    DictationHUD(DictationController& controller, const platform::display::ScreenList& screens,
                 PanelMaker makePanel = {});
    ~DictationHUD() override;

    void show() override;
    void hide() override;
    platform::display::Panel* panel() const noexcept { return panel_.get(); }

private:
    DictationController& controller_;
    const platform::display::ScreenList& screens_;
    PanelMaker makePanel_;
    std::unique_ptr<platform::display::Panel> panel_;
};

}  // namespace orvanta
