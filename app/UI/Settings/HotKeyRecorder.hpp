#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/UI/Settings/SettingsBinding.hpp"
#include "platform/Concurrency/Signal.hpp"

namespace orvanta {

// One key press as the recorder sees it, in the stored form of shortcuts.
struct KeyPress {
    // The key's stored code; nothing for a key without a counterpart.
    std::optional<std::uint32_t> keyCode;
    // Control, option, shift and command only (HotKeySpec's mask).
    std::uint32_t modifiers = 0;
    // A modifier or lock key pressed on its own.
    bool modifierOnly = false;
};

// Watches the key presses the application receives and swallows every one of
// them while installed (text fields included); the window provides it.
class KeyPressMonitor {
public:
    using Handler = std::function<void(const KeyPress&)>;
    virtual ~KeyPressMonitor() = default;
    // A token for remove(), or nothing when no monitor could be installed.
    virtual std::optional<int> install(Handler handler) = 0;
    virtual void remove(int token) = 0;
};

// The control that records a global shortcut: idle, it shows the shortcut;
// recording, it waits for a key pressed with at least one modifier.
class HotKeyRecorder {
public:
    static constexpr std::uint32_t escapeKeyCode = 53;
    static constexpr std::string_view prompt = "Tape le raccourci…";

    HotKeyRecorder(Binding<HotKeySpec> spec, KeyPressMonitor& monitor);
    // A recorder that goes away stops, so its monitor never outlives it.
    ~HotKeyRecorder();
    HotKeyRecorder(const HotKeyRecorder&) = delete;
    HotKeyRecorder& operator=(const HotKeyRecorder&) = delete;

    bool recording() const noexcept { return recording_; }
    bool monitoring() const noexcept { return monitor_.has_value(); }
    // The prompt while recording, else the shortcut by its keys ("Ctrl+Alt+S").
    std::string title() const;

    // A click: starts recording, or cancels it without change.
    void toggle();
    // Ends recording and removes the monitor. Also called when the control
    // leaves the screen (its window closes or another tab is chosen), so the
    // application's keys are never swallowed by a recorder nobody sees.
    void stop();

    platform::Signal<> changed;

private:
    void handle(const KeyPress& press);

    Binding<HotKeySpec> spec_;
    KeyPressMonitor& monitors_;
    bool recording_ = false;
    std::optional<int> monitor_;
    std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

}  // namespace orvanta
