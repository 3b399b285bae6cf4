#pragma once

// A keychain that answers nothing until the test lets it, as the desktop's
// secret service does while its password dialog waits for the user.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/Keychain/KeychainBackend.hpp"

namespace orvanta::testing {

class HeldKeychain final : public platform::KeychainBackend {
public:
    ~HeldKeychain() override { release(); }

    platform::KeychainRead read(std::string_view service, std::string_view account) override {
        wait();
        return store.read(service, account);
    }
    platform::KeychainStatus update(std::string_view service, std::string_view account, std::string_view data) override {
        wait();
        return store.update(service, account, data);
    }
    platform::KeychainStatus add(std::string_view service, std::string_view account, std::string_view data) override {
        wait();
        return store.add(service, account, data);
    }
    platform::KeychainStatus remove(std::string_view service, std::string_view account) override {
        wait();
        return store.remove(service, account);
    }

    // Every call waits until this; later calls go straight through.
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Whether a call is waiting now, and which thread made the last one.
    bool waiting() {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }
    std::thread::id lastCaller() {
        std::lock_guard lock(mutex_);
        return caller_;
    }
    // Blocks until some call waits (or the store was released).
    void waitForCaller() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return waiting_ > 0 || !held_; });
    }

    platform::InMemoryKeychain store;  // what the keychain holds once it answers

private:
    void wait() {
        std::unique_lock lock(mutex_);
        caller_ = std::this_thread::get_id();
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
        --waiting_;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = true;
    int waiting_ = 0;
    std::thread::id caller_;
};

// Lets `keychain` go after ten seconds, whatever the test does, so a test
// whose main thread waits for it ends (and fails: `fired` says so).
class KeychainRescue {
public:
    explicit KeychainRescue(HeldKeychain& keychain)
        : thread_([this, &keychain](std::stop_token stop) {
              std::mutex m;
              std::condition_variable_any cv;
              std::unique_lock lock(m);
              if (!cv.wait_for(lock, stop, std::chrono::seconds(10), [] { return false; })) {
                  if (stop.stop_requested()) return;
                  fired_ = true;
                  keychain.release();
              }
          }) {}
    bool fired() const { return fired_; }

private:
    std::atomic<bool> fired_{false};
    std::jthread thread_;
};

}  // namespace orvanta::testing
