#include "nimbrel/Shared/Download/DiskSpace.hpp"

#include <limits>
#include <mutex>

#include "nimbrel/Shared/Download/DownloadError.hpp"

namespace nimbrel {

namespace fs = std::filesystem;

namespace {

std::mutex sourceMutex;
DiskSpace::Source& installedSource() {
    static DiskSpace::Source source;
    return source;
}

std::optional<std::int64_t> fileSystemSpace(const fs::path& folder) {
    std::error_code ec;
    fs::path existing = fs::absolute(folder, ec);
    if (ec) return std::nullopt;
    // The folder is often made only when the first file arrives.
    while (!fs::exists(existing, ec) && existing.has_parent_path() && existing.parent_path() != existing)
        existing = existing.parent_path();
    const fs::space_info info = fs::space(existing, ec);
    if (ec || info.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
    constexpr auto most = static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(info.available > most ? most : info.available);
}

}  // namespace

std::optional<std::int64_t> DiskSpace::available(const fs::path& folder) {
    Source source;
    {
        std::lock_guard lock(sourceMutex);
        source = installedSource();
    }
    return source ? source(folder) : fileSystemSpace(folder);
}

void DiskSpace::require(const fs::path& folder, std::int64_t needed, const std::string& what) {
    if (needed <= 0) return;
    const auto free = available(folder);
    if (free && needed > *free)
        throw DownloadError(DownloadError::InsufficientSpace{what, folder.string(), needed, *free});
}

void DiskSpace::setSourceForTesting(Source source) {
    std::lock_guard lock(sourceMutex);
    installedSource() = std::move(source);
}

}  // namespace nimbrel
