#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvanta::platform::files {

// Room left on the disk a download writes to. A listing or an answer may
// declare files of any size: what does not fit is refused before the disk
// fills up, rather than failing part-way with the disk full for every other
// program. Each download road raises its own typed error from `shortage`.
struct DiskSpace {
    // Bytes that may still be written under a folder; none when unknown.
    using Source = std::function<std::optional<std::int64_t>(const std::filesystem::path& folder)>;

    // The free bytes under `folder`, or under its nearest existing parent
    // when it does not exist yet; none when the file system cannot tell.
    static std::optional<std::int64_t> available(const std::filesystem::path& folder);

    // The free bytes when `needed` does not fit under `folder`; none when it
    // fits, when nothing is needed, or when the free space is unknown.
    static std::optional<std::int64_t> shortage(const std::filesystem::path& folder, std::int64_t needed);

    // "Not enough disk space to download <what>: <needed> needed, <free> free in <folder>."
    static std::string shortageMessage(const std::string& what, const std::string& folder, std::int64_t needed,
                                       std::int64_t available);

    // "1.50 GB (1500000000 bytes)": the short figure a person reads, and the exact one.
    static std::string byteCount(std::int64_t bytes);

    // Replaces the process-wide source (tests make a disk "small" without
    // filling it); an empty source restores the file system's own answer.
    static void setSourceForTesting(Source source);
};

}  // namespace orvanta::platform::files
