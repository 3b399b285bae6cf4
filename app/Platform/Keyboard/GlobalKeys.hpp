#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::platform::keyboard {

// Whether this session lets a program see keys typed elsewhere.
struct Availability {
    bool available = false;
    std::string reason;  // French, shown or logged when not available
};

// What the environment offers: an X11 display (X11 or XWayland in an X11
// session); a Wayland session without a display for us gets nothing.
Availability sessionAvailability();

// System-wide shortcuts: a key at a stored position with stored modifiers,
// reported when pressed and when released, whatever window has the focus.
class KeyGrabber {
public:
    virtual ~KeyGrabber() = default;
    // 0 when the shortcut is now ours, otherwise the desktop's refusal code
    // (another program holds it, unknown key…).
    virtual int grab(std::uint32_t id, std::uint32_t virtualKeyCode, std::uint32_t modifiers) = 0;
    virtual void ungrab(std::uint32_t id) = 0;
    // Called on the grabber's own thread; set before the first grab.
    std::function<void(std::uint32_t id, bool released)> onEvent;
};

// A listen-only view of every key press and release: nothing is changed,
// swallowed or grabbed.
class KeyListener {
public:
    virtual ~KeyListener() = default;
    virtual bool start() = 0;
    virtual void stop() = 0;
    // On the listener's own thread: a key (by its stored position code when
    // it has one, else nothing) went down or up; `modifier` for the modifier
    // keys; `state` is the desktop's modifier state at that moment.
    std::function<void(std::optional<std::uint32_t> virtualKeyCode, bool pressed, bool modifier, std::uint32_t state)>
        onKey;
    // The listener lost the keyboard (the display went away).
    std::function<void()> onInterrupted;
};

// Over Xlib on `displayName` ($DISPLAY when empty); nothing without a display.
std::unique_ptr<KeyGrabber> makeX11KeyGrabber(const std::string& displayName = {});
// Over the X input extension's raw key events.
std::unique_ptr<KeyListener> makeX11KeyListener(const std::string& displayName = {});

// Grabs what it is told unless the code is in `refused`; tests send events.
class FakeKeyGrabber final : public KeyGrabber {
public:
    int grab(std::uint32_t id, std::uint32_t virtualKeyCode, std::uint32_t modifiers) override {
        std::lock_guard lock(mutex);
        for (const auto& r : refused)
            if (r.first == virtualKeyCode && r.second == modifiers) return 10;
        grabs.push_back({id, virtualKeyCode, modifiers});
        return 0;
    }
    void ungrab(std::uint32_t id) override {
        std::lock_guard lock(mutex);
        std::erase_if(grabs, [id](const Grab& g) { return g.id == id; });
    }
    // Plays the desktop: the shortcut's key went down or up.
    void send(std::uint32_t virtualKeyCode, std::uint32_t modifiers, bool released) {
        std::vector<std::uint32_t> ids;
        {
            std::lock_guard lock(mutex);
            for (const auto& g : grabs)
                if (g.code == virtualKeyCode && g.modifiers == modifiers) ids.push_back(g.id);
        }
        for (auto id : ids)
            if (onEvent) onEvent(id, released);
    }

    struct Grab {
        std::uint32_t id;
        std::uint32_t code;
        std::uint32_t modifiers;
    };
    std::mutex mutex;
    std::vector<Grab> grabs;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> refused;
};

class FakeKeyListener final : public KeyListener {
public:
    bool start() override { return running = available; }
    void stop() override { running = false; }
    void key(std::optional<std::uint32_t> code, bool pressed, bool modifier = false, std::uint32_t state = 0) {
        if (running && onKey) onKey(code, pressed, modifier, state);
    }
    bool available = true;
    bool running = false;
};

}  // namespace orvanta::platform::keyboard
