#pragma once

#include <string_view>

#include "nimbrel/Shared/AppLogger.hpp"

namespace nimbrel {

// Writes "[Profiling] <message>\n" to standard error, where stage timings of
// the offline pipeline are read from. A failed write is reported to
// `fallback` as a warning and otherwise ignored.
void emitProfileLog(std::string_view message, const AppLogger& fallback);

}  // namespace nimbrel
