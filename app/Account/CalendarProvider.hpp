#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "core/PostCall/Brief.hpp"

namespace orvanta::platform::events {
class EventStore;
}

namespace orvanta {

// The meetings of the user's own calendars (the desktop's calendar store).
// Keeps nothing but its store: every call asks the store afresh. Both calls
// block; run them off the user-interface thread.
class CalendarProvider {
public:
    // The desktop's calendar store, with the user's consent kept in the standard preferences.
    CalendarProvider();
    explicit CalendarProvider(std::shared_ptr<platform::events::EventStore> store);
    CalendarProvider(const CalendarProvider&) = delete;
    CalendarProvider& operator=(const CalendarProvider&) = delete;

    // Asks for the right to read the calendars; true when granted. Throws
    // platform::events::EventStoreError when the store cannot be asked.
    bool requestAccess();

    // The meetings from 10 minutes before `now` to `hours` after it, sorted by
    // start: no all-day or cancelled events, none that began more than 10
    // minutes ago. Empty without full access or when the store cannot be read.
    std::vector<UpcomingMeeting> upcoming(double hours, std::chrono::system_clock::time_point now);

private:
    std::shared_ptr<platform::events::EventStore> store_;
};

}  // namespace orvanta
