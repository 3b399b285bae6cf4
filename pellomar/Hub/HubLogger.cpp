/*
 * Passes each error line to the installed sink, or to standard error when there is none.
 */
#include "pellomar/Hub/HubLogger.hpp"

#include <cstdio>
#include <utility>

namespace pellomar::hub {

HubLogger& HubLogger::shared() {
    static HubLogger logger;
    return logger;
}

void HubLogger::error(std::string_view line) {
    Sink sink;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
    }
    // Called on a copy, outside the lock, so a sink may itself call setSink().
    if (sink) {
        sink(line);
        return;
    }
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

HubLogger::Sink HubLogger::setSink(Sink sink) {
    std::lock_guard lock(mutex_);
    return std::exchange(sink_, std::move(sink));
}

}  // namespace pellomar::hub
