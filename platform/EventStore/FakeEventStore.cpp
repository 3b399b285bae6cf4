/*
 * Serves event queries from a list held in memory, with the setters deciding what the access
 * request and the query answer. Every method holds the one mutex for its whole body, so answers
 * can be changed while another thread is querying. A query returns events only while the status is
 * fullAccess, which comes from a granted request or from setStatus.
 */
#include "platform/EventStore/FakeEventStore.hpp"

namespace orvanta::platform::events {

AuthorizationStatus FakeEventStore::authorizationStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

bool FakeEventStore::requestFullAccess() {
    std::lock_guard lock(mutex_);
    ++accessRequests_;
    // The request is already counted here, and the status keeps its earlier value.
    if (accessError_) throw EventStoreError(*accessError_);
    status_ = grant_ ? AuthorizationStatus::fullAccess : AuthorizationStatus::denied;
    return grant_;
}

std::vector<Event> FakeEventStore::events(std::chrono::system_clock::time_point start,
                                          std::chrono::system_clock::time_point end) {
    std::lock_guard lock(mutex_);
    ++queries_;
    std::vector<Event> out;
    if (status_ != AuthorizationStatus::fullAccess) return out;
    // For a span of 10 to 20, an event from 5 to 10 or one starting at 20 is left out; a
    // zero-length event at 10 is kept by the second test.
    for (const Event& event : events_)
        if (event.start < end && (event.end > start || (event.end == event.start && event.start >= start)))
            out.push_back(event);
    return out;
}

void FakeEventStore::setStatus(AuthorizationStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

void FakeEventStore::setAccessAnswer(bool grant) {
    std::lock_guard lock(mutex_);
    grant_ = grant;
    // An error left in place would win over the new answer in requestFullAccess.
    accessError_.reset();
}

void FakeEventStore::setAccessError(std::string message) {
    std::lock_guard lock(mutex_);
    accessError_ = std::move(message);
}

void FakeEventStore::setEvents(std::vector<Event> events) {
    std::lock_guard lock(mutex_);
    events_ = std::move(events);
}

int FakeEventStore::accessRequests() const {
    std::lock_guard lock(mutex_);
    return accessRequests_;
}

int FakeEventStore::queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
}

}  // namespace orvanta::platform::events
