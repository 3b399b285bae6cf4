#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace orvanta::platform::files {

// A file-system failure, carrying the path and the errno text.
class FileError : public std::runtime_error {
public:
    FileError(std::filesystem::path path, const std::string& what, int errorNumber = 0);
    const std::filesystem::path& path() const noexcept { return path_; }
    int errorNumber() const noexcept { return errno_; }
    // The system error to tell a caller; EIO when the failure carried none.
    std::error_code code() const noexcept { return {errno_ ? errno_ : EIO, std::system_category()}; }

private:
    std::filesystem::path path_;
    int errno_;
};

// Owner-only modes for everything the program writes.
inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateDirectoryMode = 0700;

// Writes `data` so that readers see either the old file or the whole new one:
// a private temporary file beside the target (owner-only from creation), fsync,
// rename over the target, fsync of the folder. The folder must exist.
void writeAtomically(const std::filesystem::path& target, std::string_view data,
                     unsigned mode = kPrivateFileMode);

// Whole-file reads of files this program wrote or fetched into its own
// folders (or installed beside itself): no size cap and no check of what the
// name stands for beyond never blocking on a pipe. Anything another user or
// program may have planted or grown goes through readRegularFile instead.
// readFile throws FileError when the file is missing or unreadable.
std::string readFile(const std::filesystem::path& path);
std::optional<std::string> readFileIfExists(const std::filesystem::path& path);

// A file that someone else may have planted or grown (anything found by
// listing a folder, a settings file), read whole under rules that keep a
// hostile entry from hanging or swamping the reader: a regular file only (a
// pipe, socket or device under the name is refused, and never opened so that
// it could block), at most `maxBytes`, not through a symbolic link unless
// `Links::follow`; with `Owner::thisUserAlone`, only a file of this user that
// no one else may write. The cap has no default and the choices are named
// types, so that a call states each of them and cannot swap two.
enum class Links { refuse, follow };
enum class Owner { anyone, thisUserAlone };
struct ReadRules {
    explicit constexpr ReadRules(std::uint64_t maxBytes_, Links links_ = Links::refuse,
                                 Owner owner_ = Owner::anyone) noexcept
        : maxBytes(maxBytes_), links(links_), owner(owner_) {}
    std::uint64_t maxBytes;
    Links links;
    Owner owner;
};
enum class ReadRefusal { none, missing, notRegular, tooLarge, notOurs, unreadable };
struct SafeRead {
    std::optional<std::string> bytes;  // the whole file, when read
    ReadRefusal refusal = ReadRefusal::none;
};
SafeRead readRegularFile(const std::filesystem::path& path, const ReadRules& rules);

// True when this user owns the folder (or file) and no one else may write it:
// what may be trusted to hold settings. A symbolic link is judged by its target.
bool isOursAlone(const std::filesystem::path& path);

// Removes what writeAtomically leaves behind when the program dies between
// writing and renaming: entries named exactly ".<name>.tmp-<16 hex digits>",
// regular files of this user, unchanged for at least `olderThan` (a writer of
// another instance may still be busy with a newer one). Answers how many went.
std::size_t removeStaleTemporaryFiles(const std::filesystem::path& folder,
                                      std::chrono::seconds olderThan = std::chrono::seconds(60));

// Creates the folder and any missing parents; the folders it creates, and the
// leaf itself, are owner-only.
void createPrivateDirectory(const std::filesystem::path& path);

// Resolves `relative` under `root` and returns the absolute result, or nothing
// when it would land outside: absolute paths, ".." components, empty or NUL-bearing
// names, and symbolic links (existing ones) that lead out of the root.
std::optional<std::filesystem::path> resolveUnder(const std::filesystem::path& root, std::string_view relative);

// True when `candidate`, once symbolic links are followed, lies inside `root`.
bool isInside(const std::filesystem::path& root, const std::filesystem::path& candidate);

// A relative path made of plain components, as a peer may name a file: no
// absolute path, no empty, "." or ".." component, no backslash or control
// character. Text only; resolveUnder also checks the links on disk.
bool isSafeRelativePath(std::string_view path);

}  // namespace orvanta::platform::files
