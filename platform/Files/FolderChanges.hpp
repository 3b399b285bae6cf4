#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvanta::platform::files {

// What changed among the entries of one folder since the last look, from the
// kernel's change notifications (inotify). Lets a cache of the folder look
// again only at what changed. When notifications are not available, were
// lost, or the folder itself was moved, removed or replaced, the answer is
// "everything": the caller then checks every entry itself. Not thread-safe.
//
// What it cannot see: changes made through another hard link or through a
// symbolic link's target elsewhere, and writes through a shared memory map.
class FolderChanges {
public:
    struct Batch {
        // Look at every entry again (always so on the first look).
        bool everything = false;
        // Entries were created, removed or renamed: read the listing again.
        bool listing = false;
        // Names of the entries whose content or status changed, or that came or went.
        std::vector<std::string> touched;
    };

    explicit FolderChanges(std::filesystem::path folder);
    ~FolderChanges();
    FolderChanges(const FolderChanges&) = delete;
    FolderChanges& operator=(const FolderChanges&) = delete;

    // What changed since the previous call. The watch is set up (again) here
    // when needed, before the answer is given, so nothing that happens after
    // this returns is missed by the next call.
    Batch take();

    // Whether notifications cover the folder now.
    bool watching() const noexcept { return watch_ >= 0; }

private:
    bool startWatching();
    void stopWatching();

    std::filesystem::path folder_;
    int fd_ = -1;
    int watch_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace orvanta::platform::files
