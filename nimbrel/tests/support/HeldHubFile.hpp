#pragma once

// A hub file whose serving waits until the test lets it go, to catch a
// download (and the load around it) in flight.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>

#include "nimbrel/tests/support/FakeHub.hpp"

namespace nimbrel::testsupport {

class HeldHubFile {
public:
    HeldHubFile() = default;
    HeldHubFile(const HeldHubFile&) = delete;
    HeldHubFile& operator=(const HeldHubFile&) = delete;
    // Never leaves the hub waiting, even when a test stops early.
    ~HeldHubFile() { release(); }

    // `file`, served only once released.
    FakeHub::File held(FakeHub::File file) const {
        file.bytes = [state = state_, content = file.bytes](std::uint64_t offset, char* out, std::size_t length) {
            std::call_once(state->enteredOnce, [&] { state->entered.set_value(); });
            state->released.wait();
            content(offset, out, length);
        };
        return file;
    }
    // Whether the hub started serving it within `limit`.
    bool waitUntilServing(std::chrono::seconds limit = std::chrono::seconds(60)) const {
        return state_->serving.wait_for(limit) == std::future_status::ready;
    }
    void release() {
        std::call_once(state_->releaseOnce, [&] { state_->release.set_value(); });
    }

private:
    struct State {
        std::promise<void> entered;
        std::shared_future<void> serving = entered.get_future().share();
        std::once_flag enteredOnce;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::once_flag releaseOnce;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace nimbrel::testsupport
