#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvanta::platform {

// A fixed set of worker threads running posted tasks in order of posting
// (several at once). Destruction finishes the queued work first.
class WorkerPool {
public:
    // Receives the exception a posted task let escape, on the worker thread.
    using ErrorHandler = std::function<void(std::exception_ptr)>;

    // 0 threads means the hardware concurrency, and never fewer than 2.
    explicit WorkerPool(std::size_t threadCount = 0, ErrorHandler onError = {});
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a task. Returns false, without queuing, once shutdown has begun.
    // An exception escaping the task goes to the error handler (if any) and
    // never stops the worker.
    bool post(std::function<void()> task);

    // Queues a callable and returns the future of its result; its exception,
    // if any, is carried by the future. When the pool is shut down before the
    // task runs, the future reports std::future_errc::broken_promise.
    template <class F>
    auto submit(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
        using R = std::invoke_result_t<std::decay_t<F>>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        auto future = task->get_future();
        post([task] { (*task)(); });
        return future;
    }

    // Stops taking tasks and joins the workers. With `drain`, queued tasks run
    // first; without, they are dropped (running tasks always finish).
    // Idempotent. Must not be called from one of the pool's own tasks.
    void shutdown(bool drain = true);

    // Blocks until no task is queued or running (tasks those tasks post
    // included). Must not be called from one of the pool's own tasks.
    void waitIdle();

    void setErrorHandler(ErrorHandler onError);
    std::size_t threadCount() const noexcept { return threadCount_; }

    // The process-wide pool for background work.
    static WorkerPool& shared();

private:
    void workerLoop();
    bool isWorkerThread() const;

    const std::size_t threadCount_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    bool drain_ = true;
    ErrorHandler onError_;
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> workerIds_;  // fixed after construction
    std::mutex joinMutex_;
};

}  // namespace orvanta::platform
