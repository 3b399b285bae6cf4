/*
 * Stands in for a notification service in memory: nothing is displayed and no clock is read.
 * Requests stay pending until the caller removes them or plays their firing with deliver(), and
 * respond() plays the user's answer. Calls are also logged so they can be inspected afterwards.
 * One mutex guards the state, and callbacks run on the calling thread after it is released, so
 * they may call back into the object.
 */
#include "platform/Notifications/FakeNotificationCenter.hpp"

#include <algorithm>

namespace orvanta::platform::notifications {

void FakeNotificationCenter::requestAuthorization(AuthorizationOptions options, std::function<void(bool)> done) {
    bool granted = false;
    {
        std::lock_guard lock(mutex_);
        ++authorizationRequests_;
        lastOptions_ = options;
        // The answer is fixed under the lock together with the log entry; a later change of the
        // setting does not affect this request.
        granted = granted_;
    }
    if (done) done(granted);
}

void FakeNotificationCenter::setCategories(std::vector<Category> categories) {
    std::lock_guard lock(mutex_);
    categories_ = std::move(categories);
}

void FakeNotificationCenter::add(Request request) {
    std::lock_guard lock(mutex_);
    // The log keeps every add, while the pending list holds one entry per identifier. Adding A, B,
    // then A again logs three requests but leaves two pending, the new A still in first place. The
    // trigger is not examined, so one already past is pending too.
    added_.push_back(request);
    const auto it = std::find_if(pending_.begin(), pending_.end(),
                                 [&](const Request& r) { return r.identifier == request.identifier; });
    if (it != pending_.end())
        *it = std::move(request);
    else
        pending_.push_back(std::move(request));
}

void FakeNotificationCenter::getPendingRequests(std::function<void(std::vector<Request>)> done) {
    // pending() takes the lock itself, so it is not held here or during `done`.
    std::vector<Request> copy = pending();
    if (done) done(std::move(copy));
}

void FakeNotificationCenter::removePendingRequests(const std::vector<std::string>& identifiers) {
    std::lock_guard lock(mutex_);
    for (const std::string& id : identifiers) {
        // Logged even when nothing with that identifier is pending, so the log shows what was
        // asked, not what was found.
        removed_.push_back(id);
        std::erase_if(pending_, [&](const Request& r) { return r.identifier == id; });
    }
}

void FakeNotificationCenter::setResponseHandler(ResponseHandler handler) {
    std::lock_guard lock(mutex_);
    responseHandler_ = std::move(handler);
}

void FakeNotificationCenter::setPresentationFilter(PresentationFilter filter) {
    std::lock_guard lock(mutex_);
    presentationFilter_ = std::move(filter);
}

void FakeNotificationCenter::setAuthorizationGranted(bool granted) {
    std::lock_guard lock(mutex_);
    granted_ = granted;
}

int FakeNotificationCenter::authorizationRequests() const {
    std::lock_guard lock(mutex_);
    return authorizationRequests_;
}

std::optional<AuthorizationOptions> FakeNotificationCenter::lastAuthorizationOptions() const {
    std::lock_guard lock(mutex_);
    return lastOptions_;
}

std::vector<Category> FakeNotificationCenter::categories() const {
    std::lock_guard lock(mutex_);
    return categories_;
}

std::vector<Request> FakeNotificationCenter::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

std::optional<Request> FakeNotificationCenter::pendingRequest(std::string_view identifier) const {
    std::lock_guard lock(mutex_);
    // Returns a copy, which stays valid when the pending list changes.
    for (const Request& r : pending_)
        if (r.identifier == identifier) return r;
    return std::nullopt;
}

std::vector<Request> FakeNotificationCenter::added() const {
    std::lock_guard lock(mutex_);
    return added_;
}

std::vector<std::string> FakeNotificationCenter::removed() const {
    std::lock_guard lock(mutex_);
    return removed_;
}

// Returns true if the request would have been shown. False means either that it was not pending or
// that the filter refused it; in the second case it has still left the pending list, as a fired
// request does.
bool FakeNotificationCenter::deliver(std::string_view identifier) {
    std::optional<Request> fired;
    PresentationFilter filter;
    {
        std::lock_guard lock(mutex_);
        const auto it =
            std::find_if(pending_.begin(), pending_.end(), [&](const Request& r) { return r.identifier == identifier; });
        if (it == pending_.end()) return false;
        // Moved out before the erase, because the filter needs the request after the lock is gone.
        fired = std::move(*it);
        pending_.erase(it);
        filter = presentationFilter_;
    }
    // Without a filter everything is let through.
    return !filter || filter(*fired);
}

// The response is passed on as given, with no check that its request was ever added or delivered.
// With no handler set it is dropped.
void FakeNotificationCenter::respond(const Response& response) {
    ResponseHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = responseHandler_;
    }
    if (handler) handler(response);
}

}  // namespace orvanta::platform::notifications
