/*
 * Reads files and clears leftovers in folders where others may have placed entries.
 * readRegularFile looks at the name, opens it, checks the open descriptor again and reads up to
 * the cap, reporting a failed check or system call as a ReadRefusal. removeStaleTemporaryFiles
 * lists a folder, picks old temporary files and unlinks them through the same folder descriptor.
 * isOursAlone and the owner rule of a read share one test of owner and write bits.
 */
#include "platform/Files/Files.hpp"
#include "platform/Files/UniqueFd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace orvanta::platform::files {
namespace fs = std::filesystem;

namespace {

// Read permission for others does not matter: mode 0644 passes, 0664 fails on the group write bit.
bool ownedAlone(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

SafeRead refusedRead(ReadRefusal why) { return {std::nullopt, why}; }

// ".<name>.tmp-<16 hex digits>", as writeAtomically names its temporary files.
bool isTemporaryName(std::string_view name) {
    constexpr std::string_view marker = ".tmp-";
    constexpr std::size_t digits = 16;
    // The shortest accepted name has a dot, one character, the marker and the digits: 1 + 1 + 5 +
    // 16 = 23 characters.
    if (name.size() < 1 + 1 + marker.size() + digits || name.front() != '.') return false;
    const std::string_view tail = name.substr(name.size() - digits);
    for (const char c : tail)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    const std::string_view middle = name.substr(0, name.size() - digits);
    return middle.ends_with(marker) && middle.size() > 1 + marker.size();
}

}  // namespace

SafeRead readRegularFile(const fs::path& path, const ReadRules& rules) {
    // The entry is looked at before it is opened: opening a device or a pipe
    // may block or act on it.
    struct stat before {};
    // lstat describes a link itself, so with Links::refuse a link fails the regular-file check
    // below. ENOTDIR means that a parent is not a folder, which counts as missing.
    if ((rules.links == Links::follow ? ::stat(path.c_str(), &before) : ::lstat(path.c_str(), &before)) != 0)
        return refusedRead(errno == ENOENT || errno == ENOTDIR ? ReadRefusal::missing : ReadRefusal::unreadable);
    if (!S_ISREG(before.st_mode)) return refusedRead(ReadRefusal::notRegular);

    // Swapped for a pipe or a link since: the open neither blocks nor follows.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (rules.links == Links::follow ? 0 : O_NOFOLLOW);
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd.valid()) {
        if (errno == ENOENT) return refusedRead(ReadRefusal::missing);
        // O_NOFOLLOW reports a link as ELOOP, so one swapped in late gets the same refusal as one
        // seen by lstat.
        return refusedRead(errno == ELOOP ? ReadRefusal::notRegular : ReadRefusal::unreadable);
    }
    struct stat st {};
    // The name may lead to another file by now, so the type is checked again, and owner and size
    // are judged on the file that will be read.
    if (::fstat(fd.get(), &st) != 0) return refusedRead(ReadRefusal::unreadable);
    if (!S_ISREG(st.st_mode)) return refusedRead(ReadRefusal::notRegular);
    if (rules.owner == Owner::thisUserAlone && !ownedAlone(st)) return refusedRead(ReadRefusal::notOurs);
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > rules.maxBytes)
        return refusedRead(ReadRefusal::tooLarge);

    // One byte more than the size: a file growing while read is noticed.
    std::string out(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t used = 0;
    for (;;) {
        // A full buffer means the file outgrew its measured size. With a cap of 10000 and a file
        // of 100 bytes, the buffer goes from 101 to 4298 and then to 10001; filling that last byte
        // proves the file too large.
        if (used == out.size()) {
            if (out.size() > rules.maxBytes) return refusedRead(ReadRefusal::tooLarge);
            out.resize(std::min<std::uint64_t>(out.size() * 2 + 4096, rules.maxBytes + 1));
        }
        const ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return refusedRead(ReadRefusal::unreadable);
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (used > rules.maxBytes) return refusedRead(ReadRefusal::tooLarge);
    // Cuts the spare bytes off; a file that shrank meanwhile comes back at the length really read.
    out.resize(used);
    return {std::move(out), ReadRefusal::none};
}

bool isOursAlone(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && ownedAlone(st);
}

std::size_t removeStaleTemporaryFiles(const fs::path& folder, std::chrono::seconds olderThan) {
    UniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!dirFd.valid()) return 0;
    // closedir closes the descriptor it was given, so the listing gets a duplicate and dirFd stays
    // usable for fstatat and unlinkat.
    const int listingFd = ::dup(dirFd.get());
    if (listingFd < 0) return 0;
    DIR* dir = ::fdopendir(listingFd);
    if (!dir) {
        ::close(listingFd);
        return 0;
    }
    // Names are collected first, so that the folder is not altered by this function while readdir
    // walks it.
    std::vector<std::string> stale;
    const auto now = std::chrono::system_clock::now();
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view name = item->d_name;
        if (!isTemporaryName(name)) continue;
        struct stat st {};
        if (::fstatat(dirFd.get(), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const auto changed = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        // With a limit of 60 s, a file changed 59 s ago stays and one changed 60 s ago goes. A
        // time in the future gives a negative age, so that file stays too.
        if (now - changed < olderThan) continue;
        stale.emplace_back(name);
    }
    ::closedir(dir);
    std::size_t removed = 0;
    // An entry that is already gone or cannot be removed is passed over and not counted.
    for (const std::string& name : stale)
        if (::unlinkat(dirFd.get(), name.c_str(), 0) == 0) ++removed;
    return removed;
}

}  // namespace orvanta::platform::files
