/*
 * Registers shortcuts as passive key grabs on the root window and reports their presses and
 * releases by id. `grab` and `ungrab` talk to the server from the caller's thread, while `handle`
 * runs on the connection's reading thread. They share `grabs_`, the shortcuts held, and `down_`,
 * the ids whose press was reported and whose release is awaited. `mutex_` guards both and is not
 * held during server requests or `onEvent`.
 */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "app/Platform/Keyboard/GlobalKeys.hpp"
#include "app/Platform/Keyboard/KeyCodes.hpp"
#include "app/Platform/Keyboard/X11EventThread.hpp"

namespace orvanta::platform::keyboard {

namespace {

// Grabs are made for every state of Caps Lock and Num Lock, so a shortcut
// works whichever of them is on.
constexpr unsigned lockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// Shares the range of X error codes, so `grab` can return it like a refusal from the server.
constexpr int unknownKey = BadValue;

class X11KeyGrabber final : public KeyGrabber {
public:
    explicit X11KeyGrabber(std::unique_ptr<X11EventThread> connection) : connection_(std::move(connection)) {
        connection_->with([](Display* d) {
            // Held keys repeat as presses only, so a hold is one press and one release.
            XkbSetDetectableAutoRepeat(d, True, nullptr);
            return 0;
        });
        connection_->start([this](XEvent& event) { handle(event); }, [] {});
    }
    ~X11KeyGrabber() override {
        // The ids are copied first because `ungrab` takes the same mutex and erases from the map.
        std::vector<std::uint32_t> ids;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [id, grab] : grabs_) ids.push_back(id);
        }
        for (auto id : ids) ungrab(id);
        // Joins the reading thread while the mutex and the maps still exist. They are declared
        // after `connection_`, so they would otherwise be destroyed before it, under a running
        // `handle`.
        connection_.reset();
    }

    int grab(std::uint32_t id, std::uint32_t virtualKeyCode, std::uint32_t modifiers) override {
        const auto keycode = keycodes::x11KeyCode(virtualKeyCode);
        if (!keycode) return unknownKey;
        const unsigned state = keycodes::x11Modifiers(modifiers);
        const int status = connection_->with([&](Display* d) {
            const Window root = DefaultRootWindow(d);
            int error = X11EventThread::checked(d, [&] {
                // Command with shift (0x300) becomes Super and Shift, 64 + 1 = 65, and is grabbed
                // as 65, 67, 81 and 83. A grab matches its modifier state exactly, so one alone
                // would fail with Caps Lock on.
                for (unsigned extra : lockVariants)
                    XGrabKey(d, static_cast<int>(*keycode), state | extra, root, False, GrabModeAsync, GrabModeAsync);
            });
            // The four grabs succeed or fail separately: if another program holds only 65, the
            // other three were granted and must be given back.
            if (error != 0) {
                // Another program holds it: leave nothing half-grabbed.
                X11EventThread::checked(d, [&] {
                    for (unsigned extra : lockVariants) XUngrabKey(d, static_cast<int>(*keycode), state | extra, root);
                });
            }
            return error;
        });
        if (status == 0) {
            std::lock_guard lock(mutex_);
            grabs_[id] = {*keycode, state};
        }
        return status;
    }

    void ungrab(std::uint32_t id) override {
        Grab grab;
        {
            std::lock_guard lock(mutex_);
            auto found = grabs_.find(id);
            if (found == grabs_.end()) return;
            grab = found->second;
            grabs_.erase(found);
            // An id left here would make the first press after a new `grab` look like a repeat and
            // be dropped.
            down_.erase(id);
        }
        connection_->with([&](Display* d) {
            return X11EventThread::checked(d, [&] {
                for (unsigned extra : lockVariants)
                    XUngrabKey(d, static_cast<int>(grab.keycode), grab.state | extra, DefaultRootWindow(d));
            });
        });
    }

private:
    struct Grab {
        unsigned keycode = 0;
        unsigned state = 0;
    };

    void handle(XEvent& event) {
        if (event.type != KeyPress && event.type != KeyRelease) return;
        const unsigned keycode = event.xkey.keycode;
        // Removes the lock bits that `grab` added: 81 becomes 65 again and equals the stored
        // state.
        const unsigned state = event.xkey.state & ~(LockMask | Mod2Mask);
        std::optional<std::uint32_t> hit;
        bool released = event.type == KeyRelease;
        {
            std::lock_guard lock(mutex_);
            if (!released) {
                // The loop runs to the end, so if two ids share a combination, the higher one gets
                // the press.
                for (const auto& [id, grab] : grabs_)
                    if (grab.keycode == keycode && grab.state == state) hit = id;
                // A held key repeats its press: report the first only.
                if (hit && !down_.insert(*hit).second) hit.reset();
            } else {
                // The modifiers may already be up: the key alone decides.
                for (auto it = down_.begin(); it != down_.end(); ++it) {
                    // For Ctrl+K with Ctrl let go first, K's release arrives without the Control
                    // bit; comparing states would miss it and leave the id down.
                    auto grab = grabs_.find(*it);
                    if (grab != grabs_.end() && grab->second.keycode == keycode) {
                        hit = *it;
                        down_.erase(it);
                        break;
                    }
                }
            }
        }
        if (hit && onEvent) onEvent(*hit, released);
    }

    std::unique_ptr<X11EventThread> connection_;
    std::mutex mutex_;
    std::map<std::uint32_t, Grab> grabs_;
    std::set<std::uint32_t> down_;
};

}  // namespace

Availability sessionAvailability() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* session = std::getenv("XDG_SESSION_TYPE");
    // Tested before `DISPLAY`, so a Wayland session is refused even when XWayland provides an X11
    // display. Variables set to an empty string count as unset.
    const bool waylandSession = (wayland != nullptr && *wayland != '\0') ||
                                (session != nullptr && std::string(session) == "wayland");
    if (waylandSession)
        return {false, "Raccourcis globaux indisponibles sous Wayland : le portail des raccourcis n'est pas pris en "
                       "charge."};
    if (display == nullptr || *display == '\0') return {false, "Raccourcis globaux indisponibles : aucun écran X11."};
    return {true, {}};
}

std::unique_ptr<KeyGrabber> makeX11KeyGrabber(const std::string& displayName) {
    // Null when the display cannot be opened, so callers must check the result before setting
    // `onEvent`.
    auto connection = X11EventThread::open(displayName);
    if (!connection) return nullptr;
    return std::make_unique<X11KeyGrabber>(std::move(connection));
}

}  // namespace orvanta::platform::keyboard
