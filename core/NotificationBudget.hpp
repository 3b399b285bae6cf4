#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace orvanta::platform {
class Preferences;
}

namespace orvanta {

// Decides which calendar day a point in time belongs to: the Gregorian
// calendar in one time zone. A cheap copyable value.
class DayCalendar {
public:
    // The system's time zone as it is at the time of the call.
    static DayCalendar current();
    // An IANA zone such as "Europe/Paris"; throws std::invalid_argument for an unknown zone.
    static DayCalendar inTimeZone(const std::string& zoneId);

    std::chrono::year_month_day day(std::chrono::system_clock::time_point date) const;
    std::string timeZoneId() const;

private:
    struct Zone;
    explicit DayCalendar(std::shared_ptr<const Zone> zone);
    std::shared_ptr<const Zone> zone_;
};

// A per-day allowance of local notifications, kept in the user preferences as
// one counter per calendar day ("orva.notifications.Y-M-D"), so the count
// starts again every day without any clean-up.
class NotificationBudget {
public:
    NotificationBudget(int limit, platform::Preferences& defaults, DayCalendar calendar);

    // The counter of that date's day (0 when none is stored).
    int used(std::chrono::system_clock::time_point on) const;
    // Takes one unit when the day's counter is below the limit and answers
    // true; otherwise changes nothing and answers false. Post only after true.
    bool reserve(std::chrono::system_clock::time_point on);
    // Gives one unit back (the counter never goes below 0).
    void release(std::chrono::system_clock::time_point on);

    int limit;
    platform::Preferences* defaults;
    DayCalendar calendar;

private:
    std::string key(std::chrono::system_clock::time_point on) const;
};

}  // namespace orvanta
