/*
 * Grabs keys on the X11 root window and posts their callbacks to a main queue. Registration runs
 * on the caller's thread, while one thread started by open waits for key events and matches them
 * against the bindings. Both sides share a single Xlib connection and the binding list, guarded by
 * one mutex. The event thread lets go of that mutex before it sleeps in poll, so registration can
 * proceed while no keys arrive. A pipe wakes the thread when the state is destroyed.
 */
#include "app/Shell/X11HotKeyManager.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "app/Platform/Keyboard/KeyCodes.hpp"
#include "platform/Concurrency/MainQueue.hpp"

namespace orvanta {

namespace {

// Lock modifiers a grab must ignore: none, Caps Lock, Num Lock, both.
constexpr unsigned lockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Xlib reports a refused grab through the process-wide error handler; it is
// swapped in only around our own grabs.
std::mutex& errorHandlerLock() {
    static std::mutex lock;
    return lock;
}
// Atomic, since the handler serves the whole process and may be called on another thread.
std::atomic<bool> grabRefused{false};
int noteRefusedGrab(Display*, XErrorEvent* event) {
    if (event->error_code == BadAccess) grabRefused = true;
    return 0;
}

}  // namespace

// Owns the connection, the pipe and the thread; the thread uses the other two, so it must end
// before they are closed.
struct X11HotKeyManager::State {
    struct Binding {
        unsigned keycode = 0;
        unsigned modifiers = 0;
        std::function<void()> press;
        std::function<void()> release;  // none: a plain shortcut
        bool down = false;
    };

    platform::MainQueue* queue = nullptr;
    Display* display = nullptr;
    Window root = 0;
    std::mutex mutex;  // every Xlib call on `display`, and `bindings`
    std::vector<Binding> bindings;
    int wake[2] = {-1, -1};
    std::thread thread;

    // Also cleans up after an open that failed halfway: the thread is then not joinable and
    // unopened descriptors are still -1.
    ~State() {
        if (thread.joinable()) {
            const char byte = 0;
            [[maybe_unused]] const auto ignored = ::write(wake[1], &byte, 1);
            thread.join();
        }
        if (display) XCloseDisplay(display);
        for (int fd : wake)
            if (fd >= 0) ::close(fd);
    }

    void ungrab(const Binding& binding) {
        for (unsigned variant : lockVariants)
            XUngrabKey(display, static_cast<int>(binding.keycode), binding.modifiers | variant, root);
    }

    // Must be called under `mutex`. All four lock variants are grabbed or none: if one is refused,
    // the others are undone.
    bool grab(unsigned keycode, unsigned modifiers) {
        std::lock_guard handlerLock(errorHandlerLock());
        grabRefused = false;
        // Delivers errors of earlier requests to the previous handler, so they are not taken for a
        // refused grab.
        XSync(display, False);
        auto* previous = XSetErrorHandler(noteRefusedGrab);
        for (unsigned variant : lockVariants)
            XGrabKey(display, static_cast<int>(keycode), modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
        // Grab errors arrive asynchronously; without this round trip the handler would be restored
        // before a refusal came in.
        XSync(display, False);
        XSetErrorHandler(previous);
        if (grabRefused) {
            for (unsigned variant : lockVariants) XUngrabKey(display, static_cast<int>(keycode), modifiers | variant, root);
            XFlush(display);
            return false;
        }
        return true;
    }

    bool add(const HotKeySpec& spec, std::function<void()> press, std::function<void()> release) {
        const auto keycode = platform::keyboard::keycodes::x11KeyCode(spec.keyCode);
        if (!keycode || !press) return false;
        const unsigned modifiers = platform::keyboard::keycodes::x11Modifiers(spec.modifiers);
        std::lock_guard lock(mutex);
        // Plain shortcuts and holds share this list, so a key taken by one is refused to the
        // other.
        for (const Binding& b : bindings)
            if (b.keycode == *keycode && b.modifiers == modifiers) return false;  // one action per key
        if (!grab(*keycode, modifiers)) return false;
        bindings.push_back({*keycode, modifiers, std::move(press), std::move(release)});
        return true;
    }

    void run() {
        const int fd = ConnectionNumber(display);
        while (true) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            {
                // Events are drained before poll because Xlib may already have read them off the
                // socket, during a grab's XSync for example, and poll would not report those.
                std::lock_guard lock(mutex);
                serve();
            }
            // A poll interrupted by a signal just goes round again.
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
        }
    }

    // Under `mutex`.
    void serve() {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            // Drops Caps Lock, Num Lock and mouse button bits, so Ctrl+K with Caps Lock on still
            // equals the stored Ctrl+K.
            const unsigned state = event.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
            for (Binding& b : bindings) {
                if (b.keycode != event.xkey.keycode) continue;
                if (event.type == KeyPress) {
                    if (state != b.modifiers || b.down) continue;
                    // A hold posts press once however long the key repeats; a plain shortcut never
                    // sets `down`, so each repeat posts again.
                    b.down = b.release != nullptr;  // a held key repeats its press
                    queue->post(b.press);
                } else if (b.down) {
                    b.down = false;
                    queue->post(b.release);
                }
            }
        }
    }
};

X11HotKeyManager::X11HotKeyManager(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11HotKeyManager::~X11HotKeyManager() = default;

std::unique_ptr<X11HotKeyManager> X11HotKeyManager::open(platform::MainQueue& queue, std::optional<std::string> display) {
    auto state = std::make_unique<State>();
    state->queue = &queue;
    state->display = XOpenDisplay(display ? display->c_str() : nullptr);
    if (!state->display) return nullptr;
    state->root = DefaultRootWindow(state->display);
    // Releases of a held key arrive once, not with every repeat.
    XkbSetDetectableAutoRepeat(state->display, True, nullptr);
    if (::pipe2(state->wake, O_CLOEXEC) != 0) return nullptr;
    State* raw = state.get();
    // Started last, once every field the thread reads is set. The raw pointer stays good because
    // moving the unique_ptr does not move the State.
    state->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<X11HotKeyManager>(new X11HotKeyManager(std::move(state)));
}

void X11HotKeyManager::unregisterAll() {
    std::lock_guard lock(state_->mutex);
    for (const auto& binding : state_->bindings) state_->ungrab(binding);
    state_->bindings.clear();
    // Ungrabs are only buffered by Xlib; the flush frees the keys for other programs now.
    XFlush(state_->display);
}

bool X11HotKeyManager::registerKey(const HotKeySpec& spec, std::function<void()> action) {
    return state_->add(spec, std::move(action), nullptr);
}

bool X11HotKeyManager::registerHold(const HotKeySpec& spec, std::function<void()> press, std::function<void()> release) {
    // A binding without a release counts as a plain shortcut, so a hold must bring one.
    if (!release) return false;
    return state_->add(spec, std::move(press), std::move(release));
}

}  // namespace orvanta
