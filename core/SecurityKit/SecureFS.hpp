#pragma once

#include <filesystem>
#include <optional>

namespace orvanta {

// Owner-only folders (0700) and files (0600). Failures are answered, never raised.
struct SecureFS {
    // Creates the folder with any missing parents (new ones 0700), then sets
    // 0700 on it, so an existing folder is tightened too.
    static bool ensurePrivateDirectory(const std::filesystem::path& folder);
    // As above; when the folder sits directly in the data root, the data root
    // is made private as well.
    static void ensurePrivateDataDirectory(const std::filesystem::path& folder);
    static bool restrictFile(const std::filesystem::path& file);
    // The permission bits of the file, or nothing when they cannot be read.
    static std::optional<unsigned> permissions(const std::filesystem::path& file);
};

}  // namespace orvanta
