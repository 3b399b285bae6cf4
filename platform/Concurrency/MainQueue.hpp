#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace orvanta::platform {

// The main thread's queue: user-interface work and the controller run there,
// other threads hop back by posting. The application binds it to its event
// loop; tests and command-line tools use ManualMainQueue.
class MainQueue {
public:
    virtual ~MainQueue() = default;

    // Runs `fn` later on the main thread, after what was posted before it.
    // Callable from any thread.
    virtual void post(std::function<void()> fn) = 0;
    // Runs `fn` on the main thread once `delay` has passed (a zero or negative
    // delay behaves as post). Callable from any thread.
    virtual void postDelayed(std::chrono::nanoseconds delay, std::function<void()> fn) = 0;
    virtual bool isMainThread() const = 0;

    // The queue installed for the process. Throws std::logic_error when none is.
    static MainQueue& current();
    // Installs the process-wide queue (nullptr removes it). The previous
    // queue must no longer be in use by anyone holding current()'s reference.
    static void install(std::shared_ptr<MainQueue> queue);
    static bool isInstalled();
};

}  // namespace orvanta::platform
