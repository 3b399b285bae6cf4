#pragma once

#include <string_view>

namespace orvanta {

// The version this build was made from (the project's version).
std::string_view buildVersion() noexcept;
// True when the developer test hooks are compiled in.
bool developerHooksCompiledIn() noexcept;

}  // namespace orvanta
