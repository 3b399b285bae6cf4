#include <gtest/gtest.h>
#include <libical/ical.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/PostCall/ICSCalendar.hpp"

namespace iCSRecurrenceTests {

using orvanta::ICSCalendar;
using orvanta::platform::Calendar;
using Engine = ICSCalendar::Engine;
using LocalDT = ICSCalendar::LocalDT;
using Rule = ICSCalendar::Rule;
using ByDay = ICSCalendar::ByDay;
using Freq = ICSCalendar::Freq;

namespace {

// "2025-03-10T08:00Z" to seconds since 1970, and back.
std::int64_t utc(std::string_view text) {
    int y = 0, m = 0, d = 0, h = 0, mi = 0;
    std::sscanf(std::string(text).c_str(), "%d-%d-%dT%d:%dZ", &y, &m, &d, &h, &mi);
    return ICSCalendar::daysFromCivil(y, m, d) * 86400 + h * 3600 + mi * 60;
}

std::string utcText(std::int64_t seconds) {
    const std::int64_t day = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const auto civil = ICSCalendar::civilFromDays(day);
    const std::int64_t rest = seconds - day * 86400;
    char out[80];
    std::snprintf(out, sizeof out, "%04lld-%02d-%02dT%02lld:%02lldZ", static_cast<long long>(civil.y), civil.m, civil.d,
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest % 3600 / 60));
    return out;
}

LocalDT local(int y, int m, int d, int h, int mi = 0, bool isUTC = false) { return LocalDT{y, m, d, h, mi, 0, isUTC, false}; }

struct Expansion {
    std::vector<std::string> instants;  // UTC
    std::vector<std::int64_t> days;     // local day numbers, as reported
};

Expansion expand(std::string_view ruleText, const LocalDT& start, const Calendar& zone, std::string_view from,
                 std::string_view to) {
    const Engine engine(ICSCalendar::Instant{std::chrono::seconds{utc(from)}},
                        ICSCalendar::Instant{std::chrono::seconds{utc(to)}}, {});
    const auto rule = Engine::parseRule(ruleText);
    EXPECT_TRUE(rule.has_value()) << ruleText;
    Expansion out;
    if (!rule) return out;
    engine.expand(*rule, start, zone, [&](std::int64_t day, ICSCalendar::Instant instant) {
        out.instants.push_back(utcText(instant.time_since_epoch().count()));
        out.days.push_back(day);
    });
    return out;
}

const Calendar& paris() {
    static const Calendar zone = Calendar::inTimeZone("Europe/Paris");
    return zone;
}
const Calendar& newYork() {
    static const Calendar zone = Calendar::inTimeZone("America/New_York");
    return zone;
}
const Calendar& utcZone() {
    static const Calendar zone = Calendar::utc();
    return zone;
}

}  // namespace

TEST(ICSRuleParsing, ReadsEachPartWithItsBoundsAndDefaults) {
    struct Case {
        const char* text;
        std::optional<Rule> expected;
    };
    auto rule = [](Freq freq, auto&& fill) {
        Rule r;
        r.freq = freq;
        fill(r);
        return std::optional<Rule>(r);
    };
    const Case cases[] = {
        {"FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4", rule(Freq::weekly, [](Rule& r) {
             r.byday = {{0, 0}, {0, 2}};
             r.count = 4;
         })},
        {"freq=daily;interval=0", rule(Freq::daily, [](Rule&) {})},
        {"FREQ=DAILY;INTERVAL=99999", rule(Freq::daily, [](Rule& r) { r.interval = 10000; })},
        {"FREQ=DAILY;INTERVAL=-3;COUNT=0", rule(Freq::daily, [](Rule&) {})},
        {"FREQ=DAILY;COUNT=-3;INTERVAL=x", rule(Freq::daily, [](Rule&) {})},
        {"FREQ=DAILY;COUNT=2000000", rule(Freq::daily, [](Rule& r) { r.count = 1000000; })},
        // Values past 32 bits neither wrap to small numbers nor go negative.
        {"FREQ=DAILY;COUNT=4294967297;INTERVAL=4294967298", rule(Freq::daily, [](Rule& r) {
             r.count = 1000000;
             r.interval = 10000;
         })},
        {"FREQ=DAILY;COUNT=99999999999999999999999", rule(Freq::daily, [](Rule& r) { r.count = 1000000; })},
        {"FREQ=MONTHLY;BYDAY=+2TU,60MO,XMO,-1fr,4294967297SU,M,;BYSETPOS=-1,0,367,4294967295",
         rule(Freq::monthly, [](Rule& r) {
             r.byday = {{2, 1}, {0, 0}, {-1, 4}};
             r.bysetpos = {-1};
         })},
        {"FREQ=YEARLY;BYMONTHDAY=0,32,-31, 5 ,x;BYMONTH=13,3,3;WKST=su;UNTIL=20250131",
         rule(Freq::yearly, [](Rule& r) {
             r.bymonthday = {-31, 5};
             r.bymonth = {3, 3};
             r.wkst = 6;
             r.until = LocalDT{2025, 1, 31, 0, 0, 0, false, true};
         })},
        {"FREQ=WEEKLY;WKST=XX;UNTIL=bad;FREQ=DAILY", rule(Freq::daily, [](Rule&) {})},
        // Blanks around keys and values do not change the rule.
        {"FREQ=WEEKLY ; COUNT=5 ;BYDAY= MO , TU ", rule(Freq::weekly, [](Rule& r) {
             r.count = 5;
             r.byday = {{0, 0}, {0, 1}};
         })},
        {"FREQ=WEEKLY\t", rule(Freq::weekly, [](Rule&) {})},
        {"FREQ=HOURLY", std::nullopt},
        {"INTERVAL=2;COUNT=3", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Engine::parseRule(c.text), c.expected) << c.text;
}

TEST(ICSExpansion, MatchesOccurrencesWorkedOutByHand) {
    struct Case {
        const char* rule;
        LocalDT start;
        const Calendar* zone;
        const char* from;
        const char* to;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // Monday 10 March 2025, 09:00 in Paris (UTC+1).
        {"FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4", local(2025, 3, 10, 9), &paris(), "2025-01-01T00:00Z", "2025-12-31T00:00Z",
         {"2025-03-10T08:00Z", "2025-03-12T08:00Z", "2025-03-17T08:00Z", "2025-03-19T08:00Z"}},
        // The start itself is no occurrence when it does not match; the count starts at the first that does.
        {"FREQ=WEEKLY;BYDAY=TU;COUNT=2", local(2025, 3, 10, 9), &paris(), "2025-01-01T00:00Z", "2025-12-31T00:00Z",
         {"2025-03-11T08:00Z", "2025-03-18T08:00Z"}},
        // Every month on the 31st: shorter months have none.
        {"FREQ=MONTHLY", local(2025, 1, 31, 10, 0, true), &utcZone(), "2025-01-01T00:00Z", "2025-09-01T00:00Z",
         {"2025-01-31T10:00Z", "2025-03-31T10:00Z", "2025-05-31T10:00Z", "2025-07-31T10:00Z", "2025-08-31T10:00Z"}},
        {"FREQ=MONTHLY;BYDAY=-1FR", local(2025, 1, 31, 10, 0, true), &utcZone(), "2025-01-01T00:00Z",
         "2025-05-01T00:00Z", {"2025-01-31T10:00Z", "2025-02-28T10:00Z", "2025-03-28T10:00Z", "2025-04-25T10:00Z"}},
        {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", local(2025, 1, 31, 10, 0, true), &utcZone(),
         "2025-01-01T00:00Z", "2025-07-01T00:00Z",
         {"2025-01-31T10:00Z", "2025-02-28T10:00Z", "2025-03-31T10:00Z", "2025-04-30T10:00Z", "2025-05-30T10:00Z",
          "2025-06-30T10:00Z"}},
        {"FREQ=MONTHLY;BYDAY=TU,TH;BYSETPOS=2,-1;COUNT=4", local(2025, 4, 1, 10, 0, true), &utcZone(),
         "2025-01-01T00:00Z", "2026-01-01T00:00Z",
         {"2025-04-03T10:00Z", "2025-04-29T10:00Z", "2025-05-06T10:00Z", "2025-05-29T10:00Z"}},
        {"FREQ=MONTHLY;BYMONTHDAY=1,15,-1;COUNT=5", local(2025, 2, 1, 10, 0, true), &utcZone(), "2025-01-01T00:00Z",
         "2026-01-01T00:00Z",
         {"2025-02-01T10:00Z", "2025-02-15T10:00Z", "2025-02-28T10:00Z", "2025-03-01T10:00Z", "2025-03-15T10:00Z"}},
        // Last Sunday of March: the day Europe changes to summer time.
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", local(2025, 3, 30, 10), &paris(), "2025-01-01T00:00Z",
         "2028-01-01T00:00Z", {"2025-03-30T08:00Z", "2026-03-29T08:00Z", "2027-03-28T08:00Z"}},
        // Without BYMONTH the weekday rule stays in the start's month.
        {"FREQ=YEARLY;BYDAY=1MO", local(2025, 9, 1, 10, 0, true), &utcZone(), "2025-01-01T00:00Z",
         "2028-01-01T00:00Z", {"2025-09-01T10:00Z", "2026-09-07T10:00Z", "2027-09-06T10:00Z"}},
        // A date UNTIL ends at the end of that day in the start's zone; a UTC one at that instant.
        {"FREQ=DAILY;UNTIL=20250131", local(2025, 1, 29, 18), &paris(), "2025-01-01T00:00Z", "2025-03-01T00:00Z",
         {"2025-01-29T17:00Z", "2025-01-30T17:00Z", "2025-01-31T17:00Z"}},
        {"FREQ=DAILY;UNTIL=20250131T170000Z", local(2025, 1, 29, 18, 0, true), &utcZone(), "2025-01-01T00:00Z",
         "2025-03-01T00:00Z", {"2025-01-29T18:00Z", "2025-01-30T18:00Z"}},
        // Paris: 10:00 stays 10:00 across both changes of 2025 (30 March, 26 October).
        {"FREQ=WEEKLY;COUNT=3", local(2025, 3, 24, 10), &paris(), "2025-01-01T00:00Z", "2025-12-31T00:00Z",
         {"2025-03-24T09:00Z", "2025-03-31T08:00Z", "2025-04-07T08:00Z"}},
        {"FREQ=WEEKLY;COUNT=2", local(2025, 10, 20, 10), &paris(), "2025-01-01T00:00Z", "2025-12-31T00:00Z",
         {"2025-10-20T08:00Z", "2025-10-27T09:00Z"}},
        // New York: 9 March and 2 November 2025.
        {"FREQ=DAILY;COUNT=3", local(2025, 3, 8, 9), &newYork(), "2025-01-01T00:00Z", "2025-12-31T00:00Z",
         {"2025-03-08T14:00Z", "2025-03-09T13:00Z", "2025-03-10T13:00Z"}},
        {"FREQ=DAILY;COUNT=2", local(2025, 11, 1, 9), &newYork(), "2025-01-01T00:00Z", "2025-12-31T00:00Z",
         {"2025-11-01T13:00Z", "2025-11-02T14:00Z"}},
        // 02:30 does not exist in Paris on 30 March 2025: that day it is read as 03:30.
        {"FREQ=DAILY;COUNT=3", local(2025, 3, 29, 2, 30), &paris(), "2025-01-01T00:00Z", "2025-12-31T00:00Z",
         {"2025-03-29T01:30Z", "2025-03-30T01:30Z", "2025-03-31T00:30Z"}},
        // The week start decides which days share a period (RFC 5545's example).
        {"FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO", local(1997, 8, 5, 9, 0, true), &utcZone(),
         "1997-01-01T00:00Z", "1998-01-01T00:00Z",
         {"1997-08-05T09:00Z", "1997-08-10T09:00Z", "1997-08-19T09:00Z", "1997-08-24T09:00Z"}},
        {"FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU", local(1997, 8, 5, 9, 0, true), &utcZone(),
         "1997-01-01T00:00Z", "1998-01-01T00:00Z",
         {"1997-08-05T09:00Z", "1997-08-17T09:00Z", "1997-08-19T09:00Z", "1997-08-31T09:00Z"}},
        // Before 1970 weekdays still fall right: 1 March 1965 was a Monday.
        {"FREQ=WEEKLY;BYDAY=MO,FR;COUNT=3", local(1965, 3, 1, 9, 0, true), &utcZone(), "1965-01-01T00:00Z",
         "1966-01-01T00:00Z", {"1965-03-01T09:00Z", "1965-03-05T09:00Z", "1965-03-08T09:00Z"}},
        {"FREQ=MONTHLY;BYDAY=1SU;COUNT=2", local(1969, 11, 2, 9, 0, true), &utcZone(), "1965-01-01T00:00Z",
         "1971-01-01T00:00Z", {"1969-11-02T09:00Z", "1969-12-07T09:00Z"}},
        {"FREQ=DAILY;BYMONTH=2;BYDAY=MO;BYMONTHDAY=-1,1,2,3,4,5,6,7", local(2025, 1, 1, 9, 0, true), &utcZone(),
         "2025-01-01T00:00Z", "2027-01-01T00:00Z", {"2025-02-03T09:00Z", "2026-02-02T09:00Z"}},
        // A month listed twice is one month: each date once, and the count is not spent twice as fast.
        {"FREQ=YEARLY;BYMONTH=3,3,6;COUNT=3", local(2025, 3, 10, 9, 0, true), &utcZone(), "2025-01-01T00:00Z",
         "2030-01-01T00:00Z", {"2025-03-10T09:00Z", "2025-06-10T09:00Z", "2026-03-10T09:00Z"}},
        {"FREQ=WEEKLY;BYDAY=MO,MO;COUNT=2", local(2025, 3, 10, 9, 0, true), &utcZone(), "2025-01-01T00:00Z",
         "2026-01-01T00:00Z", {"2025-03-10T09:00Z", "2025-03-17T09:00Z"}},
        // The count runs from the start, even before the window.
        {"FREQ=DAILY;COUNT=5", local(2025, 3, 1, 9, 0, true), &utcZone(), "2025-03-04T00:00Z", "2025-12-31T00:00Z",
         {"2025-03-04T09:00Z", "2025-03-05T09:00Z"}},
        // Window bounds are inclusive, to the second.
        {"FREQ=DAILY", local(2025, 3, 1, 9, 0, true), &utcZone(), "2025-03-04T09:00Z", "2025-03-06T09:00Z",
         {"2025-03-04T09:00Z", "2025-03-05T09:00Z", "2025-03-06T09:00Z"}},
        {"FREQ=DAILY;INTERVAL=3", local(2010, 1, 1, 9, 0, true), &utcZone(), "2025-03-10T00:00Z", "2025-03-20T00:00Z",
         {"2025-03-10T09:00Z", "2025-03-13T09:00Z", "2025-03-16T09:00Z", "2025-03-19T09:00Z"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expand(c.rule, c.start, *c.zone, c.from, c.to).instants, c.expected) << c.rule;
}

TEST(ICSExpansion, ReportsLocalDayNumbersAndStopsAtItsLimits) {
    // The day number is the local day, which in Auckland is a day ahead of UTC.
    const auto auckland = Calendar::inTimeZone("Pacific/Auckland");
    const auto e = expand("FREQ=DAILY;COUNT=1", local(2025, 3, 10, 8), auckland, "2025-01-01T00:00Z", "2025-12-31T00:00Z");
    EXPECT_EQ(e.instants, std::vector<std::string>{"2025-03-09T19:00Z"});
    EXPECT_EQ(e.days, std::vector<std::int64_t>{ICSCalendar::daysFromCivil(2025, 3, 10)});

    // At most 2000 occurrences are reported, the first ones of the window.
    const auto many = expand("FREQ=DAILY", local(2000, 1, 1, 9, 0, true), utcZone(), "2020-01-01T00:00Z",
                             "2030-01-01T00:00Z");
    ASSERT_EQ(many.instants.size(), 2000u);
    EXPECT_EQ(many.instants.front(), "2020-01-01T09:00Z");
    EXPECT_EQ(many.instants.back(), utcText(utc("2020-01-01T09:00Z") + 1999LL * 86400));

    // An old series costs no more than a new one: periods before the window are skipped.
    EXPECT_EQ(expand("FREQ=DAILY", local(1900, 1, 1, 9, 0, true), utcZone(), "2399-12-30T00:00Z", "2400-01-02T00:00Z")
                  .instants,
              (std::vector<std::string>{"2399-12-30T09:00Z", "2399-12-31T09:00Z", "2400-01-01T09:00Z"}));

    // A rule that never matches walks at most maxPeriods periods and ends.
    EXPECT_TRUE(expand("FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30", local(2025, 1, 1, 9, 0, true), utcZone(),
                       "2025-01-01T00:00Z", "3000-01-01T00:00Z")
                    .instants.empty());
}

// Past 2262-04-11, where system_clock's nanoseconds end, occurrences are
// still placed in their zone and bounded by a zoned end.
TEST(ICSExpansion, ReachesTheCenturiesPastSystemClock) {
    struct Case {
        const char* rule;
        LocalDT start;
        const Calendar* zone;
        const char* from;
        const char* to;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // A weekly series of 2025 read in 2300 (1 January 2300 is a Monday).
        {"FREQ=WEEKLY;BYDAY=MO", local(2025, 3, 10, 9), &paris(), "2299-12-31T00:00Z", "2300-01-16T00:00Z",
         {"2300-01-01T08:00Z", "2300-01-08T08:00Z", "2300-01-15T08:00Z"}},
        // Across the last day a time point holds.
        {"FREQ=DAILY", local(2262, 1, 1, 9), &newYork(), "2262-04-10T00:00Z", "2262-04-13T00:00Z",
         {"2262-04-10T13:00Z", "2262-04-11T13:00Z", "2262-04-12T13:00Z"}},
        // The last Friday of each month of 2400, before and after summer time starts.
        {"FREQ=MONTHLY;BYDAY=-1FR", local(2400, 1, 28, 10), &paris(), "2400-01-01T00:00Z", "2400-05-01T00:00Z",
         {"2400-01-28T09:00Z", "2400-02-25T09:00Z", "2400-03-31T08:00Z", "2400-04-28T08:00Z"}},
        // 29 February exists in 2400 and 2404 only.
        {"FREQ=YEARLY", local(2396, 2, 29, 9), &paris(), "2399-01-01T00:00Z", "2405-01-01T00:00Z",
         {"2400-02-29T08:00Z", "2404-02-29T08:00Z"}},
        // An end written in the series' zone, in 2300, ends it.
        {"FREQ=DAILY;UNTIL=23000103T090000", local(2299, 12, 30, 9), &paris(), "2299-12-01T00:00Z",
         "2300-12-01T00:00Z",
         {"2299-12-30T08:00Z", "2299-12-31T08:00Z", "2300-01-01T08:00Z", "2300-01-02T08:00Z", "2300-01-03T08:00Z"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expand(c.rule, c.start, *c.zone, c.from, c.to).instants, c.expected) << c.rule;
}

TEST(ICSExpansion, TheWindowIsClampedToAHundredBillionSeconds) {
    using Instant = ICSCalendar::Instant;
    using std::chrono::days;
    const Engine widest(Instant::min(), Instant::max(), {});
    EXPECT_EQ(widest.from.time_since_epoch(), -Engine::windowLimit);
    EXPECT_EQ(widest.to.time_since_epoch(), Engine::windowLimit);

    // 1e11 s is 5138-11-16T09:46:40Z: series placed at that time of day
    // reach the bound itself and nothing past it.
    const Engine top(Instant(Engine::windowLimit - days{2}), Instant::max(), {});
    auto instants = [&](std::string_view ruleText, const LocalDT& start, const Calendar& zone) {
        std::vector<std::int64_t> out;
        top.expand(*Engine::parseRule(ruleText), start, zone,
                   [&](std::int64_t, Instant instant) { out.push_back(instant.time_since_epoch().count()); });
        return out;
    };
    const std::int64_t limit = Engine::windowLimit.count();
    EXPECT_EQ(instants("FREQ=DAILY", LocalDT{2400, 1, 1, 9, 46, 40, true, false}, utcZone()),
              (std::vector<std::int64_t>{limit - 2 * 86400, limit - 86400, limit}));
    // In Paris, winter time: 10:46:40 local.
    EXPECT_EQ(instants("FREQ=YEARLY", LocalDT{2400, 11, 16, 10, 46, 40, false, false}, paris()),
              std::vector<std::int64_t>{limit});
    EXPECT_TRUE(instants("FREQ=DAILY", LocalDT{2400, 1, 1, 9, 46, 41, true, false}, utcZone()).size() == 2u);
}

// libical's own expansion of the same rules, as a second opinion where both
// read a rule the same way (the start matches the rule, no skipped local time).
namespace {

std::vector<std::string> libicalExpansion(const char* ruleText, const char* startText, const char* zoneId,
                                          std::string_view from, std::string_view to) {
    icaltimezone* zone = zoneId != nullptr ? icaltimezone_get_builtin_timezone(zoneId) : icaltimezone_get_utc_timezone();
    EXPECT_NE(zone, nullptr) << zoneId;
    const icalrecurrencetype rule = icalrecurrencetype_from_string(ruleText);
    icaltimetype start = icaltime_from_string(startText);
    start = icaltime_set_timezone(&start, zone);
    icalrecur_iterator* it = icalrecur_iterator_new(rule, start);
    EXPECT_NE(it, nullptr) << ruleText;
    std::vector<std::string> out;
    if (it == nullptr) return out;
    for (int guard = 0; guard < 5000; ++guard) {
        const icaltimetype next = icalrecur_iterator_next(it);
        if (icaltime_is_null_time(next)) break;
        const auto seconds = static_cast<std::int64_t>(icaltime_as_timet_with_zone(next, zone));
        if (seconds > utc(to)) break;
        if (seconds >= utc(from)) out.push_back(utcText(seconds));
    }
    icalrecur_iterator_free(it);
    return out;
}

}  // namespace

TEST(ICSExpansion, AgreesWithLibical) {
    struct Case {
        const char* rule;
        const char* start;  // local date-time of the start
        const char* zone;   // null: UTC
        const char* from;
        const char* to;
    };
    const Case cases[] = {
        {"FREQ=WEEKLY;BYDAY=MO,WE;COUNT=10", "20250310T090000", "Europe/Paris", "2025-01-01T00:00Z", "2026-01-01T00:00Z"},
        {"FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH", "20250311T170000", "America/New_York", "2025-01-01T00:00Z",
         "2026-01-01T00:00Z"},
        {"FREQ=DAILY;INTERVAL=3;UNTIL=20251201T000000Z", "20250901T083000", "Europe/Paris", "2025-01-01T00:00Z",
         "2026-01-01T00:00Z"},
        {"FREQ=MONTHLY;BYDAY=-1FR", "20250131T100000", "Europe/Paris", "2025-01-01T00:00Z", "2027-01-01T00:00Z"},
        {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", "20250131T160000", "America/New_York", "2025-01-01T00:00Z",
         "2026-01-01T00:00Z"},
        {"FREQ=MONTHLY;BYDAY=2TU", "20250311T140000", "Europe/Paris", "2025-01-01T00:00Z", "2027-01-01T00:00Z"},
        {"FREQ=MONTHLY;BYMONTHDAY=1,15,-1", "20250101T120000", nullptr, "2025-01-01T00:00Z", "2026-01-01T00:00Z"},
        {"FREQ=MONTHLY;INTERVAL=2;COUNT=8", "20250115T093000", "America/New_York", "2025-01-01T00:00Z",
         "2028-01-01T00:00Z"},
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", "20250330T100000", "Europe/Paris", "2025-01-01T00:00Z",
         "2035-01-01T00:00Z"},
        {"FREQ=YEARLY;BYMONTH=11;BYDAY=4TH", "20251127T120000", "America/New_York", "2025-01-01T00:00Z",
         "2035-01-01T00:00Z"},
        {"FREQ=YEARLY;BYMONTH=1,7;BYMONTHDAY=10", "20250110T080000", nullptr, "2025-01-01T00:00Z", "2030-01-01T00:00Z"},
        {"FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU", "19970805T090000", nullptr, "1997-01-01T00:00Z",
         "1998-01-01T00:00Z"},
    };
    for (const Case& c : cases) {
        const auto start = ICSCalendar::parseDT(c.start);
        ASSERT_TRUE(start.has_value());
        const Calendar zone = c.zone != nullptr ? Calendar::inTimeZone(c.zone) : Calendar::utc();
        const auto ours = expand(c.rule, *start, zone, c.from, c.to).instants;
        EXPECT_FALSE(ours.empty()) << c.rule;
        EXPECT_EQ(ours, libicalExpansion(c.rule, c.start, c.zone, c.from, c.to)) << c.rule << " from " << c.start;
    }
}

}  // namespace iCSRecurrenceTests
