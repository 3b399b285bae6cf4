#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Platform/Display/Panel.hpp"
#include "app/Platform/Display/Screens.hpp"
#include "app/UI/OverlayModel.hpp"
#include "app/UI/OverlayView.hpp"
#include "app/UI/Published.hpp"
#include "core/Models.hpp"
#include "core/Settings/SettingsData.hpp"
#include "platform/Concurrency/Signal.hpp"

namespace orvanta {
class SettingsStore;
namespace platform {
class MainQueue;
}
}  // namespace orvanta

namespace orvanta::ui {

// The floating panel of live suggestions: at most three of them, status
// banners, a place at one of five positions of its screen, fades, an idle
// delay that empties it and a recall of what it last showed. One for the
// life of the program; main thread only.
class OverlayController {
public:
    using SettingsProvider = std::function<SettingsData()>;

    static constexpr double fadeSeconds = 0.18;
    static constexpr std::size_t maxItems = 3;

    // The real panel: a Qt window drawing the overlay view.
    OverlayController(SettingsProvider settings, const platform::display::ScreenList& screens,
                      platform::MainQueue& queue);
    // Another panel, whose content measures `fittingSize`.
    OverlayController(SettingsProvider settings, const platform::display::ScreenList& screens,
                      platform::MainQueue& queue, std::unique_ptr<platform::display::Panel> panel,
                      std::function<OverlayView::Size()> fittingSize);
    ~OverlayController();
    OverlayController(const OverlayController&) = delete;
    OverlayController& operator=(const OverlayController&) = delete;

    // The panel's frame while it shows (fading in or shown), none while it
    // is hidden or fading out; other floating panels keep clear of it.
    Published<std::optional<platform::display::Rect>> footprint;

    OverlayModel& model() noexcept { return model_; }
    platform::display::Panel& panel() noexcept { return *panel_; }

    // Display settings into the model, then relayout.
    void applySettings();
    void showBanner(const std::string& text, double seconds);
    // Empties the items, keeping them for recall.
    void clear();
    void apply(const SuggestionEvent& event);
    // Saves the next position and moves the panel there.
    void moveToNextCorner(SettingsStore& store);
    void recallLastNotification(double seconds);
    void refreshVisibility();
    void relayout();
    void toggleVisibility();

    const std::optional<platform::display::Screen>& targetScreen() const noexcept { return targetScreen_; }
    void setTargetScreen(std::optional<platform::display::Screen> screen) { targetScreen_ = std::move(screen); }
    bool userVisible() const noexcept { return userVisible_; }
    const std::vector<Suggestion>& lastDismissedItems() const noexcept { return lastDismissed_; }
    platform::display::SharingType sharingType() const noexcept { return sharingType_; }
    // Also given to the panel, every time.
    void setSharingType(platform::display::SharingType type);

    // Where the panel goes for a fitting size on a screen's visible frame
    // (desktop coordinates, y down): `topCenter` ignores the horizontal offset.
    static platform::display::Rect placement(OverlayCorner corner, const platform::display::Rect& visible, double ox,
                                             double oy, double width, double height);

private:
    void wire();
    void scheduleAutoHide(std::optional<double> seconds);
    void fade(double alpha);
    void publishFootprint();
    bool hasContent() const;
    std::function<void()> weakly(std::function<void()> action);

    SettingsProvider settings_;
    const platform::display::ScreenList& screens_;
    platform::MainQueue& queue_;
    OverlayModel model_;
    std::unique_ptr<OverlayView> view_;
    std::unique_ptr<platform::display::Panel> panel_;
    std::function<OverlayView::Size()> fittingSize_;
    std::uint64_t hideTimer_ = 0;  // generation of the running idle timer; 0 when none
    std::uint64_t timerGeneration_ = 0;
    bool userVisible_ = true;
    std::optional<platform::display::Screen> targetScreen_;
    std::vector<Suggestion> lastDismissed_;
    platform::display::SharingType sharingType_ = platform::display::SharingType::none;
    std::vector<platform::Connection> connections_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace orvanta::ui
