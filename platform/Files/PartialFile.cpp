/*
 * Keeps a file open for appending so that writing can resume: opening leaves existing bytes in
 * place, size tells how many there are, and truncate starts again from nothing. close flushes and
 * gives up the descriptor, so it must be the last step after the appends.
 */
#include "platform/Files/PartialFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Files/Files.hpp"

namespace orvanta::platform::files {

PartialFile::PartialFile(const std::filesystem::path& path) : path_(path) {
    // With O_APPEND each write goes to the current end, so after truncate the next append starts
    // at offset 0 without a seek.
    fd_ = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode));
    if (!fd_.valid()) throw FileError(path, "cannot open", errno);
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) throw FileError(path, "cannot inspect", errno);
    if (!S_ISREG(st.st_mode)) throw FileError(path, "not a regular file");
}

std::uint64_t PartialFile::size() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) throw FileError(path_, "cannot inspect", errno);
    return static_cast<std::uint64_t>(st.st_size);
}

void PartialFile::truncate() {
    if (::ftruncate(fd_.get(), 0) != 0) throw FileError(path_, "cannot truncate", errno);
}

void PartialFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError(path_, "cannot write", errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void PartialFile::close() {
    // A second call does nothing.
    if (!fd_.valid()) return;
    // If the flush fails, the descriptor is still held and close can be called again.
    if (::fsync(fd_.get()) != 0) throw FileError(path_, "cannot flush", errno);
    if (::close(fd_.release()) != 0) throw FileError(path_, "cannot close", errno);
}

}  // namespace orvanta::platform::files
