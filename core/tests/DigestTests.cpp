/*
 * Pins down the daily reminder messages and the weekly call statistics with fixed dates and exact
 * French wording. Small builders make the records, which go through DailyDigest::messages,
 * fireDate or WeeklyStats::compute, and the results are compared whole, so one changed count,
 * instant or word fails a test. Inputs and expected instants are written in UTC while days are cut
 * in Paris time, so a day's start reads as 23:00 the evening before in winter and 22:00 in summer.
 * The Paris calendar is the one object the tests share.
 */
#include "core/PostCall/Digest.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/Foundation/Calendar.hpp"

namespace digestTests {

using namespace std::chrono;
using orvanta::ActionItem;
using orvanta::BoardItem;
using orvanta::CallRecord;
using orvanta::CallSummary;
using orvanta::FollowUpEmail;
using orvanta::UpcomingMeeting;
using orvanta::WeeklyStats;
using orvanta::platform::Calendar;
namespace DailyDigest = orvanta::DailyDigest;
using Message = orvanta::DailyDigest::Message;

namespace {

// The fields are UTC, with no time zone applied. Paris is one hour ahead in winter, so at(9 March,
// 23) is midnight opening 10 March there, and two hours ahead in summer.
system_clock::time_point at(year_month_day ymd, int hour, int minute = 0, int second = 0) {
    return sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second};
}

// Passing nullopt makes an undated item, which the digest neither counts nor names.
BoardItem dueItem(std::string task, std::optional<system_clock::time_point> due) {
    BoardItem item;
    item.task = std::move(task);
    item.dueDate = due;
    return item;
}

// The title shows up in no expected message: meetings add to the count in the digest title, while
// the body names only tasks.
UpcomingMeeting meeting(system_clock::time_point start) {
    UpcomingMeeting m;
    m.title = "Point";
    m.start = start;
    return m;
}

// Built on the first call and kept for the whole run, so the tests share one calendar.
const Calendar& paris() {
    static const Calendar calendar = Calendar::inTimeZone("Europe/Paris");
    return calendar;
}

}  // namespace

// Walks seven Paris days, 10 to 16 March. An item counts on its due day and on every later day of
// the period, and turns overdue from the day after. A meeting counts on its own day only, so from
// the 12th on the messages exist because of the items alone.
TEST(DailyDigest, OneMessagePerDayWithMeetingsOrDueItems) {
    // The period starts with the whole local day around this instant. The meeting at 10:00 UTC is
    // already past at 14:00 UTC, yet it is one of the two counted on the 10th.
    const auto from = at(year{2025} / March / 10, 14);  // Monday 15:00 in Paris
    const std::vector<BoardItem> items = {
        dueItem("Relancer Alice", at(year{2025} / March / 8, 9)),
        dueItem("Envoyer le devis", at(year{2025} / March / 10, 8)),
        dueItem("Préparer la démo", at(year{2025} / March / 11, 23)),  // 00:00 on the 12th
        dueItem("Sans date", std::nullopt),
    };
    const std::vector<UpcomingMeeting> meetings = {
        meeting(at(year{2025} / March / 10, 10)),
        meeting(at(year{2025} / March / 10, 16)),
        meeting(at(year{2025} / March / 10, 23)),  // 00:00 on the 11th
        meeting(at(year{2025} / March / 30, 9)),   // beyond the period
    };
    const auto messages = DailyDigest::messages(items, meetings, from, 7, paris());

    // Each message carries the local midnight of its day, so the first one is dated before `from`.
    // The quote due on the 10th is on time that day and late on the 11th, which takes the overdue
    // count from 1 to 2. On the 12th the demo joins as a third item, on time, but the body still
    // names just the first two tasks.
    std::vector<Message> expected = {
        {at(year{2025} / March / 9, 23), "Aujourd'hui : 2 rendez-vous, 2 relances dont 1 en retard",
         "Relancer Alice · Envoyer le devis"},
        {at(year{2025} / March / 10, 23), "Aujourd'hui : 1 rendez-vous, 2 relances dont 2 en retard",
         "Relancer Alice · Envoyer le devis"},
        {at(year{2025} / March / 11, 23), "Aujourd'hui : 3 relances dont 2 en retard",
         "Relancer Alice · Envoyer le devis"},
    };
    // From the 13th all three items are late and nothing else changes. The loop variable is the
    // Paris day, hence d - 1 at 23:00 UTC: d = 13 gives 12 March 23:00. It stops at 16 because 10
    // March plus seven days ends there.
    for (int d = 13; d <= 16; ++d)
        expected.push_back({at(year{2025} / March / (d - 1), 23), "Aujourd'hui : 3 relances dont 3 en retard",
                            "Relancer Alice · Envoyer le devis"});
    EXPECT_EQ(messages, expected);

    // A period of zero days covers not even the current day, although that day has meetings and
    // items.
    EXPECT_TRUE(DailyDigest::messages(items, meetings, from, 0, paris()).empty());
    EXPECT_TRUE(DailyDigest::messages({dueItem("Sans date", std::nullopt)}, {}, from, 7, paris()).empty());
}

// With a single meeting or item the title stays singular, leaves out the part whose count is zero,
// and mentions lateness only when something is late. Without items the body is empty.
TEST(DailyDigest, TitleWordingForSingleItems) {
    const auto from = at(year{2025} / March / 10, 14);
    const auto onlyMeeting = DailyDigest::messages({}, {meeting(from)}, from, 1, paris());
    EXPECT_EQ(onlyMeeting, (std::vector<Message>{{at(year{2025} / March / 9, 23), "Aujourd'hui : 1 rendez-vous", ""}}));

    // Due at exactly the start of the day: due, not overdue.
    const auto onlyItem = DailyDigest::messages({dueItem("Appeler", at(year{2025} / March / 9, 23))}, {}, from, 1, paris());
    EXPECT_EQ(onlyItem, (std::vector<Message>{{at(year{2025} / March / 9, 23), "Aujourd'hui : 1 relance", "Appeler"}}));
}

// The period covers 29, 30 and 31 March, and the only message must fall on the 31st, whose
// midnight is 22:00 UTC. Stepping by 24 hours from 29 March 23:00 UTC would put that midnight at
// 23:00 and file the 22:30 item and meeting under the 30th.
TEST(DailyDigest, DaysFollowTheCalendarAcrossDaylightSaving) {
    // Paris skips 02:00 to 03:00 on 30 March 2025: that day lasts 23 hours, so
    // 22:30 UTC on the 30th is already 00:30 on the 31st.
    const auto from = at(year{2025} / March / 29, 12);
    const auto justAfterMidnight = at(year{2025} / March / 30, 22, 30);
    const auto messages = DailyDigest::messages({dueItem("Signer", justAfterMidnight)}, {meeting(justAfterMidnight)},
                                                from, 3, paris());
    EXPECT_EQ(messages, (std::vector<Message>{{at(year{2025} / March / 30, 22),
                                               "Aujourd'hui : 1 rendez-vous, 1 relance", "Signer"}}));
}

TEST(DailyDigest, FireDateSetsTheLocalTime) {
    const auto march10 = at(year{2025} / March / 9, 23);
    EXPECT_EQ(DailyDigest::fireDate(march10, 9, 0, paris()), at(year{2025} / March / 10, 8));
    // 02:30 does not exist on 30 March: the next existing time, 03:00.
    EXPECT_EQ(DailyDigest::fireDate(at(year{2025} / March / 29, 23), 2, 30, paris()), at(year{2025} / March / 30, 1));
    // 02:30 happens twice on 26 October: the first one, still in summer time.
    EXPECT_EQ(DailyDigest::fireDate(at(year{2025} / October / 25, 22), 2, 30, paris()),
              at(year{2025} / October / 26, 0, 30));
    // Hours outside 0 to 23 and minutes outside 0 to 59 give nothing; they do not roll over into
    // the next day or hour.
    EXPECT_EQ(DailyDigest::fireDate(march10, 24, 0, paris()), std::nullopt);
    EXPECT_EQ(DailyDigest::fireDate(march10, 8, 60, paris()), std::nullopt);
    EXPECT_EQ(DailyDigest::fireDate(march10, -1, 0, paris()), std::nullopt);
}

// Five calls, each placed on an edge of the rules: the cutoff, rounding, an empty mail body, an
// empty action text, and a start later than now.
TEST(WeeklyStats, CountsTheCallsOfThePeriod) {
    const auto now = at(year{2025} / March / 10, 12);
    auto record = [](system_clock::time_point start, double duration) {
        CallRecord r;
        r.startedAt = start;
        r.duration = duration;
        return r;
    };
    // The cutoff itself is inside the period: exactly seven days old counts, one second older does
    // not. The excluded call also has a mail and 600 seconds, so letting it in would change
    // several totals.
    CallRecord atCutoff = record(now - hours{24 * 7}, 30);  // 30 s count as a minute
    CallRecord tooOld = record(now - hours{24 * 7} - seconds{1}, 600);
    tooOld.summary = CallSummary{};
    tooOld.summary->followUp = FollowUpEmail{"", "x"};

    CallRecord opened = record(now - hours{24}, 29);  // 29 s count as none
    opened.summary = CallSummary{};
    opened.summary->followUp = FollowUpEmail{"", "Bonjour"};
    // An action with an empty text is left out of both the total and the done count, even when it
    // is marked done. This call therefore gives two actions, one of them done.
    opened.summary->actionItems = {{"", "a", std::nullopt, std::nullopt, true},
                                   {"", "", std::nullopt, std::nullopt, true},
                                   {"", "b", std::nullopt, std::nullopt, false}};
    opened.mailOpenedAt = now;

    CallRecord emptyBody = record(now + hours{1}, 90);  // later than now still counts
    emptyBody.summary = CallSummary{};
    // A subject alone does not make a follow-up mail. With an empty body it is not counted, and
    // neither is its opening, though mailOpenedAt is set.
    emptyBody.summary->followUp = FollowUpEmail{"Objet", ""};
    emptyBody.summary->actionItems = {{"", "c", std::nullopt, std::nullopt, true}};
    emptyBody.mailOpenedAt = now;

    CallRecord ready = record(now - hours{48}, 150);
    ready.summary = CallSummary{};
    ready.summary->followUp = FollowUpEmail{"", "Suite"};

    const auto stats = WeeklyStats::compute({atCutoff, tooOld, opened, emptyBody, ready}, now, 7);
    // Each call is rounded on its own, halves upwards: 30 s gives 1, 29 s gives 0, 90 s gives 2
    // and 150 s gives 3, so 6 minutes. The other figures are 2 mails with a body, 1 of them
    // opened, then 3 actions with a text, 2 of them done.
    EXPECT_EQ(stats, (WeeklyStats{4, 1 + 0 + 2 + 3, 2, 1, 3, 2}));
    EXPECT_EQ(stats.line(), "4 appels · 1 mail de suivi sur 2 · 2 actions faites sur 3");

    // 30 s and 61 s round to one minute each. Without mails or actions the line keeps only the
    // number of calls.
    const auto bare = WeeklyStats::compute({atCutoff, record(now, 61)}, now, 7);
    EXPECT_EQ(bare, (WeeklyStats{2, 2, 0, 0, 0, 0}));
    EXPECT_EQ(bare.line(), "2 appels");
    EXPECT_EQ(WeeklyStats::compute({}, now, 7), WeeklyStats{});
}

TEST(WeeklyStats, AbsurdLengthsAddNoMinutesAndNothingWrapsAround) {
    const auto now = at(year{2025} / March / 10, 12);
    // 6e20 seconds are 1e19 minutes, and the next value gives 9.3e18, just above the 64-bit
    // maximum of about 9.22e18. Converting such a double, an infinity or a NaN to an integer is
    // undefined in C++, so the length has to be checked first.
    const double absurd[] = {1e300, -1e300, 6e20, 9.3e18 * 60, std::numeric_limits<double>::infinity(),
                             std::nan("")};
    std::vector<CallRecord> calls;
    for (double duration : absurd) {
        CallRecord r;
        r.startedAt = now;
        r.duration = duration;
        calls.push_back(r);
    }
    calls.push_back(calls.front());
    calls.back().duration = 120;
    const auto stats = WeeklyStats::compute(calls, now, 7);
    // The calls with unusable lengths still count as calls, six plus the normal one; only their
    // minutes are dropped.
    EXPECT_EQ(stats.calls, 7);
    EXPECT_EQ(stats.minutes, 2);

    // Long but representable lengths add up without wrapping.
    std::vector<CallRecord> longCalls(10'000, calls.back());
    for (auto& r : longCalls) r.duration = 6e16;  // 1e15 minutes each
    // 10,000 calls of 1e15 minutes make 1e19, above the 64-bit maximum, so the sum stops at that
    // maximum and does not turn negative.
    EXPECT_EQ(WeeklyStats::compute(longCalls, now, 7).minutes, std::numeric_limits<std::int64_t>::max());
}

TEST(WeeklyStats, LineWording) {
    struct Case {
        WeeklyStats stats;
        std::optional<std::string> line;
    };
    // The plural follows the number done or opened, not the total: 1 of 2 stays singular, and so
    // does 0, as French requires. A part whose total is zero is left out, and no calls at all give
    // no line. Minutes do not appear in the wording.
    const std::vector<Case> cases = {
        {{0, 0, 0, 0, 0, 0}, std::nullopt},
        {{1, 3, 0, 0, 0, 0}, "1 appel"},
        {{3, 40, 2, 1, 6, 4}, "3 appels · 1 mail de suivi sur 2 · 4 actions faites sur 6"},
        {{2, 9, 2, 2, 1, 1}, "2 appels · 2 mails de suivi sur 2 · 1 action faite sur 1"},
        {{1, 5, 1, 0, 3, 0}, "1 appel · 0 mail de suivi sur 1 · 0 action faite sur 3"},
        {{1, 5, 0, 0, 2, 2}, "1 appel · 2 actions faites sur 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.stats.line(), c.line) << c.line.value_or("(rien)");
}

}  // namespace digestTests
