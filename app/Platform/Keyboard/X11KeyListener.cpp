#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <atomic>
#include <set>

#include "app/Platform/Keyboard/GlobalKeys.hpp"
#include "app/Platform/Keyboard/KeyCodes.hpp"
#include "app/Platform/Keyboard/X11EventThread.hpp"

namespace orvanta::platform::keyboard {

namespace {

// Raw key events of the input extension: every press and release, listened
// to on the root window, with no grab and nothing swallowed.
class X11KeyListener final : public KeyListener {
public:
    explicit X11KeyListener(std::string displayName) : displayName_(std::move(displayName)) {}
    ~X11KeyListener() override { stop(); }

    bool start() override {
        stop();
        auto connection = X11EventThread::open(displayName_);
        if (!connection) return false;
        const bool ok = connection->with([this](Display* d) {
            int event = 0, error = 0;
            if (!XQueryExtension(d, "XInputExtension", &opcode_, &event, &error)) return false;
            int major = 2, minor = 0;
            if (XIQueryVersion(d, &major, &minor) != Success) return false;
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            XISetMask(bits, XI_RawKeyPress);
            XISetMask(bits, XI_RawKeyRelease);
            XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
            if (X11EventThread::checked(d, [&] { XISelectEvents(d, DefaultRootWindow(d), &mask, 1); }) != 0)
                return false;
            modifierKeys_.clear();
            if (XModifierKeymap* map = XGetModifierMapping(d)) {
                for (int i = 0; i < 8 * map->max_keypermod; ++i)
                    if (map->modifiermap[i] != 0) modifierKeys_.insert(map->modifiermap[i]);
                XFreeModifiermap(map);
            }
            return true;
        });
        if (!ok) return false;
        connection_ = std::move(connection);
        X11EventThread* live = connection_.get();  // outlives its reader thread
        connection_->start([this, live](XEvent& event) { handle(event, *live); },
                           [this] {
                               if (onInterrupted) onInterrupted();
                           });
        return true;
    }

    void stop() override {
        // Joins the reader before the connection goes.
        auto old = std::move(connection_);
        old.reset();
    }

private:
    void handle(XEvent& event, X11EventThread& connection) {
        if (event.type != GenericEvent || event.xcookie.extension != opcode_ || event.xcookie.data == nullptr) return;
        if (event.xcookie.evtype != XI_RawKeyPress && event.xcookie.evtype != XI_RawKeyRelease) return;
        const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
        const auto keycode = static_cast<unsigned>(raw->detail);
        const bool modifier = modifierKeys_.count(keycode) != 0;
        std::uint32_t state = 0;
        if (modifier) {
            connection.with([&](Display* d) {
                XkbStateRec xkb{};
                if (XkbGetState(d, XkbUseCoreKbd, &xkb) == Success) state = xkb.mods;
                return 0;
            });
        }
        if (onKey)
            onKey(keycodes::virtualKeyCodeFromX11(keycode), event.xcookie.evtype == XI_RawKeyPress, modifier, state);
    }

    std::string displayName_;
    std::unique_ptr<X11EventThread> connection_;
    int opcode_ = -1;
    std::set<unsigned> modifierKeys_;
};

}  // namespace

std::unique_ptr<KeyListener> makeX11KeyListener(const std::string& displayName) {
    return std::make_unique<X11KeyListener>(displayName);
}

}  // namespace orvanta::platform::keyboard
