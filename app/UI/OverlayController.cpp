/*
 * Fills the overlay model from suggestion events, banners and settings, and sizes, places and
 * fades the panel that shows it. Model changes are measured in a later main-queue task, then the
 * panel is placed on the target screen; without a target screen, relayout does nothing. The panel
 * shows only when the user's switch is on, a target screen is set and there is content. Showing
 * and hiding both go through fade, which republishes the footprint. Posted and delayed work holds
 * a weak pointer to alive_, so it does nothing once the controller is gone.
 */
#include "app/UI/OverlayController.hpp"

#include <algorithm>
#include <chrono>

#include "core/Settings/SettingsStore.hpp"
#include "platform/Concurrency/MainQueue.hpp"

namespace orvanta::ui {

using platform::display::Rect;

OverlayController::OverlayController(SettingsProvider settings, const platform::display::ScreenList& screens,
                                     platform::MainQueue& queue)
    : settings_(std::move(settings)), screens_(screens), queue_(queue) {
    view_ = std::make_unique<OverlayView>(model_);
    panel_ = platform::display::makeQtPanel(view_->widget(), OverlayView::shadowMargin());
    fittingSize_ = [this] { return view_->fittingSize(); };
    // The signal is emitted from inside a layout event, and relayout activates that same layout,
    // so the work is posted instead of run on the spot.
    connections_.push_back(view_->contentResized.connect([this] { queue_.post(weakly([this] { relayout(); })); }));
    wire();
}

OverlayController::OverlayController(SettingsProvider settings, const platform::display::ScreenList& screens,
                                     platform::MainQueue& queue, std::unique_ptr<platform::display::Panel> panel,
                                     std::function<OverlayView::Size()> fittingSize)
    : settings_(std::move(settings)),
      screens_(screens),
      queue_(queue),
      panel_(std::move(panel)),
      fittingSize_(std::move(fittingSize)) {
    wire();
}

OverlayController::~OverlayController() {
    connections_.clear();
    // The panel's window holds the view's widget: the panel goes first.
    panel_.reset();
    view_.reset();
}

// Needs panel_ to be set, so both constructors call it last. Width, opacity and the mode label are
// not watched here; applySettings calls relayout itself after writing them.
void OverlayController::wire() {
    panel_->setSharingType(sharingType_);
    // New content is measured once the view has taken it.
    const auto later = [this](const auto&) { queue_.post(weakly([this] { relayout(); })); };
    connections_.push_back(model_.items.changed.connect(later));
    connections_.push_back(model_.banner.changed.connect(later));
    connections_.push_back(model_.testMarker.changed.connect(later));
    connections_.push_back(model_.fontSize.changed.connect(later));
}

// The token is checked when the action runs, not when it is posted. The check is enough because
// the controller lives and dies on the main thread, where the action also runs.
std::function<void()> OverlayController::weakly(std::function<void()> action) {
    return [alive = std::weak_ptr<int>(alive_), action = std::move(action)] {
        if (alive.lock()) action();
    };
}

void OverlayController::setSharingType(platform::display::SharingType type) {
    sharingType_ = type;
    panel_->setSharingType(type);
}

void OverlayController::applySettings() {
    const SettingsData settings = settings_();
    model_.fontSize = settings.overlayFontSize;
    model_.width = settings.overlayWidth;
    model_.opacity = settings.overlayOpacity;
    std::string label;
    // Two modes labelled A and B give "A + B"; no mode gives an empty label, which hides the
    // capsule in the view.
    for (CallMode mode : settings.effectiveCallModes()) {
        if (!label.empty()) label += " + ";
        label += shortLabel(mode);
    }
    model_.activeModesLabel = label;
    relayout();
}

// On a visible frame at 0,0 of 1920 by 1080, with offsets 20 and 30 and a size of 380 by 100,
// bottomRight gives x = 1920 - 20 - 380 = 1520 and y = 1080 - 30 - 100 = 950; topCenter gives x =
// 960 - 190 = 770 and y = 30.
Rect OverlayController::placement(OverlayCorner corner, const Rect& visible, double ox, double oy, double width,
                                  double height) {
    switch (corner) {
    case OverlayCorner::topCenter: return {visible.midX() - width / 2, visible.y + oy, width, height};
    case OverlayCorner::topLeft: return {visible.x + ox, visible.y + oy, width, height};
    case OverlayCorner::topRight: return {visible.maxX() - ox - width, visible.y + oy, width, height};
    case OverlayCorner::bottomLeft: return {visible.x + ox, visible.maxY() - oy - height, width, height};
    case OverlayCorner::bottomRight: return {visible.maxX() - ox - width, visible.maxY() - oy - height, width, height};
    }
    return {};
}

void OverlayController::relayout() {
    if (!targetScreen_) return;
    const SettingsData settings = settings_();
    OverlayView::Size size = fittingSize_();
    size.height = std::max(size.height, 10.0);
    panel_->setFrame(placement(settings.overlayCorner, targetScreen_->visibleFrame, settings.overlayOffsetX,
                               settings.overlayOffsetY, size.width, size.height));
    // Comes after setFrame, so other panels are told the new frame and not the former one.
    publishFootprint();
}

void OverlayController::publishFootprint() {
    std::optional<Rect> now;
    if (panel_->alpha() > 0) now = panel_->frame();
    // Assigned only when the value differs, so a relayout that moves nothing leaves footprint
    // untouched.
    if (now != footprint.get()) footprint = now;
}

bool OverlayController::hasContent() const {
    return !model_.items.get().empty() || model_.banner.get().has_value() || model_.testMarker.get();
}

void OverlayController::refreshVisibility() {
    if (userVisible_ && targetScreen_ && hasContent()) {
        panel_->orderFront();
        fade(1);
    } else {
        fade(0);
    }
}

void OverlayController::fade(double alpha) {
    panel_->fade(alpha, fadeSeconds);
    publishFootprint();
}

void OverlayController::showBanner(const std::string& text, double seconds) {
    model_.banner = text;
    refreshVisibility();
    queue_.postDelayed(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)),
                       weakly([this, text] {
                           // A later banner with another text keeps its own time.
                           if (model_.banner.get() == text) {
                               // Clearing the banner does not hide the panel by itself:
                               // refreshVisibility fades it out only if no item and no test marker
                               // remains.
                               model_.banner = std::nullopt;
                               refreshVisibility();
                           }
                       }));
}

void OverlayController::apply(const SuggestionEvent& event) {
    if (const auto* update = std::get_if<SuggestionUpdate>(&event)) {
        std::vector<Suggestion> items = model_.items.get();
        const Suggestion& s = update->suggestion;
        auto same = std::find_if(items.begin(), items.end(), [&](const Suggestion& i) { return i.id == s.id; });
        if (same != items.end()) {
            *same = s;  // in place while its text streams in
        } else {
            items.push_back(s);
            // The oldest item leaves first: A, B, C followed by a new D becomes B, C, D.
            if (items.size() > maxItems) items.erase(items.begin());
        }
        // Copied before the move below, which leaves items without a usable value.
        lastDismissed_ = items;
        model_.items = std::move(items);
        // Each update restarts the idle delay, so a suggestion still streaming in does not expire
        // between two pieces of text. A retraction leaves the running delay as it is.
        scheduleAutoHide(std::nullopt);
    } else if (const auto* retract = std::get_if<SuggestionRetract>(&event)) {
        std::vector<Suggestion> items = model_.items.get();
        std::erase_if(items, [&](const Suggestion& i) { return i.id == retract->id; });
        model_.items = std::move(items);
    }
    refreshVisibility();
}

// A posted task is not taken back; it is made void by its number. If task 4 is waiting and a new
// delay takes number 5, task 4 finds 5 in hideTimer_ and returns. Without a value in seconds, the
// delay comes from the settings.
void OverlayController::scheduleAutoHide(std::optional<double> seconds) {
    hideTimer_ = 0;
    const double delay = seconds.value_or(settings_().overlayAutoHideSeconds);
    // Zero or less means no automatic hiding, and hideTimer_ stays 0, which voids a task already
    // waiting. The negated test also catches NaN.
    if (!(delay > 0)) return;
    const std::uint64_t generation = ++timerGeneration_;
    hideTimer_ = generation;
    queue_.postDelayed(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(delay)),
                       weakly([this, generation] {
                           if (hideTimer_ != generation) return;  // invalidated
                           hideTimer_ = 0;
                           if (!model_.items.get().empty()) lastDismissed_ = model_.items.get();
                           model_.items = std::vector<Suggestion>{};
                           refreshVisibility();
                       }));
}

void OverlayController::clear() {
    // An empty list must not overwrite what recall would bring back, for instance when clear is
    // called twice.
    if (!model_.items.get().empty()) lastDismissed_ = model_.items.get();
    model_.items = std::vector<Suggestion>{};
    refreshVisibility();
}

void OverlayController::moveToNextCorner(SettingsStore& store) {
    SettingsData record = store.data();
    record.overlayCorner = next(record.overlayCorner);
    store.setData(record);
    // relayout reads the corner through settings_, so the store is written first.
    relayout();
    showBanner("Overlay : " + std::string(toRaw(store.data().overlayCorner)), 2);
}

void OverlayController::recallLastNotification(double seconds) {
    // Suggestions still on display are kept; the saved ones come back only into an empty list.
    if (model_.items.get().empty() && !lastDismissed_.empty()) model_.items = lastDismissed_;
    userVisible_ = true;
    if (!targetScreen_) targetScreen_ = screens_.mainScreen();
    relayout();
    refreshVisibility();
    // The caller's delay replaces the one from the settings; zero or less leaves the recalled
    // items up with no timer.
    scheduleAutoHide(seconds);
}

// Only the display changes: items stay in the model and their idle delay runs on, so they can
// expire while hidden and still be recalled.
void OverlayController::toggleVisibility() {
    userVisible_ = !userVisible_;
    if (userVisible_)
        refreshVisibility();
    else
        fade(0);
}

}  // namespace orvanta::ui
