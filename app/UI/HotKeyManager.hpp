#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include "app/Platform/Keyboard/GlobalKeys.hpp"
#include "core/Settings/HotKeySpec.hpp"

namespace orvanta::platform {
class MainQueue;
}

namespace orvanta::ui {

// System-wide shortcuts. Each registration takes a new id (never reused in
// a run); a shortcut the desktop refuses is logged and reported as false,
// the others keep working. Actions run on the main queue. Main thread.
class HotKeyManager {
public:
    using Action = std::function<void()>;
    using Logger = std::function<void(std::string_view category, std::string_view message)>;

    // The X11 display's shortcuts when the session has one (otherwise every
    // registration fails and the reason is logged); lines go to the debug log.
    explicit HotKeyManager(platform::MainQueue& queue);
    HotKeyManager(platform::MainQueue& queue, std::unique_ptr<platform::keyboard::KeyGrabber> grabber,
                  Logger logger, platform::keyboard::Availability availability = {true, {}});
    ~HotKeyManager();
    HotKeyManager(const HotKeyManager&) = delete;
    HotKeyManager& operator=(const HotKeyManager&) = delete;

    // (`register` is a reserved word.)
    bool registerHotKey(const HotKeySpec& spec, Action action);
    // Press and release both act: a key held for dictation.
    bool registerHold(const HotKeySpec& spec, Action press, Action release);
    void unregisterAll();

    const platform::keyboard::Availability& availability() const noexcept { return availability_; }
    std::uint32_t nextID() const noexcept { return nextID_; }

private:
    void wire();
    bool add(const HotKeySpec& spec, Action press, Action release);
    void dispatch(std::uint32_t id, bool released);

    platform::MainQueue& queue_;
    std::unique_ptr<platform::keyboard::KeyGrabber> grabber_;
    Logger logger_;
    platform::keyboard::Availability availability_;
    std::vector<std::uint32_t> refs_;
    std::map<std::uint32_t, Action> actions_;
    std::map<std::uint32_t, Action> releaseActions_;
    std::uint32_t nextID_ = 1;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace orvanta::ui
