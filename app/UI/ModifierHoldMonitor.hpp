#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "app/Platform/Keyboard/GlobalKeys.hpp"

namespace orvanta::platform {
class MainQueue;
}

namespace orvanta::ui {

// Reports when the chosen modifier key goes down and up, and when another
// key is typed while it is held, from a listen-only view of the keyboard
// (nothing is changed or swallowed). Callbacks run on the main queue. Main
// thread.
class ModifierHoldMonitor {
public:
    enum class Key { rightOption, fn };
    using Logger = std::function<void(std::string_view category, std::string_view message)>;
    using ListenerFactory = std::function<std::unique_ptr<platform::keyboard::KeyListener>()>;

    // Assigned before start; read when they run.
    std::function<void()> onPress = [] {};
    std::function<void()> onRelease = [] {};
    std::function<void()> onOtherKey = [] {};

    // The X11 listener, lines to the debug log.
    explicit ModifierHoldMonitor(platform::MainQueue& queue);
    ModifierHoldMonitor(platform::MainQueue& queue, ListenerFactory listeners, Logger logger);
    ~ModifierHoldMonitor();
    ModifierHoldMonitor(const ModifierHoldMonitor&) = delete;
    ModifierHoldMonitor& operator=(const ModifierHoldMonitor&) = delete;

    // Stops, then watches `key`; false (and a log line) when the keyboard
    // cannot be watched or the desktop never sees that key (Fn).
    bool start(Key key);
    // No release is reported for a key held at that moment.
    void stop();

    bool running() const noexcept { return listener_ != nullptr; }
    // Whether the key is watched; a running listener is never switched off
    // behind our back on X11, so an installed tap is an enabled one.
    bool hasTap() const noexcept { return running(); }
    bool tapEnabled() const noexcept { return running(); }
    bool isDown() const noexcept { return down_; }
    int eventsSeen() const noexcept { return eventsSeen_; }

    // The watched key's stored code (61 right Option, 63 Fn) and log name.
    static std::uint32_t keyCode(Key key);
    static std::string_view logName(Key key);

private:
    void keyEvent(std::uint64_t generation, std::optional<std::uint32_t> code, bool pressed, bool modifier,
                  std::uint32_t state);
    void interrupted(std::uint64_t generation);
    void later(std::function<void()> ModifierHoldMonitor::*action);

    platform::MainQueue& queue_;
    ListenerFactory listeners_;
    Logger logger_;
    std::unique_ptr<platform::keyboard::KeyListener> listener_;
    Key key_ = Key::rightOption;
    bool down_ = false;
    int eventsSeen_ = 0;
    std::uint64_t generation_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace orvanta::ui
