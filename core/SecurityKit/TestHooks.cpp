/*
 * Gates environment overrides behind the compiled-in developer flag, so without it no lookup takes
 * place.
 */
#include "core/SecurityKit/TestHooks.hpp"

#include "core/Version.hpp"

#include <cstdlib>

namespace orvanta {

bool TestHooks::enabled() noexcept { return developerHooksCompiledIn(); }

std::optional<std::string> TestHooks::env(std::string_view name) {
    if (!enabled()) return std::nullopt;
    const std::string key(name);
    // getenv stops at a NUL, so such a name would match a shorter variable.
    if (key.empty() || key.find('\0') != std::string::npos) return std::nullopt;
    if (const char* value = std::getenv(key.c_str())) return std::string(value);
    return std::nullopt;
}

}  // namespace orvanta
