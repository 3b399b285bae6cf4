#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::platform::desktop {

// Running processes, read from /proc.
struct ProcessList {
    // The short names of all running processes (their "comm", at most 15
    // bytes, invalid UTF-8 repaired), in /proc's order.
    static std::vector<std::string> processNames(const std::filesystem::path& proc = "/proc");
    // The short name of one process; none when it is gone or unreadable.
    static std::optional<std::string> processName(std::int32_t pid, const std::filesystem::path& proc = "/proc");
};

}  // namespace orvanta::platform::desktop
