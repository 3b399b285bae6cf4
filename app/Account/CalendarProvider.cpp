/*
 * Reads the calendar store and turns its events into meetings. upcoming checks the access right,
 * bounds the time window, fetches and filters the events, sorts them and converts them through
 * meetingOf. A store error is logged and gives an empty list, whereas requestAccess lets it
 * through to the caller.
 */
#include "app/Account/CalendarProvider.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/DebugLog.hpp"
#include "core/SecurityKit/Graphemes.hpp"
#include "platform/EventStore/EdsEventStore.hpp"
#include "platform/Foundation/Uuid.hpp"
#include "platform/Preferences/Preferences.hpp"

namespace orvanta {

namespace {

using TimePoint = std::chrono::system_clock::time_point;
using platform::events::Event;

constexpr std::chrono::seconds kStartedGrace{600};
constexpr std::size_t kMaxNotesCharacters = 1000;
// Ten years of 366 days, or 87,840 hours. The bound keeps the conversion to clock ticks in
// upcoming from overflowing.
constexpr double kLongestWindowHours = 24.0 * 366 * 10;

std::string removingMailto(std::string text) {
    // Searches again from the place of the removal, so a repeated prefix is removed too.
    for (std::size_t at = text.find("mailto:"); at != std::string::npos; at = text.find("mailto:", at))
        text.erase(at, 7);
    return text;
}

UpcomingMeeting meetingOf(const Event& event) {
    UpcomingMeeting meeting;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(event.start.time_since_epoch()).count();
    // The start in seconds tells apart events that share an identifier. An event without an
    // identifier gets a random one, so its id differs from call to call.
    meeting.id = event.identifier.value_or(platform::Uuid::random().toString()) + "@" + std::to_string(seconds);
    meeting.title = event.title.value_or("Rendez-vous");
    meeting.start = event.start;
    for (const auto& participant : event.attendees) {
        if (participant.isCurrentUser) continue;
        std::string email = removingMailto(participant.url);
        // An address without "@" is not an e-mail; the attendee is still kept, by name.
        if (email.find('@') == std::string::npos) email.clear();
        meeting.attendees.push_back(Attendee{participant.name.value_or(""), std::move(email)});
    }
    meeting.notes = Graphemes::clamped(event.notes.value_or(""), kMaxNotesCharacters, "");
    return meeting;
}

}  // namespace

CalendarProvider::CalendarProvider()
    : CalendarProvider(std::make_shared<platform::events::EdsEventStore>(platform::Preferences::standard())) {}

// The store must not be null: the calls use it without a check.
CalendarProvider::CalendarProvider(std::shared_ptr<platform::events::EventStore> store) : store_(std::move(store)) {}

bool CalendarProvider::requestAccess() { return store_->requestFullAccess(); }

std::vector<UpcomingMeeting> CalendarProvider::upcoming(double hours, TimePoint now) {
    if (store_->authorizationStatus() != platform::events::AuthorizationStatus::fullAccess) return {};
    // NaN, infinite and negative hours all become 0, which leaves the ten minutes before `now`.
    const double span = std::isfinite(hours) ? std::clamp(hours, 0.0, kLongestWindowHours) : 0.0;
    const TimePoint earliest = now - kStartedGrace;
    const TimePoint latest =
        now + std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(span * 3600.0));

    std::vector<Event> events;
    try {
        events = store_->events(earliest, latest);
    } catch (const std::exception& error) {
        DebugLog::shared().log("agenda", std::string("calendrier du système illisible : ") + error.what());
        return {};
    }
    // The start is checked again because a long event can overlap the window yet begin before it:
    // at 9:11, one that began at 9:00 is dropped.
    std::erase_if(events, [&](const Event& event) {
        return event.isAllDay || event.status == platform::events::EventStatus::cancelled || event.start < earliest;
    });
    // Stable, so meetings with the same start keep the store's order.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.start < b.start; });

    std::vector<UpcomingMeeting> meetings;
    meetings.reserve(events.size());
    for (const Event& event : events) meetings.push_back(meetingOf(event));
    return meetings;
}

}  // namespace orvanta
