/*
 * Passes the controller's overlay calls on to one panel that it owns, keeping no display state of
 * its own. Two things go beyond plain forwarding: the constructor can copy the panel's frame
 * changes into a value owned by the caller, and moving to the next corner hands the panel the
 * settings store.
 */
#include "app/Shell/QtOverlay.hpp"

#include "app/UI/OverlayController.hpp"

namespace orvanta {

QtOverlay::QtOverlay(std::function<SettingsData()> settings, SettingsStore& store,
                     const platform::display::ScreenList& screens, platform::MainQueue& queue,
                     ui::Published<std::optional<platform::display::Rect>>* footprint)
    : store_(store), panel_(std::make_unique<ui::OverlayController>(std::move(settings), screens, queue)) {
    // The pointer is optional; without it nothing is connected. The callback holds the bare
    // pointer, which is why its target has to outlive the overlay.
    if (footprint)
        footprintFollows_ = panel_->footprint.changed.connect(
            [footprint](const std::optional<platform::display::Rect>& frame) { footprint->set(frame); });
}

// Defined here, where OverlayController is a complete type: unique_ptr needs that to delete the
// panel.
QtOverlay::~QtOverlay() = default;

void QtOverlay::apply(const SuggestionEvent& event) { panel_->apply(event); }
void QtOverlay::showBanner(const std::string& text, double seconds) { panel_->showBanner(text, seconds); }
void QtOverlay::clear() { panel_->clear(); }
void QtOverlay::applySettings() { panel_->applySettings(); }
void QtOverlay::relayout() { panel_->relayout(); }
void QtOverlay::refreshVisibility() { panel_->refreshVisibility(); }
// X11 cannot keep a window out of a capture; the choice is kept for when the
// desktop can.
void QtOverlay::excludeFromCapture() { panel_->setSharingType(platform::display::SharingType::none); }
void QtOverlay::setTargetScreen(std::optional<platform::display::Screen> screen) {
    panel_->setTargetScreen(std::move(screen));
}
bool QtOverlay::userVisible() const { return panel_->userVisible(); }
void QtOverlay::toggleVisibility() { panel_->toggleVisibility(); }
std::vector<Suggestion> QtOverlay::lastDismissedItems() const { return panel_->lastDismissedItems(); }
void QtOverlay::recallLastNotification(double seconds) { panel_->recallLastNotification(seconds); }
// The store kept since construction is used only here.
void QtOverlay::moveToNextCorner() { panel_->moveToNextCorner(store_); }
// Written straight to the panel's model, unlike the other calls, which go through the panel's own
// methods.
void QtOverlay::setTestMarker(bool on) { panel_->model().testMarker.set(on); }

}  // namespace orvanta
