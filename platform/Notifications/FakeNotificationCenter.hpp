#pragma once

#include <mutex>
#include <optional>

#include "platform/Notifications/NotificationCenter.hpp"

namespace orvanta::platform::notifications {

// A notification center for tests: it keeps pending requests in memory,
// records every call, answers authorisation as told, runs completion handlers
// at once on the caller's thread and delivers only when a test says so.
class FakeNotificationCenter final : public NotificationCenter {
public:
    void requestAuthorization(AuthorizationOptions options, std::function<void(bool granted)> done) override;
    void setCategories(std::vector<Category> categories) override;
    void add(Request request) override;
    void getPendingRequests(std::function<void(std::vector<Request>)> done) override;
    void removePendingRequests(const std::vector<std::string>& identifiers) override;
    void setResponseHandler(ResponseHandler handler) override;
    void setPresentationFilter(PresentationFilter filter) override;

    void setAuthorizationGranted(bool granted);
    int authorizationRequests() const;
    std::optional<AuthorizationOptions> lastAuthorizationOptions() const;

    std::vector<Category> categories() const;
    // Pending requests in the order they were first added.
    std::vector<Request> pending() const;
    std::optional<Request> pendingRequest(std::string_view identifier) const;
    std::vector<Request> added() const;  // every add, in order
    std::vector<std::string> removed() const;

    // Takes a pending request off the list as if it fired; true when it was
    // shown (the presentation filter let it through).
    bool deliver(std::string_view identifier);
    // Plays the user's answer to a delivered notification.
    void respond(const Response& response);

private:
    mutable std::mutex mutex_;
    bool granted_ = true;
    int authorizationRequests_ = 0;
    std::optional<AuthorizationOptions> lastOptions_;
    std::vector<Category> categories_;
    std::vector<Request> pending_;
    std::vector<Request> added_;
    std::vector<std::string> removed_;
    ResponseHandler responseHandler_;
    PresentationFilter presentationFilter_;
};

}  // namespace orvanta::platform::notifications
