#pragma once

// Private to the X11 backends of this folder: an Xlib connection whose
// events are read on a thread of its own. Xlib's names are macros that
// clash with other libraries, so only the X11*.cpp files include this.

#include <X11/Xlib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvanta::platform::keyboard {

class X11EventThread {
public:
    // Opens the display ($DISPLAY when the name is empty); null when it cannot.
    static std::unique_ptr<X11EventThread> open(const std::string& displayName);
    ~X11EventThread();
    X11EventThread(const X11EventThread&) = delete;
    X11EventThread& operator=(const X11EventThread&) = delete;

    // Starts reading: `handler` gets each event on the reading thread, outside
    // the connection's lock; `onLost` once if the connection breaks.
    void start(std::function<void(XEvent&)> handler, std::function<void()> onLost);

    // Runs `use` with the connection, under its lock; the reader looks at the
    // queue again afterwards (requests may have read events into it).
    template <class F>
    auto with(F&& use) {
        struct Wake {
            X11EventThread* self;
            ~Wake() { self->wake(); }
        } wakeAfter{this};
        std::lock_guard lock(mutex_);
        return use(display_);
    }

    // Runs `request` and waits for the server's answer; the first X error it
    // caused, or 0. Call inside with().
    static int checked(Display* display, const std::function<void()>& request);

private:
    explicit X11EventThread(Display* display);
    void run();
    void wake();

    Display* display_;
    std::mutex mutex_;
    int wakePipe_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::function<void(XEvent&)> handler_;
    std::function<void()> onLost_;
    std::thread thread_;
};

}  // namespace orvanta::platform::keyboard
