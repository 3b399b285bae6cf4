#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace orvanta {

namespace platform {
class MainQueue;
class WorkerPool;
}  // namespace platform

// Where the controller's work runs: the main queue while the controller
// lives, a small pool for background work, and one thread for keychain calls
// (any of them may wait for the desktop's password dialog). Every role posts
// through it, so `end()` silences them all at once.
class ControllerRuntime {
public:
    explicit ControllerRuntime(platform::MainQueue& queue);
    ~ControllerRuntime();
    ControllerRuntime(const ControllerRuntime&) = delete;
    ControllerRuntime& operator=(const ControllerRuntime&) = delete;

    platform::MainQueue& queue() const noexcept { return queue_; }
    // Expires once `end()` was called: closures holding it drop their work.
    std::weak_ptr<int> alive() const { return alive_; }
    void end() { alive_.reset(); }

    void onMain(std::function<void()> fn);
    void onMainAfter(double seconds, std::function<void()> fn);
    // Runs `tick` every `seconds` on the main queue until `end()`.
    void repeatOnMain(double seconds, std::function<void()> tick);
    // Runs `work` off the main thread; an exception it lets escape ends it quietly.
    void background(std::function<void()> work);
    // Keychain calls, one at a time and in order, on a thread of their own.
    void onKeychain(std::function<void()> work);
    // Hands work to the keychain's thread; dropped once `end()` was called.
    std::function<void(std::function<void()>)> keychainThread();
    // Blocks until the work handed to both pools so far has finished.
    void waitForBackgroundWork();
    // Waits for the keychain call in progress, then for the background work.
    void shutdown();

private:
    void runCounted(platform::WorkerPool& pool, std::function<void()> work);

    platform::MainQueue& queue_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::vector<std::shared_ptr<std::function<void()>>> timers_;
    std::mutex backgroundMutex_;
    std::condition_variable backgroundDone_;
    std::size_t backgroundRunning_ = 0;
    std::unique_ptr<platform::WorkerPool> workers_;
    std::unique_ptr<platform::WorkerPool> keychainWorker_;  // one thread
};

}  // namespace orvanta
