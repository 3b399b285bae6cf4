#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "platform/EventStore/EventStore.hpp"

namespace orvanta::platform {
class Preferences;
}

namespace orvanta::platform::events {

// The desktop's shared calendar store (Evolution Data Server, over the
// session bus): every enabled calendar source, local or online, read through
// the store's own recurrence expansion. The desktop has no per-program
// calendar permission, so the user's consent is the program's own: it is
// given by requestFullAccess (the user's "connect my calendar" action, which
// also checks that the store answers) and kept in the preferences, and no
// calendar is read before it. The attendee that stands for the user is one
// whose address is the calendar's own or one of the desktop's mail identities.
class EdsEventStore final : public EventStore {
public:
    struct Options {
        // How long to wait for a calendar's backend to report itself online;
        // nothing: do not wait. Events are read from its local copy meanwhile,
        // so by default the query does not wait (offline, it would wait the
        // whole time for every calendar); a calendar not yet copied shows on
        // a later query.
        std::optional<std::chrono::seconds> connectTimeout;
    };

    explicit EdsEventStore(Preferences& preferences);
    EdsEventStore(Preferences& preferences, Options options);

    AuthorizationStatus authorizationStatus() const override;
    bool requestFullAccess() override;
    std::vector<Event> events(std::chrono::system_clock::time_point start,
                              std::chrono::system_clock::time_point end) override;

    // The preferences key that keeps the user's consent.
    static constexpr const char* accessKey = "orvanta.calendar.systemAccess";

private:
    Preferences& preferences_;
    Options options_;
    // Consent given in this run: holds even when it could not be written.
    std::atomic<bool> granted_{false};
};

}  // namespace orvanta::platform::events
