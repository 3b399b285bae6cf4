/*
 * Computes two French summaries from data already in memory: one message per day with something
 * due or a meeting, and a line of figures on recent calls. messages walks calendar days from the
 * start of the given day and builds title and body from the items and meetings that fall there.
 * WeeklyStats::compute counts over a sliding window, and line turns the counts into text. Nothing
 * is scheduled or stored here; the caller passes in the time and the calendar.
 */
#include "core/PostCall/Digest.hpp"

#include <cmath>
#include <limits>

#include "platform/Foundation/Calendar.hpp"
#include "platform/Foundation/Clock.hpp"

namespace orvanta {

namespace {

using TimePoint = std::chrono::system_clock::time_point;

constexpr std::string_view kDot = " · ";

// A call longer than this (about two billion years) has no sensible length:
// it adds nothing, like a length that is not a number.
constexpr double kMaxMinutes = 1e15;

// Seconds to whole minutes, halves away from zero.
std::int64_t wholeMinutes(double seconds) {
    // Rounding comes before the check, so 89 seconds gives 1 and 90 gives 2. NaN and infinity
    // survive std::round and are caught on the next line, before a cast that could not hold them.
    const double minutes = std::round(seconds / 60.0);
    if (!std::isfinite(minutes) || std::fabs(minutes) > kMaxMinutes) return 0;
    return static_cast<std::int64_t>(minutes);
}

// a + b, held at the ends of the range instead of wrapping around.
std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum can overflow only when both terms have the same sign, so the sign of b tells which end
    // was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// The caller decides on the plural, because the rule varies: for mails and actions zero stays
// singular, as in "0 mail".
std::string plural(std::int64_t count, std::string_view word, bool many) {
    std::string out = std::to_string(count) + " " + std::string(word);
    if (many) out += "s";
    return out;
}

}  // namespace

namespace DailyDigest {

std::vector<Message> messages(const std::vector<BoardItem>& items, const std::vector<UpcomingMeeting>& meetings,
                              TimePoint from, std::int64_t days, const platform::Calendar& calendar) {
    std::vector<Message> out;
    const auto start = calendar.startOfDay(from);
    // Without a start of day there is nothing to count from, so the list stays empty, as it does
    // for zero or negative `days`.
    if (!start) return out;

    for (std::int64_t offset = 0; offset < days; ++offset) {
        // Calendar days are added instead of 24-hour steps, so the bounds stay on day starts when
        // the clocks change.
        const auto day = calendar.addingDays(*start, offset);
        if (!day) continue;
        const auto next = calendar.addingDays(*day, 1);
        if (!next) continue;

        std::vector<const BoardItem*> due;
        std::int64_t overdue = 0;
        for (const BoardItem& item : items) {
            // There is no lower bound: an undone date carries forward. An item due on the first
            // day is counted there as due, then on each later day as due and overdue. One due
            // exactly at `next` belongs to the following day.
            if (!item.dueDate || *item.dueDate >= *next) continue;
            due.push_back(&item);
            if (*item.dueDate < *day) ++overdue;
        }
        std::int64_t meetingCount = 0;
        for (const UpcomingMeeting& meeting : meetings)
            if (meeting.start >= *day && meeting.start < *next) ++meetingCount;
        // A day with neither produces no message, so the result can be shorter than `days`.
        if (due.empty() && meetingCount == 0) continue;

        std::vector<std::string> parts;
        if (meetingCount > 0) parts.push_back(std::to_string(meetingCount) + " rendez-vous");
        if (!due.empty()) {
            const auto count = static_cast<std::int64_t>(due.size());
            // Overdue items are already within the count, hence "dont": two meetings and three
            // items, one of them late, give "Aujourd'hui : 2 rendez-vous, 3 relances dont 1 en
            // retard".
            std::string part = plural(count, "relance", count >= 2);
            if (overdue > 0) part += " dont " + std::to_string(overdue) + " en retard";
            parts.push_back(std::move(part));
        }
        std::string title = "Aujourd'hui : ";
        for (std::size_t i = 0; i < parts.size(); ++i) title += (i > 0 ? ", " : "") + parts[i];

        std::string body;
        // The body names at most the first two due items, in the order of `items`, so the caller's
        // sorting decides which are shown.
        if (!due.empty()) body = due[0]->task;
        if (due.size() >= 2) body += std::string(kDot) + due[1]->task;

        out.push_back(Message{*day, std::move(title), std::move(body)});
    }
    return out;
}

std::optional<TimePoint> fireDate(TimePoint day, int hour, int minute, const platform::Calendar& calendar) {
    // Checked first, so an hour of 24 or a minute of 60 gives nothing and never reaches the
    // calendar.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
    return calendar.settingTime(day, hour, minute, 0);
}

}  // namespace DailyDigest

WeeklyStats WeeklyStats::compute(const std::vector<CallRecord>& from, TimePoint now, std::int64_t days) {
    // The window is counted in fixed 24-hour days back from `now`, unlike the calendar days of
    // messages. A call starting exactly at the cutoff still counts.
    const TimePoint cutoff = platform::secondsBefore(now, static_cast<double>(days) * 86400.0);
    WeeklyStats stats;
    for (const CallRecord& record : from) {
        if (record.startedAt < cutoff) continue;
        ++stats.calls;
        stats.minutes = saturatingSum(stats.minutes, wholeMinutes(record.duration));
        // A call without a summary still adds to the calls and minutes.
        if (!record.summary) continue;
        const CallSummary& summary = *record.summary;
        if (summary.followUp && !summary.followUp->body.empty()) {
            ++stats.mailsReady;
            // Counted only inside the ready branch, so mailsOpened cannot exceed mailsReady.
            if (record.mailOpenedAt) ++stats.mailsOpened;
        }
        for (const ActionItem& item : summary.actionItems) {
            if (item.task.empty()) continue;
            ++stats.actionsTotal;
            if (item.done) ++stats.actionsDone;
        }
    }
    return stats;
}

std::optional<std::string> WeeklyStats::line() const {
    if (calls < 1) return std::nullopt;
    std::string out = plural(calls, "appel", calls != 1);
    // Parts with a zero total are left out. Three calls, one of two mails opened and four of five
    // actions done give "3 appels · 1 mail de suivi sur 2 · 4 actions faites sur 5".
    if (mailsReady > 0)
        out += std::string(kDot) + plural(mailsOpened, "mail", mailsOpened >= 2) + " de suivi sur " +
               std::to_string(mailsReady);
    if (actionsTotal > 0) {
        const bool many = actionsDone >= 2;
        out += std::string(kDot) + plural(actionsDone, "action", many) + " faite" + (many ? "s" : "") + " sur " +
               std::to_string(actionsTotal);
    }
    return out;
}

}  // namespace orvanta
