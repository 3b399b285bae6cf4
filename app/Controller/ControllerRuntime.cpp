/*
 * Gives work three places to run: the main queue, a pool of four threads and a pool of one.
 * Closures for the main queue carry a weak copy of `alive_` and test it when they run, so `end()`
 * also drops those already queued. Pool jobs go through `runCounted`, whose count lets
 * `waitForBackgroundWork` block until both pools are idle.
 */
#include "app/Controller/ControllerRuntime.hpp"

#include <chrono>

#include "platform/Concurrency/MainQueue.hpp"
#include "platform/Concurrency/WorkerPool.hpp"

namespace orvanta {

ControllerRuntime::ControllerRuntime(platform::MainQueue& queue)
    : queue_(queue),
      workers_(std::make_unique<platform::WorkerPool>(4)),
      keychainWorker_(std::make_unique<platform::WorkerPool>(1)) {}

ControllerRuntime::~ControllerRuntime() {
    end();
    shutdown();
}

void ControllerRuntime::shutdown() {
    // A keychain call still waiting for its password dialog is waited for.
    keychainWorker_->shutdown(true);
    workers_->shutdown(true);
}

void ControllerRuntime::onMain(std::function<void()> fn) {
    std::weak_ptr<int> alive = alive_;
    queue_.post([alive, fn = std::move(fn)] {
        if (alive.lock()) fn();
    });
}

void ControllerRuntime::onMainAfter(double seconds, std::function<void()> fn) {
    std::weak_ptr<int> alive = alive_;
    queue_.postDelayed(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)),
                       [alive, fn = std::move(fn)] {
                           if (alive.lock()) fn();
                       });
}

// The first tick comes after `seconds`, and the next delay starts when a tick has returned. The
// closure knows its holder only weakly, since a strong pointer would make it own itself; `timers_`
// keeps it alive.
void ControllerRuntime::repeatOnMain(double seconds, std::function<void()> tick) {
    auto holder = std::make_shared<std::function<void()>>();
    *holder = [this, seconds, tick = std::move(tick), weak = std::weak_ptr<std::function<void()>>(holder)] {
        tick();
        if (auto next = weak.lock()) onMainAfter(seconds, *next);
    };
    timers_.push_back(holder);
    onMainAfter(seconds, *holder);
}

void ControllerRuntime::background(std::function<void()> work) { runCounted(*workers_, std::move(work)); }

void ControllerRuntime::onKeychain(std::function<void()> work) { runCounted(*keychainWorker_, std::move(work)); }

std::function<void(std::function<void()>)> ControllerRuntime::keychainThread() {
    std::weak_ptr<int> alive = alive_;
    return [this, alive](std::function<void()> work) {
        // Tested when work is handed over, before `this` is touched.
        if (alive.lock()) onKeychain(std::move(work));
    };
}

void ControllerRuntime::runCounted(platform::WorkerPool& pool, std::function<void()> work) {
    {
        // Counted before posting, so a waiter can't see zero while the job is still queued.
        std::lock_guard lock(backgroundMutex_);
        ++backgroundRunning_;
    }
    pool.post([this, work = std::move(work)] {
        try {
            work();
        } catch (...) {
        }
        std::lock_guard lock(backgroundMutex_);
        --backgroundRunning_;
        backgroundDone_.notify_all();
    });
}

void ControllerRuntime::waitForBackgroundWork() {
    std::unique_lock lock(backgroundMutex_);
    // A pool job must not call this: its own count would keep it waiting forever.
    backgroundDone_.wait(lock, [this] { return backgroundRunning_ == 0; });
}

}  // namespace orvanta
