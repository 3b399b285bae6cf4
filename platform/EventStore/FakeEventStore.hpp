#pragma once

#include <mutex>

#include "platform/EventStore/EventStore.hpp"

namespace orvanta::platform::events {

// An event store for tests: a list of events and an authorisation status set
// by the test. `events` returns the listed events that overlap the span, in
// list order.
class FakeEventStore final : public EventStore {
public:
    AuthorizationStatus authorizationStatus() const override;
    bool requestFullAccess() override;
    std::vector<Event> events(std::chrono::system_clock::time_point start,
                              std::chrono::system_clock::time_point end) override;

    void setStatus(AuthorizationStatus status);
    // What requestFullAccess does: grant (status becomes fullAccess), refuse
    // (status becomes denied) or throw this error.
    void setAccessAnswer(bool grant);
    void setAccessError(std::string message);
    void setEvents(std::vector<Event> events);

    int accessRequests() const;
    int queries() const;

private:
    mutable std::mutex mutex_;
    AuthorizationStatus status_ = AuthorizationStatus::notDetermined;
    bool grant_ = true;
    std::optional<std::string> accessError_;
    std::vector<Event> events_;
    int accessRequests_ = 0;
    int queries_ = 0;
};

}  // namespace orvanta::platform::events
