#pragma once

#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

namespace nimbrel {

// A value loaded on first use. Concurrent first callers share one load (the
// later ones wait for it and get its value or its error); a failed load keeps
// nothing, so the next call tries again. The lock is never held while loading.
template <typename T>
class SharedFirstLoad {
public:
    using Pointer = std::shared_ptr<const T>;

    // The loaded value, or null before the first load succeeds.
    Pointer current() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    // The loaded value; runs `load` (returning a Pointer) when there is none
    // and no other load is running.
    template <typename Load>
    Pointer get(Load&& load) {
        std::shared_future<Pointer> pending;
        std::promise<Pointer> done;
        {
            std::lock_guard lock(mutex_);
            if (value_) return value_;
            if (loading_.valid()) pending = loading_;
            else loading_ = done.get_future().share();
        }
        if (pending.valid()) return pending.get();
        Pointer loaded;
        try {
            loaded = std::forward<Load>(load)();
        } catch (...) {
            {
                std::lock_guard lock(mutex_);
                loading_ = {};
            }
            done.set_exception(std::current_exception());
            throw;
        }
        {
            std::lock_guard lock(mutex_);
            value_ = loaded;
            loading_ = {};
        }
        done.set_value(loaded);
        return loaded;
    }

private:
    mutable std::mutex mutex_;
    Pointer value_;
    std::shared_future<Pointer> loading_;
};

}  // namespace nimbrel
