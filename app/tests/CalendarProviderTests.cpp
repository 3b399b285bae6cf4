/*
 * Checks which events a CalendarProvider lets through, in what order, and how it turns them into
 * meetings. Each test fills the fake store of its own Fixture, calls the provider that holds the
 * same store, then checks the result or the store's counters. The tests that expect meetings set
 * the status to fullAccess first, since without it the list comes back empty. Passing kNow into
 * upcoming keeps the results independent of the real clock.
 */
#include "app/Account/CalendarProvider.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/EventStore/FakeEventStore.hpp"
#include "platform/Foundation/Uuid.hpp"

namespace calendarProviderTests {

using namespace std::chrono;
using orvanta::Attendee;
using orvanta::CalendarProvider;
using orvanta::UpcomingMeeting;
namespace events = orvanta::platform::events;

namespace {

const system_clock::time_point kNow = sys_days{year{2025} / March / 10} + hours{9};

// A negative offset gives an event already under way: minutes{-11} with a length of 60 starts at
// 08:49 and ends at 09:49.
events::Event event(std::string id, system_clock::duration fromNow, minutes length = minutes{30}) {
    events::Event e;
    e.identifier = std::move(id);
    e.title = "Point";
    e.start = kNow + fromNow;
    e.end = e.start + length;
    return e;
}

std::int64_t epoch(system_clock::time_point t) { return duration_cast<seconds>(t.time_since_epoch()).count(); }

// The store must stay declared above the provider: members are initialised in that order, and the
// provider is built from the store.
struct Fixture {
    std::shared_ptr<events::FakeEventStore> store = std::make_shared<events::FakeEventStore>();
    CalendarProvider provider{store};
};

}  // namespace

TEST(CalendarProvider, NothingIsReadWithoutFullAccess) {
    for (auto status : {events::AuthorizationStatus::notDetermined, events::AuthorizationStatus::denied,
                        events::AuthorizationStatus::restricted, events::AuthorizationStatus::writeOnly}) {
        Fixture f;
        f.store->setStatus(status);
        f.store->setEvents({event("a", hours{1})});
        EXPECT_TRUE(f.provider.upcoming(168, kNow).empty());
        EXPECT_EQ(f.store->accessRequests(), 0);  // no prompt from here
        // Zero queries means the status is checked before the store is read, not used to filter
        // events afterwards.
        EXPECT_EQ(f.store->queries(), 0);
    }
}

TEST(CalendarProvider, RequestAccessAsksTheStore) {
    Fixture f;
    f.store->setAccessAnswer(false);
    EXPECT_FALSE(f.provider.requestAccess());
    f.store->setAccessAnswer(true);
    EXPECT_TRUE(f.provider.requestAccess());
    // A failure of the store reaches the caller as an exception, not as a refusal, and still
    // counts among the three requests.
    f.store->setAccessError("injoignable");
    EXPECT_THROW(f.provider.requestAccess(), events::EventStoreError);
    EXPECT_EQ(f.store->accessRequests(), 3);
}

TEST(CalendarProvider, KeepsTheMeetingsOfTheWindowInStartOrder) {
    Fixture f;
    f.store->setStatus(events::AuthorizationStatus::fullAccess);
    auto allDay = event("allday", hours{2});
    allDay.isAllDay = true;
    auto cancelled = event("cancelled", hours{3});
    cancelled.status = events::EventStatus::cancelled;
    auto tentative = event("tentative", hours{4});
    tentative.status = events::EventStatus::tentative;
    // The window is 168 h long: late (+169 h) falls outside, edge (+167 h) inside. running is
    // dropped although 49 minutes of it remain, while just-begun stays, so the cut lies between 9
    // and 11 minutes after the start.
    f.store->setEvents({
        event("late", hours{169}), event("edge", hours{167}), event("running", minutes{-11}, minutes{60}),
        event("just-begun", minutes{-9}), allDay, cancelled, tentative, event("same-b", hours{5}),
        event("same-a", hours{5}),
    });
    std::vector<std::string> ids;
    for (const UpcomingMeeting& m : f.provider.upcoming(168, kNow)) ids.push_back(m.id.substr(0, m.id.find('@')));
    // same-b and same-a both start at +5 h and come out in the order they were given; the id does
    // not break the tie.
    EXPECT_EQ(ids, (std::vector<std::string>{"just-begun", "tentative", "same-b", "same-a", "edge"}));
}

TEST(CalendarProvider, TurnsEventsIntoMeetings) {
    Fixture f;
    f.store->setStatus(events::AuthorizationStatus::fullAccess);
    auto first = event("series-1", hours{1});
    first.notes = std::string(1500, 'n');
    // The entry flagged true is left out of the meeting. The others stay even when incomplete: a
    // missing name becomes "", and "mailto:salle-3", which holds no "@", gives an empty address.
    first.attendees = {
        {"Léa Roux", "mailto:lea@nordel.fr", false},
        {"Moi", "mailto:moi@example.com", true},
        {std::nullopt, "mailto:paul@nordel.fr", false},
        {"Sans adresse", "mailto:salle-3", false},
    };
    auto second = event("series-1", hours{25});
    second.title = std::nullopt;
    auto third = event("", hours{26});
    third.identifier = std::nullopt;
    third.title = "";
    f.store->setEvents({first, second, third});

    const auto meetings = f.provider.upcoming(168, kNow);
    ASSERT_EQ(meetings.size(), 3u);
    EXPECT_EQ(meetings[0].id, "series-1@" + std::to_string(epoch(kNow + hours{1})));
    EXPECT_EQ(meetings[0].title, "Point");
    EXPECT_EQ(meetings[0].start, kNow + hours{1});
    EXPECT_EQ(meetings[0].notes, std::string(1000, 'n'));
    EXPECT_EQ(meetings[0].attendees, (std::vector<Attendee>{{"Léa Roux", "lea@nordel.fr"},
                                                            {"", "paul@nordel.fr"},
                                                            {"Sans adresse", ""}}));
    // Occurrences of one series share the part before "@".
    EXPECT_EQ(meetings[1].id, "series-1@" + std::to_string(epoch(kNow + hours{25})));
    EXPECT_EQ(meetings[1].title, "Rendez-vous");
    EXPECT_EQ(meetings[1].notes, "");
    // Without an identifier a fresh one is made; an empty title stays empty.
    const std::string& id = meetings[2].id;
    // A UUID in text form has 32 hex digits and 4 hyphens, so the "@" sits at index 36.
    EXPECT_EQ(id.find('@'), 36u);
    EXPECT_TRUE(orvanta::platform::Uuid::parse(id.substr(0, 36)).has_value());
    EXPECT_EQ(meetings[2].title, "");
}

}  // namespace calendarProviderTests
