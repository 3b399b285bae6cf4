/*
 * Reads one Xlib connection on its own thread and hands its events to a handler. The reader and
 * the callers of `with` share the connection under `mutex_`; the reader sleeps in `poll` on the X
 * socket and on a pipe, which `wake` writes to after each `with` and at destruction. X errors
 * arrive through a process-wide handler and are kept per display, where `checked` collects them.
 */
#include "app/Platform/Keyboard/X11EventThread.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <utility>

#include "app/Platform/Keyboard/GlobalKeys.hpp"

namespace orvanta::platform::keyboard {

namespace {

// X errors are recorded for the connection that caused them; Xlib's default
// would end the process.
std::mutex errorMutex;
std::map<Display*, int> firstErrors;

int recordError(Display* display, XErrorEvent* event) {
    std::lock_guard lock(errorMutex);
    auto& slot = firstErrors[display];
    if (slot == 0) slot = event->error_code;
    return 0;
}

// A broken connection must not end the process: the reader reports it.
void survive(Display*, void*) {}

}  // namespace

std::unique_ptr<X11EventThread> X11EventThread::open(const std::string& displayName) {
    const char* name = displayName.empty() ? nullptr : displayName.c_str();
    if (name == nullptr && std::getenv("DISPLAY") == nullptr) return nullptr;
    Display* display = XOpenDisplay(name);
    if (display == nullptr) return nullptr;
    return std::unique_ptr<X11EventThread>(new X11EventThread(display));
}

X11EventThread::X11EventThread(Display* display) : display_(display) {
    XSetErrorHandler(recordError);
    XSetIOErrorExitHandler(display_, survive, nullptr);
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe_[0] = wakePipe_[1] = -1;
}

X11EventThread::~X11EventThread() {
    stopping_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
    {
        // The map is keyed by address, which a display opened later may be given again.
        std::lock_guard lock(errorMutex);
        firstErrors.erase(display_);
    }
    XCloseDisplay(display_);
    for (int fd : wakePipe_)
        if (fd >= 0) ::close(fd);
}

void X11EventThread::start(std::function<void(XEvent&)> handler, std::function<void()> onLost) {
    handler_ = std::move(handler);
    onLost_ = std::move(onLost);
    thread_ = std::thread([this] { run(); });
}

void X11EventThread::wake() {
    if (wakePipe_[1] < 0) return;
    const char byte = 1;
    // The pipe does not block: if it is full, a wake is already waiting and this byte can be lost.
    [[maybe_unused]] auto written = ::write(wakePipe_[1], &byte, 1);
}

int X11EventThread::checked(Display* display, const std::function<void()>& request) {
    {
        // The lock is released before the request runs, because `recordError` takes it during
        // `XSync`; holding it would deadlock.
        std::lock_guard lock(errorMutex);
        firstErrors[display] = 0;
    }
    request();
    // Requests are buffered and their errors come back asynchronously; after the sync, an error
    // caused by `request` has been recorded.
    XSync(display, False);
    std::lock_guard lock(errorMutex);
    return std::exchange(firstErrors[display], 0);
}

void X11EventThread::run() {
    const int fd = ConnectionNumber(display_);
    while (!stopping_) {
        // Events are taken out under the lock but handled after its release, so a handler may
        // itself call `with` on this non-recursive mutex.
        std::vector<XEvent> events;
        {
            std::lock_guard lock(mutex_);
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == GenericEvent) XGetEventData(display_, &event.xcookie);
                events.push_back(event);
            }
        }
        for (XEvent& event : events) {
            if (handler_) handler_(event);
            if (event.type == GenericEvent) {
                std::lock_guard lock(mutex_);
                XFreeEventData(display_, &event.xcookie);
            }
        }
        // A request made in `with` can move events from the socket into Xlib's queue, where `poll`
        // cannot see them; the pipe brings the loop back to `XPending`.
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        const int ready = ::poll(fds, wakePipe_[0] >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (::read(wakePipe_[0], drain, sizeof drain) > 0) {
            }
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            if (onLost_ && !stopping_) onLost_();
            break;
        }
    }
}

}  // namespace orvanta::platform::keyboard
