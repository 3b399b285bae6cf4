/*
 * Queues work on the application object, so that it runs in that object's thread; delayed work is
 * first posted there and then waits on a timer.
 */
#include "app/Platform/EventLoop/QtMainQueue.hpp"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace orvanta::platform {

namespace {

class QtMainQueue final : public MainQueue {
public:
    void post(std::function<void()> fn) override {
        // Queued even when called on the main thread: `fn` does not run inside `post`.
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
    }
    void postDelayed(std::chrono::nanoseconds delay, std::function<void()> fn) override {
        if (delay <= std::chrono::nanoseconds::zero()) {
            post(std::move(fn));
            return;
        }
        // The timer starts on the main thread, whoever asks.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay);
        post([ms, fn = std::move(fn)]() mutable {
            QTimer::singleShot(ms, Qt::PreciseTimer, QCoreApplication::instance(), std::move(fn));
        });
    }
    bool isMainThread() const override {
        return QThread::currentThread() == QCoreApplication::instance()->thread();
    }
};

}  // namespace

std::shared_ptr<MainQueue> makeQtMainQueue() { return std::make_shared<QtMainQueue>(); }

}  // namespace orvanta::platform
