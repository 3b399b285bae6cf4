/*
 * Declares an overlay that hides its panel behind a pointer, so code including this header needs
 * only the port's types and not the panel's own header.
 */
#pragma once

#include <functional>
#include <memory>

#include "app/Controller/ControllerPorts.hpp"
#include "app/UI/Published.hpp"
#include "core/Settings/SettingsData.hpp"

namespace orvanta {

class SettingsStore;
namespace platform {
class MainQueue;
}
namespace ui {
// Declaring it is enough for the unique_ptr below, provided the destructor stays out of this
// header.
class OverlayController;
}

// The controller's overlay port over the floating panel.
class QtOverlay final : public Overlay {
public:
    // `footprint` follows the panel's frame while it shows; it must outlive the overlay.
    QtOverlay(std::function<SettingsData()> settings, SettingsStore& store, const platform::display::ScreenList& screens,
              platform::MainQueue& queue, ui::Published<std::optional<platform::display::Rect>>* footprint = nullptr);
    ~QtOverlay() override;

    void apply(const SuggestionEvent& event) override;
    void showBanner(const std::string& text, double seconds) override;
    void clear() override;
    void applySettings() override;
    void relayout() override;
    void refreshVisibility() override;
    void excludeFromCapture() override;
    void setTargetScreen(std::optional<platform::display::Screen> screen) override;
    bool userVisible() const override;
    void toggleVisibility() override;
    std::vector<Suggestion> lastDismissedItems() const override;
    void recallLastNotification(double seconds) override;
    void moveToNextCorner() override;
    void setTestMarker(bool on) override;

private:
    // Held by reference, so the store must outlive the overlay.
    SettingsStore& store_;
    std::unique_ptr<ui::OverlayController> panel_;
    // Declared after panel_, and so destroyed before it: the connection goes while the panel it
    // listens to still exists. Keep this order.
    platform::Connection footprintFollows_;
};

}  // namespace orvanta
