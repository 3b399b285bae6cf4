/*
 * Looks each folder up afresh on every call: the environment variable first, then a path under
 * home(), which falls back from HOME to the password database and then to the root. No result is
 * cached, so a changed variable shows at the next call, and whether the folder exists is not
 * checked.
 */
#include "platform/Paths/StandardPaths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

namespace orvanta::platform {
namespace fs = std::filesystem;

namespace {

// The XDG rules ignore empty and relative values.
std::optional<fs::path> absoluteFromEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    fs::path p(value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

std::optional<fs::path> homeFromPasswordDatabase() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    // ERANGE means the entry's strings did not fit, so the buffer doubles and the lookup runs
    // again. From 16384 bytes, six doublings reach 1 MiB, where a further ERANGE ends the loop
    // with a null result.
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!result || !result->pw_dir || !*result->pw_dir) return std::nullopt;
    // pw_dir points into the buffer, so the path must copy it before the buffer goes.
    return fs::path(result->pw_dir);
}

}  // namespace

fs::path StandardPaths::home() {
    if (auto h = absoluteFromEnv("HOME")) return *h;
    if (auto h = homeFromPasswordDatabase()) return *h;
    return fs::path("/");
}

fs::path StandardPaths::dataHome() {
    if (auto p = absoluteFromEnv("XDG_DATA_HOME")) return *p;
    return home() / ".local" / "share";
}

fs::path StandardPaths::stateHome() {
    if (auto p = absoluteFromEnv("XDG_STATE_HOME")) return *p;
    return home() / ".local" / "state";
}

fs::path StandardPaths::cacheHome() {
    if (auto p = absoluteFromEnv("XDG_CACHE_HOME")) return *p;
    return home() / ".cache";
}

fs::path StandardPaths::configHome() {
    if (auto p = absoluteFromEnv("XDG_CONFIG_HOME")) return *p;
    return home() / ".config";
}

fs::path StandardPaths::documents() {
    if (auto p = absoluteFromEnv("XDG_DOCUMENTS_DIR")) return *p;
    return home() / "Documents";
}

}  // namespace orvanta::platform
