#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// Whether this is a developer build, in which test and demonstration
// environment overrides are honoured. Only a build configured with the
// developer hooks (ORVANTA_DEVELOPER_HOOKS) is one; every other build ignores
// the overrides, whatever its environment holds.
struct TestHooks {
    static bool enabled() noexcept;
    // The environment's value of `name` in a developer build; nothing otherwise.
    static std::optional<std::string> env(std::string_view name);
};

}  // namespace orvanta
