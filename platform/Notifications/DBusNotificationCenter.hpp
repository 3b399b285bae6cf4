#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/Foundation/Calendar.hpp"
#include "platform/Notifications/NotificationCenter.hpp"

namespace orvanta::platform::notifications {

// Desktop notifications through the freedesktop notification service on the
// session bus. Scheduled requests wait in this object and are shown by its own
// timer when they fall due, so they fire only while the program runs. A
// category's actions become the notification's buttons ("default" answers a
// click on the notification itself). There is no permission to ask for:
// authorisation is granted while a notification service answers on the bus.
//
// All bus traffic, the timer and every handler run on one thread of this object.
class DBusNotificationCenter final : public NotificationCenter {
public:
    struct Options {
        // A bus address; empty: the session bus of the environment.
        std::string busAddress;
        std::string applicationName = "Orvanta";
        // The desktop entry the desktop may use to name and show the program.
        std::string desktopEntry = "orvanta";
        // Label of the click-on-notification action, for servers that show it.
        std::string defaultActionLabel = "Ouvrir";
        std::chrono::milliseconds callTimeout{std::chrono::seconds(5)};
    };

    DBusNotificationCenter();
    explicit DBusNotificationCenter(Options options);
    ~DBusNotificationCenter() override;

    void requestAuthorization(AuthorizationOptions options, std::function<void(bool granted)> done) override;
    void setCategories(std::vector<Category> categories) override;
    void add(Request request) override;
    void getPendingRequests(std::function<void(std::vector<Request>)> done) override;
    void removePendingRequests(const std::vector<std::string>& identifiers) override;
    void setResponseHandler(ResponseHandler handler) override;
    void setPresentationFilter(PresentationFilter filter) override;

    // When a trigger added at `now` fires, or nothing when it never will
    // (a calendar time already past or that does not exist, an interval not above 0).
    static std::optional<std::chrono::system_clock::time_point> fireTime(const Trigger& trigger,
                                                                         std::chrono::system_clock::time_point now,
                                                                         const Calendar& calendar);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace orvanta::platform::notifications
