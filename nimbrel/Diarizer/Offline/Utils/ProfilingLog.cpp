/*
 * Builds the whole prefixed line before one write call, and takes a nonzero return as the error
 * number for the warning.
 */
#include "nimbrel/Diarizer/Offline/Utils/ProfilingLog.hpp"

#include <cstring>
#include <string>

namespace nimbrel {

void emitProfileLog(std::string_view message, const AppLogger& fallback) {
    std::string line = "[Profiling] ";
    line.append(message);
    line.push_back('\n');
    if (const int error = writeToStandardError(line))
        fallback.warning(std::string("Failed to write profiling log: ") + std::strerror(error));
}

}  // namespace nimbrel
