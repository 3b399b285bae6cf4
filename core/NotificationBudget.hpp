#pragma once

#include <chrono>
#include <string>

#include "platform/Foundation/Calendar.hpp"

namespace orvanta::platform {
class Preferences;
}

namespace orvanta {

// A per-day allowance of local notifications, kept in the user preferences as
// one counter per calendar day ("orva.notifications.Y-M-D"), so the count
// starts again every day without any clean-up.
class NotificationBudget {
public:
    NotificationBudget(int limit, platform::Preferences& defaults, platform::Calendar calendar);

    // The counter of that date's day (0 when none is stored).
    int used(std::chrono::system_clock::time_point on) const;
    // Takes one unit when the day's counter is below the limit and answers
    // true; otherwise changes nothing and answers false. Post only after true.
    // Both write the counter: they throw files::FileError when it cannot be
    // written, and the caller decides (the notices are then not posted).
    bool reserve(std::chrono::system_clock::time_point on);
    // Gives one unit back (the counter never goes below 0).
    void release(std::chrono::system_clock::time_point on);

    int limit;
    platform::Preferences* defaults;
    platform::Calendar calendar;

private:
    std::string key(std::chrono::system_clock::time_point on) const;
};

}  // namespace orvanta
