#include "core/SecurityKit/SecureFS.hpp"

#include "core/AppPaths.hpp"
#include "platform/Files/Files.hpp"

#include <sys/stat.h>

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// Foundation-style standardisation: "." and ".." resolved textually, no
// trailing separator; symbolic links are not followed.
fs::path standardised(const fs::path& p) {
    fs::path normal = p.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

}  // namespace

bool SecureFS::ensurePrivateDirectory(const fs::path& folder) {
    if (folder.empty()) return false;
    try {
        platform::files::createPrivateDirectory(folder);
    } catch (const std::exception&) {
        return false;
    }
    // Left alone when already owner-only: a change of mode is a change of the
    // folder's status, which tells caches watching it that it changed.
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & 07777) == platform::files::kPrivateDirectoryMode)
        return true;
    return ::chmod(folder.c_str(), platform::files::kPrivateDirectoryMode) == 0;
}

void SecureFS::ensurePrivateDataDirectory(const fs::path& folder) {
    ensurePrivateDirectory(folder);
    const fs::path parent = standardised(folder).parent_path();
    if (!parent.empty() && parent == standardised(AppPaths::dataRoot())) ensurePrivateDirectory(parent);
}

bool SecureFS::restrictFile(const fs::path& file) {
    return ::chmod(file.c_str(), platform::files::kPrivateFileMode) == 0;
}

std::optional<unsigned> SecureFS::permissions(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return static_cast<unsigned>(st.st_mode & 07777);
}

}  // namespace orvanta
