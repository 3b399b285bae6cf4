/*
 * Reports the version and developer-hook setting that macros fix at build time.
 */
#include "core/Version.hpp"

namespace orvanta {

std::string_view buildVersion() noexcept { return ORVANTA_VERSION; }

bool developerHooksCompiledIn() noexcept {
#ifdef ORVANTA_DEVELOPER_HOOKS
    return true;
#else
    return false;
#endif
}

}  // namespace orvanta
