#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/Controller/ControllerPorts.hpp"

namespace orvanta {

namespace platform {
class MainQueue;
}

// Global shortcuts as key grabs on the X11 root window, over a connection of
// their own served by one thread. Actions run on the main queue. Caps Lock
// and Num Lock do not change a shortcut. A key another program holds already
// is refused (registerKey answers false).
class X11HotKeyManager final : public HotKeyManager {
public:
    // None when no X display can be opened (Wayland without X, no display).
    static std::unique_ptr<X11HotKeyManager> open(platform::MainQueue& queue,
                                                  std::optional<std::string> display = std::nullopt);
    ~X11HotKeyManager() override;
    X11HotKeyManager(const X11HotKeyManager&) = delete;
    X11HotKeyManager& operator=(const X11HotKeyManager&) = delete;

    void unregisterAll() override;
    bool registerKey(const HotKeySpec& spec, std::function<void()> action) override;
    bool registerHold(const HotKeySpec& spec, std::function<void()> press, std::function<void()> release) override;

private:
    struct State;
    explicit X11HotKeyManager(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace orvanta
