/*
 * Replaces files by way of a temporary file and a rename, reads them whole, creates owner-only
 * folders and decides whether a path stays under a root. writeAtomically gets a name from
 * temporaryName, fills the file with writeAll, flushes and renames it, and removes it if a step
 * throws. resolveUnder refuses bad text first and then lets isInside follow the links on disk,
 * while isSafeRelativePath works on text alone. The file operations report failure as FileError;
 * the path checks refuse with false or nothing.
 */
#include "platform/Files/Files.hpp"
#include "platform/Files/UniqueFd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <random>

namespace orvanta::platform::files {
namespace fs = std::filesystem;

namespace {

std::string errnoText(int e) { return std::strerror(e); }

using Fd = UniqueFd;

std::string temporaryName(const fs::path& target) {
    // Each thread has its own generator, so no lock is needed. The name built here must keep the
    // form that isTemporaryName accepts, or leftovers would no longer be cleared.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
    std::string name = ".";
    name += target.filename().string();
    name += ".tmp-";
    name += suffix;
    return name;
}

void writeAll(int fd, std::string_view data, const fs::path& path) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError(path, "write failed", errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

// The base class is initialised before the members, so the message is built while path still holds
// its value; the move comes after.
FileError::FileError(fs::path path, const std::string& what, int errorNumber)
    : std::runtime_error(what + ": " + path.string() + (errorNumber ? " (" + errnoText(errorNumber) + ")" : "")),
      path_(std::move(path)),
      errno_(errorNumber) {}

void writeAtomically(const fs::path& target, std::string_view data, unsigned mode) {
    // The temporary file must share the target's folder, because rename cannot cross file systems.
    // A bare name such as "a.txt" has no parent, so "." stands in.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    fs::path temp;
    int raw = -1;
    // Only a name already taken leads to another try, with new random digits; any other error
    // throws at once.
    for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
        temp = folder / temporaryName(target);
        // O_EXCL with the final mode: the file is never readable by others, not even briefly.
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (raw < 0 && errno != EEXIST) throw FileError(temp, "cannot create temporary file", errno);
    }
    if (raw < 0) throw FileError(temp, "cannot create temporary file", EEXIST);
    Fd fd(raw);
    try {
        ::fchmod(fd.get(), mode);  // the umask may have narrowed it; never widen beyond `mode`
        writeAll(fd.get(), data, temp);
        // Flushed before the rename, or a crash could leave the target's name on a file whose data
        // never reached the disk.
        if (::fsync(fd.get()) != 0) throw FileError(temp, "fsync failed", errno);
        if (::close(fd.release()) != 0) throw FileError(temp, "close failed", errno);
        if (::rename(temp.c_str(), target.c_str()) != 0) throw FileError(target, "rename failed", errno);
    } catch (...) {
        std::error_code ignored;
        // The error code form does not throw, so a failed removal cannot replace the original
        // exception.
        fs::remove(temp, ignored);
        throw;
    }
    // The rename is a change to the folder, so the folder needs its own flush for it to outlast a
    // power cut.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());  // best effort: the rename is already visible
}

std::optional<std::string> readFileIfExists(const fs::path& path) {
    // Never a blocking open: a pipe under the name reads as empty or fails, never waits.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        if (errno == ENOENT) return std::nullopt;
        throw FileError(path, "cannot open", errno);
    }
    struct stat st {};
    std::string out;
    // The size only saves reallocations: the loop below reads to the end, so a file that grows or
    // reports size zero is still read whole.
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError(path, "read failed", errno);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string readFile(const fs::path& path) {
    auto content = readFileIfExists(path);
    if (!content) throw FileError(path, "no such file", ENOENT);
    return *std::move(content);
}

void createPrivateDirectory(const fs::path& path) {
    if (path.empty()) throw FileError(path, "empty folder path");
    fs::path built;
    // For "a/b/c" this makes a, a/b and a/b/c in turn. EEXIST may also mean a plain file: the next
    // mkdir then fails, or the folder check after the loop does.
    for (const auto& part : path) {
        built /= part;
        if (::mkdir(built.c_str(), kPrivateDirectoryMode) == 0) continue;
        if (errno != EEXIST) throw FileError(built, "cannot create folder", errno);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw FileError(path, "cannot stat folder", errno);
    if (!S_ISDIR(st.st_mode)) throw FileError(path, "not a folder", ENOTDIR);
    // An existing leaf with mode 0755 becomes 0700; parents that already existed keep their modes.
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), kPrivateDirectoryMode) != 0)
        throw FileError(path, "cannot make folder private", errno);
}

bool isInside(const fs::path& root, const fs::path& candidate) {
    std::error_code ec;
    // Links are resolved in the part of the path that exists and the rest is kept as text, so a
    // file not yet created can be judged.
    fs::path base = fs::weakly_canonical(fs::absolute(root), ec);
    if (ec) return false;
    fs::path full = fs::weakly_canonical(fs::absolute(candidate), ec);
    if (ec) return false;
    auto b = base.begin();
    auto f = full.begin();
    // Whole components are compared: root /srv/data accepts /srv/data/x and itself, but not
    // /srv/database.
    for (; b != base.end(); ++b, ++f) {
        if (b->empty() && std::next(b) == base.end()) break;  // trailing separator
        if (f == full.end() || *b != *f) return false;
    }
    return true;
}

std::optional<fs::path> resolveUnder(const fs::path& root, std::string_view relative) {
    // System calls stop at a NUL, so the name opened would be shorter than the name checked.
    if (relative.empty() || relative.find('\0') != std::string_view::npos) return std::nullopt;
    fs::path rel(relative);
    if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
    // Refused even where it would stay inside, as in "a/../b".
    for (const auto& part : rel)
        if (part == "..") return std::nullopt;
    fs::path full = fs::absolute(root) / rel;
    if (!isInside(root, full)) return std::nullopt;
    return full.lexically_normal();
}

bool isSafeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    // Unsigned, so that UTF-8 bytes above 0x7F do not turn negative and count as control
    // characters.
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F || c == '\\') return false;
    std::size_t start = 0;
    // The equals sign matters for a trailing slash: in "a/" start reaches 2, the size, and the
    // empty part there is refused.
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        auto part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

}  // namespace orvanta::platform::files
