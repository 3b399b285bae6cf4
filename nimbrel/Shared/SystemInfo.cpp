/*
 * Collects facts about the host from uname, sysconf, /proc and /sys and joins them into one line
 * of text. A shared reporter logs that line at most once per process, whichever caller comes
 * first. The resident memory figures are separate: they are read afresh from /proc/self/status on
 * each call.
 */
#include "nimbrel/Shared/SystemInfo.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace nimbrel {

namespace {

// Known targets are settled at build time; uname is asked only on other architectures.
std::string architecture() {
#if defined(__aarch64__)
    return "arm64";
#elif defined(__x86_64__)
    return "x86_64";
#else
    utsname name{};
    return uname(&name) == 0 ? name.machine : "unknown";
#endif
}

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\n");
    const auto last = text.find_last_not_of(" \t\n");
    // Blank text must be caught here, because substr throws when its start is npos. Otherwise both
    // ends are inclusive: two spaces, "ab" and a newline give first 2, last 3 and a length of 2.
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The processor's name, else the machine's product name, else "UnknownChip".
std::string chip() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        // The match is case-sensitive and anchored at the line start, so the numeric "model" line
        // of x86 hosts is passed over. An empty value does not end the search.
        if (line.rfind("model name", 0) == 0 || line.rfind("Model", 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                auto value = trimmed(line.substr(colon + 1));
                if (!value.empty()) return value;
            }
        }
    }
    std::ifstream product("/sys/class/dmi/id/product_name");
    std::string name;
    if (std::getline(product, name) && !trimmed(name).empty()) return trimmed(name);
    return "UnknownChip";
}

// Finds one "Name: value kB" line and returns it in bytes, so 2048 kB becomes 2097152. The colon
// in the prefix keeps a field from matching a longer name that starts the same way. A missing
// field, an unreadable file or a value that is not a number gives none.
std::optional<std::uint64_t> statusField(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::istringstream in(line.substr(prefix.size()));
        std::uint64_t kilobytes = 0;
        if (in >> kilobytes) return kilobytes * 1024;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::string SystemInfo::formatMemory(std::uint64_t bytes) {
    static const char* units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // The second condition stops at the last unit, so the index stays inside the table however
    // large the value is.
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char buffer[32];
    // Whole values and those from 100 up lose their decimal: 1536 bytes give "1.5 KB", 17179869184
    // give "16 GB", and 150.7 MB shows as "151 MB".
    if (unit == 0 || value >= 100 || value == static_cast<double>(static_cast<std::uint64_t>(value))) {
        std::snprintf(buffer, sizeof buffer, "%.0f %s", value, units[unit]);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.1f %s", value, units[unit]);
    }
    return buffer;
}

std::string SystemInfo::summary() {
    utsname name{};
    const std::string release = uname(&name) == 0 ? name.release : "unknown";
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, which would turn into a huge number when cast to unsigned;
    // such a host shows "0 bytes" instead.
    const std::uint64_t memory = pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) : 0;
    return "Linux " + release + ", arch=" + architecture() + ", chip=" + chip() + ", cores=" + std::to_string(online) + "/" +
           std::to_string(configured) + ", mem=" + formatMemory(memory) + ", rosetta=false";
}

void SystemInfo::logOnce(const AppLogger& logger) { SystemInfoReporter::shared().logIfNeeded(logger); }

std::optional<std::uint64_t> SystemInfo::currentResidentMemoryBytes() { return statusField("VmRSS"); }
std::optional<std::uint64_t> SystemInfo::peakResidentMemoryBytes() { return statusField("VmHWM"); }

SystemInfoReporter& SystemInfoReporter::shared() {
    static SystemInfoReporter reporter;
    return reporter;
}

void SystemInfoReporter::logIfNeeded(const AppLogger& logger) {
    {
        // The flag is set under the lock, but the summary is built and logged after its release. A
        // second caller thus returns at once, possibly before the line has been written.
        std::lock_guard lock(mutex_);
        if (didLog_) return;
        didLog_ = true;
    }
    logger.info("Host environment: " + SystemInfo::summary());
}

}  // namespace nimbrel
