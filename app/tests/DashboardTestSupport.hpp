/*
 * Builds the state that dashboard tests start from: a model whose preferences live in a temporary
 * directory, and plain records to assign to it. The fixture's members depend on one another in
 * declaration order: the directory gives the preferences their path, and the preferences go into
 * the model. The builder functions touch none of that; they return values which a test then stores
 * in the model.
 */
#pragma once

// Shared by the dashboard's tests: a model over a private preference file,
// a Paris calendar, fixed moments and small record builders.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/UI/Dashboard/DashboardModel.hpp"
#include "platform/Foundation/Calendar.hpp"
#include "platform/Preferences/Preferences.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace orvanta::testing {

// Keep this member order: members are built top to bottom and destroyed in reverse, so the model
// goes before the preferences it was given, and the directory goes last.
struct DashboardFixture {
    TempDir dir;
    platform::Preferences preferences{dir / "preferences.json"};
    // The lookup answers nullopt for any name, so nothing set on the machine running the tests
    // gets in this way.
    DashboardModel model{preferences, [](std::string_view) -> std::optional<std::string> { return std::nullopt; }};
    platform::Calendar calendar = platform::Calendar::inTimeZone("Europe/Paris");

    // Local Paris time.
    std::chrono::system_clock::time_point at(int year, int month, int day, int hour = 12, int minute = 0) const {
        // The result is dereferenced unchecked, so pass a date and time that exist in Paris.
        return *calendar.localTime(year, month, day, hour, minute, 0);
    }
};

inline UpcomingMeeting meeting(std::string id, std::string title, std::chrono::system_clock::time_point start,
                               std::vector<Attendee> attendees = {}) {
    UpcomingMeeting m;
    m.id = std::move(id);
    m.title = std::move(title);
    m.start = start;
    m.attendees = std::move(attendees);
    return m;
}

inline BoardItem boardItem(const platform::Uuid& call, std::int64_t index, std::string task,
                           std::optional<std::chrono::system_clock::time_point> due, std::string contact = {}) {
    BoardItem item;
    item.callID = call;
    item.index = index;
    item.task = std::move(task);
    item.dueDate = due;
    item.contact = std::move(contact);
    return item;
}

inline Suggestion suggestion(SuggestionKind kind, std::string text, bool complete) {
    Suggestion s;
    s.id = platform::Uuid::random();
    s.kind = kind;
    s.text = std::move(text);
    s.isComplete = complete;
    return s;
}

inline CallRecord callRecord(std::chrono::system_clock::time_point started, double duration,
                             std::vector<std::string> points = {}, std::vector<std::string> contacts = {}) {
    CallRecord record;
    record.id = platform::Uuid::random();
    record.startedAt = started;
    record.duration = duration;
    // Without points and contacts the record has no summary at all, so a test that writes through
    // record.summary must pass at least one of them.
    if (!points.empty() || !contacts.empty()) {
        CallSummary summary;
        summary.headline = "Point d'étape";
        summary.summary = std::move(points);
        summary.contactNames = std::move(contacts);
        record.summary = summary;
    }
    return record;
}

}  // namespace orvanta::testing
