#include "platform/Concurrency/WorkerPool.hpp"

#include <algorithm>
#include <stdexcept>

namespace orvanta::platform {

namespace {

std::size_t defaultThreadCount(std::size_t requested) {
    if (requested > 0) return requested;
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace

WorkerPool::WorkerPool(std::size_t threadCount, ErrorHandler onError)
    : threadCount_(defaultThreadCount(threadCount)), onError_(std::move(onError)) {
    threads_.reserve(threadCount_);
    workerIds_.reserve(threadCount_);
    try {
        for (std::size_t i = 0; i < threadCount_; ++i) {
            threads_.emplace_back([this] { workerLoop(); });
            workerIds_.push_back(threads_.back().get_id());
        }
    } catch (...) {
        shutdown(false);
        throw;
    }
}

WorkerPool::~WorkerPool() { shutdown(true); }

bool WorkerPool::post(std::function<void()> task) {
    if (!task) return false;
    // Notified under the lock: the task may run, and its owner destroy the
    // pool, before an unlocked notify would be done.
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
    wake_.notify_one();
    return true;
}

void WorkerPool::shutdown(bool drain) {
    if (isWorkerThread()) throw std::logic_error("WorkerPool::shutdown called from one of its own tasks");
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            stopping_ = true;
            drain_ = drain;
        }
        // A later shutdown(false) still drops what an earlier draining one left.
        if (!drain) {
            drain_ = false;
            dropped.swap(queue_);
        }
    }
    wake_.notify_all();
    {
        // Two threads shutting down at once: one joins, the other waits for it.
        std::lock_guard joinLock(joinMutex_);
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    // Dropped tasks are destroyed here, outside the lock: a submit()'s future
    // then reports a broken promise.
    dropped.clear();
}

void WorkerPool::setErrorHandler(ErrorHandler onError) {
    std::lock_guard lock(mutex_);
    onError_ = std::move(onError);
}

bool WorkerPool::isWorkerThread() const {
    const auto self = std::this_thread::get_id();
    return std::find(workerIds_.begin(), workerIds_.end(), self) != workerIds_.end();
}

void WorkerPool::workerLoop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty() || (stopping_ && !drain_)) return;
            task = std::move(queue_.front());
            queue_.pop_front();
            ++running_;
        }
        try {
            task();
        } catch (...) {
            ErrorHandler handler;
            {
                std::lock_guard lock(mutex_);
                handler = onError_;
            }
            if (handler) {
                try {
                    handler(std::current_exception());
                } catch (...) {
                    // A failing handler must not take the worker down.
                }
            }
        }
        task = nullptr;  // what it holds goes before the pool says it is idle
        std::lock_guard lock(mutex_);
        --running_;
        if (running_ == 0 && queue_.empty()) idle_.notify_all();
    }
}

void WorkerPool::waitIdle() {
    if (isWorkerThread()) throw std::logic_error("WorkerPool::waitIdle called from one of its own tasks");
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return running_ == 0 && (queue_.empty() || stopping_); });
}

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool;
    return pool;
}

}  // namespace orvanta::platform
