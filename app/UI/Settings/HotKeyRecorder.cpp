/*
 * Records a shortcut by switching between idle and recording. toggle() installs a key monitor,
 * handle() sorts the presses it delivers, and stop() removes the monitor after a valid
 * combination, Escape or a second click.
 */
#include "app/UI/Settings/HotKeyRecorder.hpp"

#include "app/UI/HotKeyFormat.hpp"

namespace orvanta {

HotKeyRecorder::HotKeyRecorder(Binding<HotKeySpec> spec, KeyPressMonitor& monitor)
    : spec_(std::move(spec)), monitors_(monitor) {}

// Does not go through stop(), which would emit changed from an object being destroyed.
HotKeyRecorder::~HotKeyRecorder() {
    if (monitor_) monitors_.remove(*monitor_);
}

std::string HotKeyRecorder::title() const {
    if (recording_) return std::string(prompt);
    return HotKeyFormat::describe(spec_.get());
}

void HotKeyRecorder::toggle() {
    if (recording_) {
        stop();
        return;
    }
    recording_ = true;
    std::weak_ptr<char> alive = alive_;
    monitor_ = monitors_.install([this, alive](const KeyPress& press) {
        // alive_ dies with the recorder, so a copy of this handler still held elsewhere then does
        // nothing.
        if (alive.lock()) handle(press);
    });
    changed.emit();
}

void HotKeyRecorder::stop() {
    const bool was = recording_ || monitor_;
    recording_ = false;
    if (monitor_) {
        monitors_.remove(*monitor_);
        monitor_.reset();
    }
    if (was) changed.emit();
}

void HotKeyRecorder::handle(const KeyPress& press) {
    if (!recording_ || press.modifierOnly) return;
    if (press.keyCode == escapeKeyCode) {
        stop();
        return;
    }
    if (press.modifiers == 0 || !press.keyCode) return;  // keeps waiting
    spec_.set(HotKeySpec{*press.keyCode, press.modifiers});
    stop();
}

}  // namespace orvanta
