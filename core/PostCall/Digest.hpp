#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/PostCall/Brief.hpp"
#include "core/PostCall/CallRecord.hpp"
#include "core/PostCall/FollowUp.hpp"

namespace orvanta::platform {
class Calendar;
}

namespace orvanta {

// One reminder a day for the coming days: the meetings of the day and the
// follow-ups due by then. Pure functions; any thread.
namespace DailyDigest {

struct Message {
    std::chrono::system_clock::time_point day;  // start of the day in the calendar
    std::string title;                          // "Aujourd'hui : 2 rendez-vous, 3 relances dont 1 en retard"
    std::string body;                           // the first two due tasks; may be empty

    bool operator==(const Message&) const = default;
};

// One message for each of `days` days from the day holding `from` that has
// meetings or due items, in day order. An item stays due every day until it
// is done, so an overdue item shows in every message; items without a due
// date never do.
std::vector<Message> messages(const std::vector<BoardItem>& items, const std::vector<UpcomingMeeting>& meetings,
                              std::chrono::system_clock::time_point from, std::int64_t days,
                              const platform::Calendar& calendar);

// `day` at hour:minute:00 in `calendar` (the next existing time when a
// daylight-saving change skips it, the first when it occurs twice); nothing
// when the calendar cannot form it or the time is not a time of day.
std::optional<std::chrono::system_clock::time_point> fireDate(std::chrono::system_clock::time_point day, int hour,
                                                              int minute, const platform::Calendar& calendar);

}  // namespace DailyDigest

// What the last days held: calls, minutes, follow-up mails and action items.
struct WeeklyStats {
    std::int64_t calls = 0;
    std::int64_t minutes = 0;      // each call rounded to whole minutes first
    std::int64_t mailsReady = 0;   // calls with a follow-up mail body
    std::int64_t mailsOpened = 0;  // of those, opened in the mail client
    std::int64_t actionsTotal = 0;
    std::int64_t actionsDone = 0;

    // Over the calls started at most `days` × 24 hours before `now`.
    static WeeklyStats compute(const std::vector<CallRecord>& from, std::chrono::system_clock::time_point now,
                               std::int64_t days);

    // "3 appels · 1 mail de suivi sur 2 · 4 actions faites sur 6"; nothing without calls.
    std::optional<std::string> line() const;

    bool operator==(const WeeklyStats&) const = default;
};

}  // namespace orvanta
