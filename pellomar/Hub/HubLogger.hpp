#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace pellomar::hub {

// The hub client's own error log (the cache repairs it reports are worth
// seeing whatever the package's log level). Lines go to standard error,
// or to the sink a host or a test installs.
class HubLogger {
public:
    using Sink = std::function<void(std::string_view line)>;

    static HubLogger& shared();

    void error(std::string_view line);
    // Returns the sink it replaces; an empty sink restores standard error.
    Sink setSink(Sink sink);

private:
    HubLogger() = default;
    std::mutex mutex_;
    Sink sink_;
};

}  // namespace pellomar::hub
