#pragma once

#include "nimbrel/Shared/AppLogger.hpp"

namespace nimbrel {

// The one log category of the model download stack.
inline const AppLogger& downloadLogger() {
    static const AppLogger log("DownloadUtils");
    return log;
}

}  // namespace nimbrel
