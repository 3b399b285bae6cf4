/*
 * Gives one thread at a time a claim on a model folder, first within the process, then against
 * other processes. The claims sit in one process-wide map behind a mutex: a constructor waits
 * until its key is free, enters itself, and only then waits for the file. A thread that is already
 * entered just raises the depth, and the destructor that brings it to zero drops the entry and
 * wakes the waiters.
 */
#include "nimbrel/Shared/Download/ModelFolderLock.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/Files/FileLock.hpp"
#include "platform/Foundation/Cancellation.hpp"

namespace nimbrel {

namespace {

struct Holder {
    std::thread::id owner;
    int depth = 0;
    std::optional<orvanta::platform::files::FileLock> file;
};

struct Registry {
    std::mutex mutex;
    std::condition_variable_any released;
    std::map<std::string, Holder> holders;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

ModelFolderLock::ModelFolderLock(const std::filesystem::path& modelFolder, const std::filesystem::path& lockFile,
                                 const std::stop_token& stop)
    : key_(std::filesystem::absolute(modelFolder).lexically_normal().string()) {
    Registry& r = registry();
    const auto self = std::this_thread::get_id();
    {
        std::unique_lock lock(r.mutex);
        for (;;) {
            auto it = r.holders.find(key_);
            if (it == r.holders.end()) break;
            if (it->second.owner == self) {
                ++it->second.depth;
                return;
            }
            // False means a stop was requested while the key was still held.
            if (!r.released.wait(lock, stop, [&] { return !r.holders.contains(key_); }))
                throw orvanta::platform::CancellationError();
        }
        r.holders[key_] = Holder{self, 1, std::nullopt};
    }
    // Other threads of this process now wait on the registry; other
    // processes are kept out by the file.
    try {
        // The mutex is not held here, so a long wait for another process does not block threads
        // that want other folders.
        orvanta::platform::files::FileLock file(lockFile, stop);
        std::lock_guard lock(r.mutex);
        r.holders[key_].file.emplace(std::move(file));
    } catch (...) {
        {
            // A constructor that throws gets no destructor call, so the entry must go here; left
            // behind, it would keep other threads waiting for good.
            std::lock_guard lock(r.mutex);
            r.holders.erase(key_);
        }
        r.released.notify_all();
        throw;
    }
}

ModelFolderLock::~ModelFolderLock() {
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        auto it = r.holders.find(key_);
        if (it == r.holders.end() || --it->second.depth > 0) return;
        r.holders.erase(it);
    }
    r.released.notify_all();
}

}  // namespace nimbrel
