/*
 * Holds the process-wide main queue behind one mutex, which guards each lookup and replacement;
 * current() throws until a queue is installed.
 */
#include "platform/Concurrency/MainQueue.hpp"

#include <mutex>
#include <stdexcept>
#include <utility>

namespace orvanta::platform {

namespace {

std::mutex& installMutex() {
    static std::mutex mutex;
    return mutex;
}

// Callers must hold installMutex() while they use the returned reference.
std::shared_ptr<MainQueue>& installed() {
    static std::shared_ptr<MainQueue> queue;
    return queue;
}

}  // namespace

MainQueue& MainQueue::current() {
    std::lock_guard lock(installMutex());
    if (!installed()) throw std::logic_error("no main queue installed");
    return *installed();
}

void MainQueue::install(std::shared_ptr<MainQueue> queue) {
    // Declared before the lock's scope so that a queue destructor calling back into these
    // functions cannot deadlock on the mutex.
    std::shared_ptr<MainQueue> previous;
    {
        std::lock_guard lock(installMutex());
        previous = std::exchange(installed(), std::move(queue));
    }
    // `previous` goes away here, outside the lock.
}

bool MainQueue::isInstalled() {
    std::lock_guard lock(installMutex());
    return static_cast<bool>(installed());
}

}  // namespace orvanta::platform
