#include "platform/Files/FolderChanges.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace orvanta::platform::files {

namespace {

constexpr std::uint32_t kEntryCameOrWent = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kEntryChanged = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE;
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

bool folderIdentity(const std::filesystem::path& folder, dev_t& device, ino_t& inode) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

}  // namespace

FolderChanges::FolderChanges(std::filesystem::path folder) : folder_(std::move(folder)) {}

FolderChanges::~FolderChanges() { stopWatching(); }

bool FolderChanges::startWatching() {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    watch_ = ::inotify_add_watch(fd_, folder_.c_str(), kEntryCameOrWent | kEntryChanged | kFolderGone | IN_ONLYDIR);
    // The identity is taken after the watch is set: a folder swapped in
    // between shows as a different one on the next look.
    if (watch_ < 0 || !folderIdentity(folder_, device_, inode_)) {
        stopWatching();
        return false;
    }
    return true;
}

void FolderChanges::stopWatching() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    watch_ = -1;
}

FolderChanges::Batch FolderChanges::take() {
    Batch batch;
    if (watch_ >= 0) {
        // A parent folder renamed or replaced moves the path without a word
        // from the watch on the old folder.
        dev_t device = 0;
        ino_t inode = 0;
        if (!folderIdentity(folder_, device, inode) || device != device_ || inode != inode_) stopWatching();
    }
    if (watch_ < 0) {
        startWatching();
        batch.everything = batch.listing = true;
        return batch;
    }

    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) continue;
        if (length <= 0) break;  // drained (EAGAIN), or the descriptor failed: checked below
        for (ssize_t at = 0; at < length;) {
            struct inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof event;
            at += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & IN_Q_OVERFLOW) batch.everything = true;
            if (event.mask & kFolderGone) {
                stopWatching();
                batch.everything = true;
                break;
            }
            if (event.len == 0) continue;
            batch.touched.emplace_back(name, ::strnlen(name, event.len));
            if (event.mask & kEntryCameOrWent) batch.listing = true;
        }
        if (watch_ < 0) break;
    }
    // The folder at the path may be a new one: watch it before the caller looks.
    if (watch_ < 0) startWatching();
    if (batch.everything) batch.listing = true;
    return batch;
}

}  // namespace orvanta::platform::files
