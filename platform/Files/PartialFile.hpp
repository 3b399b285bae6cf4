#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/Files/UniqueFd.hpp"

namespace orvanta::platform::files {

// The file a resumable transfer writes into: opened for writing, created
// owner-only when missing, never through a symbolic link, and only when it
// is a regular file. Bytes go to its end. Every failure throws FileError.
class PartialFile {
public:
    explicit PartialFile(const std::filesystem::path& path);
    PartialFile(PartialFile&&) noexcept = default;
    PartialFile& operator=(PartialFile&&) noexcept = default;

    const std::filesystem::path& path() const noexcept { return path_; }
    std::uint64_t size() const;
    // Empties the file (a transfer that starts over).
    void truncate();
    // Appends all of `bytes`.
    void append(std::string_view bytes);
    // Flushes to disk and closes; later calls do nothing.
    void close();

private:
    std::filesystem::path path_;
    UniqueFd fd_;
};

}  // namespace orvanta::platform::files
