#pragma once

#include <filesystem>
#include <stop_token>

#include "platform/Files/UniqueFd.hpp"

namespace orvanta::platform::files {

// An exclusive advisory lock (flock) held on a lock file for the lifetime of
// the object: one holder at a time across threads and processes, the others
// wait. The lock file and its folder are created owner-only when missing and
// are left in place afterwards.
class FileLock {
public:
    // Waits until the lock is granted, checking every 50 ms; throws
    // CancellationError when `stop` is requested first, FileError when the
    // file cannot be opened or locked.
    explicit FileLock(const std::filesystem::path& path, const std::stop_token& stop = {});
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    UniqueFd fd_;  // closing it releases the lock
};

}  // namespace orvanta::platform::files
