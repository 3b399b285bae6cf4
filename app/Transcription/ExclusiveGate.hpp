#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace orvanta {

// Lets one model inference run at a time. A caller either waits its turn
// (first come, first served) or is turned away at once; the holder hands the
// gate straight to the longest waiter, so nobody can slip in between.
class ExclusiveGate {
public:
    ExclusiveGate() = default;
    ExclusiveGate(const ExclusiveGate&) = delete;
    ExclusiveGate& operator=(const ExclusiveGate&) = delete;

    // True once the caller holds the gate; false, at once, when it is held
    // and `wait` is false. Blocks while waiting.
    bool acquire(bool wait);
    // Hands the gate to the first waiter, or frees it. Releasing a free gate
    // leaves it free.
    void release();

    bool busy() const;
    std::size_t waiterCount() const;

    // Holds the gate for a scope once acquired.
    class Hold {
    public:
        Hold(ExclusiveGate& gate, bool wait) : gate_(&gate), held_(gate.acquire(wait)) {}
        ~Hold() {
            if (held_) gate_->release();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        explicit operator bool() const noexcept { return held_; }

    private:
        ExclusiveGate* gate_;
        bool held_;
    };

private:
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    bool busy_ = false;
    std::deque<std::uint64_t> waiters_;  // tickets, oldest first
    std::uint64_t nextTicket_ = 0;
    std::uint64_t admitted_ = UINT64_MAX;  // the ticket the gate was last handed to
};

}  // namespace orvanta
