#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace nimbrel {

// Room left on the disk a download writes to. A listing may declare files of
// any size: what does not fit is refused before the disk fills up, rather
// than failing part-way with the disk full for every other program.
struct DiskSpace {
    // Bytes that may still be written under a folder; none when unknown.
    using Source = std::function<std::optional<std::int64_t>(const std::filesystem::path& folder)>;

    // The free bytes under `folder`, or under its nearest existing parent
    // when it does not exist yet; none when the file system cannot tell.
    static std::optional<std::int64_t> available(const std::filesystem::path& folder);

    // Throws DownloadError::InsufficientSpace naming `what`, the bytes needed
    // and the bytes free when `needed` does not fit under `folder`. An unknown
    // amount of free space lets the download go ahead.
    static void require(const std::filesystem::path& folder, std::int64_t needed, const std::string& what);

    // Replaces the process-wide source (tests make a disk "small" without
    // filling it); an empty source restores the file system's own answer.
    static void setSourceForTesting(Source source);
};

}  // namespace nimbrel
