/*
 * Measures the room left under a folder and words a shortfall for the user. shortage asks
 * available, which calls the installed source if there is one and the file system otherwise;
 * shortageMessage then formats the needed and free sizes with byteCount. The source is shared by
 * the whole process and guarded by a mutex.
 */
#include "platform/Files/DiskSpace.hpp"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <mutex>

namespace orvanta::platform::files {

namespace fs = std::filesystem;

namespace {

std::mutex sourceMutex;
// Built on first use; callers hold sourceMutex while they touch the reference.
DiskSpace::Source& installedSource() {
    static DiskSpace::Source source;
    return source;
}

std::optional<std::int64_t> fileSystemSpace(const fs::path& folder) {
    std::error_code ec;
    // Made absolute first, so that the walk up from a relative folder such as "a/b" can go on to
    // the root.
    fs::path existing = fs::absolute(folder, ec);
    if (ec) return std::nullopt;
    // The folder is often made only when the first file arrives.
    while (!fs::exists(existing, ec) && existing.has_parent_path() && existing.parent_path() != existing)
        existing = existing.parent_path();
    const fs::space_info info = fs::space(existing, ec);
    // An amount that cannot be determined comes as -1 cast to unsigned; the clamp below would turn
    // it into a huge free space.
    if (ec || info.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
    constexpr auto most = static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(info.available > most ? most : info.available);
}

}  // namespace

std::optional<std::int64_t> DiskSpace::available(const fs::path& folder) {
    Source source;
    {
        std::lock_guard lock(sourceMutex);
        // Copied under the lock but called outside it, so a slow source does not hold up other
        // threads.
        source = installedSource();
    }
    return source ? source(folder) : fileSystemSpace(folder);
}

std::optional<std::int64_t> DiskSpace::shortage(const fs::path& folder, std::int64_t needed) {
    if (needed <= 0) return std::nullopt;
    const auto free = available(folder);
    // With 5000 needed, 5000 free is enough and 4999 free returns 4999.
    if (free && needed > *free) return free;
    return std::nullopt;
}

std::string DiskSpace::shortageMessage(const std::string& what, const std::string& folder, std::int64_t needed,
                                       std::int64_t available) {
    return "Not enough disk space to download " + what + ": " + byteCount(needed) + " needed, " + byteCount(available) +
           " free in " + folder + ".";
}

std::string DiskSpace::byteCount(std::int64_t bytes) {
    static const char* const units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // 1500000 is divided twice and gives 1.50 MB; the bound on unit ends the scaling at EB.
    while (std::fabs(value) >= 1000.0 && unit + 1 < std::size(units)) {
        value /= 1000.0;
        ++unit;
    }
    if (unit == 0) return std::to_string(bytes) + " bytes";
    // Cut, not rounded: 4999 bytes free must not read as the 5.00 kB needed.
    char rounded[32];
    std::snprintf(rounded, sizeof rounded, "%.2f", std::trunc(value * 100.0) / 100.0);
    return std::string(rounded) + " " + units[unit] + " (" + std::to_string(bytes) + " bytes)";
}

void DiskSpace::setSourceForTesting(Source source) {
    std::lock_guard lock(sourceMutex);
    installedSource() = std::move(source);
}

}  // namespace orvanta::platform::files
