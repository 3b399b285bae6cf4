/*
 * Takes an exclusive flock by trying without blocking and sleeping between tries, so that a stop
 * request can end the wait.
 */
#include "platform/Files/FileLock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/Files/Files.hpp"
#include "platform/Foundation/Cancellation.hpp"

namespace orvanta::platform::files {

FileLock::FileLock(const std::filesystem::path& path, const std::stop_token& stop) {
    if (path.has_parent_path()) createPrivateDirectory(path.parent_path());
    // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and holding the
    // lock on.
    fd_ = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_.valid()) throw FileError(path, "cannot open the lock file", errno);
    for (;;) {
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) throw FileError(path, "cannot lock", errno);
        // Nothing notifies this local condition variable: it is a 50 ms sleep that the stop token
        // can cut short.
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        if (wake.wait_for(lock, stop, std::chrono::milliseconds(50), [] { return false; }) || stop.stop_requested())
            throw CancellationError();
    }
}

}  // namespace orvanta::platform::files
