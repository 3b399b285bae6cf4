#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvanta::platform::notifications {

// Local notifications of the program: requests scheduled by identifier,
// categories that give a notification its action buttons, and the user's
// answer (a click or a button) coming back to a handler.

// One button of a notification.
struct Action {
    std::string identifier;
    std::string title;
    bool foreground = false;  // the program comes to the front when it is chosen
    bool operator==(const Action&) const = default;
};

// A named set of buttons; a notification names its category.
struct Category {
    std::string identifier;
    std::vector<Action> actions;
    bool operator==(const Category&) const = default;
};

struct Content {
    std::string title;
    std::string body;
    bool sound = true;                    // the default sound
    std::string categoryIdentifier;       // empty: no buttons
    std::map<std::string, std::string> userInfo;
    bool operator==(const Content&) const = default;
};

// Fires once, at the start of that minute of the local wall clock (the
// machine's zone at the time the request is added). A time already past never fires.
struct CalendarTrigger {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    bool operator==(const CalendarTrigger&) const = default;
};

// Fires once, this many seconds after the request is added (above 0).
struct IntervalTrigger {
    double seconds = 0;
    bool operator==(const IntervalTrigger&) const = default;
};

using Trigger = std::variant<CalendarTrigger, IntervalTrigger>;

struct Request {
    std::string identifier;
    Content content;
    Trigger trigger;
    bool operator==(const Request&) const = default;
};

// The answer to the click on a notification itself.
inline constexpr std::string_view defaultActionIdentifier = "default";

struct Response {
    std::string requestIdentifier;
    std::string actionIdentifier;  // an Action's identifier, or defaultActionIdentifier
    std::map<std::string, std::string> userInfo;
    bool operator==(const Response&) const = default;
};

struct AuthorizationOptions {
    bool alert = false;
    bool sound = false;
    bool badge = false;
};

// The notification center. Completion handlers and the response handler run
// on a thread of the center's own (a fake may run them on the caller's);
// they must not block it for long.
class NotificationCenter {
public:
    using ResponseHandler = std::function<void(const Response&)>;
    // Asked just before a notification is shown; false keeps it off screen.
    using PresentationFilter = std::function<bool(const Request&)>;

    virtual ~NotificationCenter() = default;

    // Whether notifications may be shown; `done` gets the answer.
    virtual void requestAuthorization(AuthorizationOptions options, std::function<void(bool granted)> done) = 0;
    // Replaces the whole set of categories.
    virtual void setCategories(std::vector<Category> categories) = 0;
    // Schedules a request; one already pending under the same identifier is replaced.
    virtual void add(Request request) = 0;
    // The requests not yet delivered.
    virtual void getPendingRequests(std::function<void(std::vector<Request>)> done) = 0;
    virtual void removePendingRequests(const std::vector<std::string>& identifiers) = 0;

    virtual void setResponseHandler(ResponseHandler handler) = 0;
    virtual void setPresentationFilter(PresentationFilter filter) = 0;

protected:
    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;
};

}  // namespace orvanta::platform::notifications
