/*
 * Checks date arithmetic and formatting in named time zones. Expectations are mostly written as
 * UTC instants and compared with what a calendar makes of local dates and times, so an error in an
 * offset or a daylight saving rule appears as a shift in hours. The cases concentrate on the
 * awkward places: clock changes, month ends, leap years and dates beyond the range of a time
 * point. Operations that can fail return an empty optional, while an unknown zone name throws from
 * one factory and gives an empty optional from another.
 */
#include "platform/Foundation/Calendar.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>

#include "platform/tests/support/TempDir.hpp"

namespace calendarTests {

using namespace std::chrono;
using orvanta::platform::Calendar;

namespace {

system_clock::time_point utc(year_month_day ymd, int hour, int minute = 0) {
    return sys_days{ymd} + hours{hour} + minutes{minute};
}

// 2027-01-05 at the given UTC hour.
system_clock::time_point january2027(int day, int hour) { return utc(year{2027} / January / day, hour); }

}  // namespace

TEST(Calendar, TimeZones) {
    EXPECT_THROW(Calendar::inTimeZone("Nowhere/Atlantis"), std::invalid_argument);
    // 03:00 UTC is 22:00 the evening before in New York (UTC-5); in Tokyo (UTC+9), 20:00 UTC is
    // already 05:00 the next day.
    EXPECT_EQ(Calendar::inTimeZone("America/New_York").day(january2027(5, 3)), year{2027} / January / 4);
    EXPECT_EQ(Calendar::inTimeZone("Asia/Tokyo").day(january2027(5, 20)), year{2027} / January / 6);
    {
        // The variable has to be in place before current() is called, because the calendar's zone
        // is taken from it.
        orvanta::testing::ScopedEnv tz("TZ", "Asia/Tokyo");
        EXPECT_EQ(Calendar::current().day(january2027(5, 20)), year{2027} / January / 6);
    }
}

TEST(Calendar, DayFieldsFollowTheZone) {
    const auto paris = Calendar::inTimeZone("Europe/Paris");
    // 23:30 UTC on Tuesday 4 March 2025 is already Wednesday in Paris.
    const auto lateTuesday = utc(year{2025} / March / 4, 23, 30);
    // Weekdays count from Sunday as 1, so Wednesday is 4 and Tuesday 3.
    EXPECT_EQ(paris.weekday(lateTuesday), 4);
    EXPECT_EQ(Calendar::inTimeZone("UTC").weekday(lateTuesday), 3);
    EXPECT_EQ(paris.daysInMonth(utc(year{2024} / February / 10, 12)), 29);
    EXPECT_EQ(paris.daysInMonth(utc(year{2025} / February / 10, 12)), 28);
    EXPECT_EQ(paris.daysInMonth(utc(year{2025} / April / 30, 23)), 31);  // already 1 May in Paris
}

TEST(Calendar, BuildsAndMovesDaysInLocalTime) {
    const auto paris = Calendar::inTimeZone("Europe/Paris");
    // Midnight in Paris in winter (UTC+1) is 23:00 UTC of the day before.
    EXPECT_EQ(paris.date(2025, 3, 5), utc(year{2025} / March / 4, 23));
    EXPECT_EQ(paris.date(2025, 2, 29), paris.date(2025, 3, 1));  // rolls over in a common year
    EXPECT_EQ(paris.date(2024, 2, 29), utc(year{2024} / February / 28, 23));

    // Across the spring change a day is 23 hours long and midnight stays midnight.
    const auto saturday = *paris.date(2025, 3, 29);
    // Saturday's midnight is 23:00 UTC on the 28th; two calendar days on is Monday's midnight in
    // summer time, 22:00 UTC on the 30th. That is 47 hours later, so adding 2 * 24 hours would
    // miss it by one.
    EXPECT_EQ(paris.addingDays(saturday, 2), utc(year{2025} / March / 30, 22));
    EXPECT_EQ(paris.addingDays(saturday, -1), utc(year{2025} / March / 27, 23));

    // Month arithmetic keeps the day where it can, else takes the month's last day.
    EXPECT_EQ(paris.addingMonths(*paris.date(2025, 1, 31), 1), paris.date(2025, 2, 28));
    EXPECT_EQ(paris.addingMonths(*paris.date(2025, 3, 5), 2), paris.date(2025, 5, 5));
    // Going back three months from March crosses into the previous year.
    EXPECT_EQ(paris.addingMonths(*paris.date(2025, 3, 5), -3), paris.date(2024, 12, 5));
}

TEST(Calendar, WallTimesThatDaylightSavingSkipsOrRepeats) {
    const auto paris = Calendar::inTimeZone("Europe/Paris");
    // 02:30 does not exist on 30 March 2025: the next existing time is 03:00 CEST.
    EXPECT_EQ(paris.settingTime(utc(year{2025} / March / 30, 12), 2, 30, 0), utc(year{2025} / March / 30, 1));
    // 02:30 happens twice on 26 October 2025: the first is still CEST.
    EXPECT_EQ(paris.settingTime(utc(year{2025} / October / 26, 12), 2, 30, 0), utc(year{2025} / October / 26, 0, 30));
    // By 09:00 the clocks are back on winter time, so the offset is one hour, not the two that
    // held at midnight.
    EXPECT_EQ(paris.settingTime(utc(year{2025} / October / 26, 12), 9, 0, 0), utc(year{2025} / October / 26, 8));

    // In Santiago the clocks went from midnight to 01:00 on 8 September 2024:
    // that day starts at 01:00 local (UTC-3).
    const auto santiago = Calendar::inTimeZone("America/Santiago");
    const auto startOfChangeDay = utc(year{2024} / September / 8, 4);
    // The day's start is its first existing moment, 01:00 local or 04:00 UTC; looking up 00:00
    // blindly would land on no valid time or on the day before.
    EXPECT_EQ(santiago.startOfDay(utc(year{2024} / September / 8, 18)), startOfChangeDay);
    EXPECT_EQ(santiago.date(2024, 9, 8), startOfChangeDay);
    EXPECT_EQ(santiago.day(startOfChangeDay), year{2024} / September / 8);
}

TEST(Calendar, ResultsBeyondATimePointAreNothing) {
    const auto utcCalendar = Calendar::inTimeZone("UTC");
    const auto now = utc(year{2025} / March / 5, 12);
    // A system_clock time point counts 64-bit nanoseconds here and ends in the year 2262, so this
    // sum has to be refused, not wrapped.
    EXPECT_FALSE(utcCalendar.addingDays(now, 200'000));  // about 548 years on
    // The count is close to the 64-bit maximum, so the range must be checked before days are
    // turned into smaller units.
    EXPECT_FALSE(utcCalendar.addingDays(now, 9'000'000'000'000'000'000));
    // About 583 years back falls before 1677, the lower end of the range.
    EXPECT_FALSE(utcCalendar.addingMonths(now, -7'000));
    EXPECT_FALSE(utcCalendar.date(9999, 1, 1));
    EXPECT_TRUE(utcCalendar.addingDays(now, 36'500));
}

TEST(Calendar, FormatsWithTheLocalesNames) {
    const auto paris = Calendar::inTimeZone("Europe/Paris");
    // 08:05 UTC is 09:05 in Paris in March, and in July the offset is two hours. French
    // abbreviates juillet but leaves mars whole.
    EXPECT_EQ(paris.format(utc(year{2025} / March / 4, 8, 5), "d MMM HH:mm", "fr_FR"), "4 mars 09:05");
    EXPECT_EQ(paris.format(utc(year{2025} / July / 14, 21, 0), "d MMM HH:mm", "fr_FR"), "14 juil. 23:00");
    EXPECT_EQ(Calendar::inTimeZone("UTC").format(utc(year{2025} / February / 1, 0), "d MMMM", "fr_FR"),
              "1 f\u00E9vrier");
}

TEST(Calendar, ZonesByIdentifierAbbreviationAndOffset) {
    EXPECT_EQ(Calendar::withIdentifier("Europe/Paris")->timeZoneId(), "Europe/Paris");
    EXPECT_FALSE(Calendar::withIdentifier("Nowhere/Atlantis").has_value());
    EXPECT_FALSE(Calendar::withIdentifier("GMT+05:00").has_value());  // a made-up form, not a zone of the database
    EXPECT_FALSE(Calendar::withIdentifier("").has_value());
    // An abbreviation leads to a full zone with its daylight saving rules, not to a fixed offset.
    EXPECT_EQ(Calendar::withAbbreviation("PDT")->timeZoneId(), "America/Los_Angeles");
    EXPECT_FALSE(Calendar::withAbbreviation("XYZ").has_value());

    const auto noon = [](const Calendar& zone) { return zone.localTime(2025, 7, 1, 12, 0, 0); };
    // 5 * 3600 + 1800 seconds is UTC+5:30, so local noon is 06:30 UTC. Positive offsets lie east
    // of Greenwich.
    EXPECT_EQ(noon(Calendar::fixedOffset(5 * 3600 + 1800)), utc(year{2025} / July / 1, 6, 30));
    EXPECT_EQ(noon(Calendar::fixedOffset(-3 * 3600)), utc(year{2025} / July / 1, 15));
    EXPECT_EQ(noon(Calendar::utc()), utc(year{2025} / July / 1, 12));
    EXPECT_EQ(Calendar::fixedOffset(3600).day(utc(year{2025} / July / 1, 23, 30)), year{2025} / July / 2);
}

TEST(Calendar, LocalTimesAcrossDaylightSavingChanges) {
    const auto newYork = Calendar::inTimeZone("America/New_York");
    struct Case {
        int month, day, hour, minute;
        std::optional<system_clock::time_point> expected;
    };
    // Impossible fields give no value: 29 February 2025, month 13 and hour 24 are refused, unlike
    // date(), which rolls 29 February over to 1 March. The skipped 02:30 is also resolved
    // differently from settingTime: with the offset of -5 it becomes 07:30 UTC, not the first
    // moment after the gap.
    const Case cases[] = {
        {3, 8, 9, 0, utc(year{2025} / March / 8, 14)},       // EST
        {3, 9, 9, 0, utc(year{2025} / March / 9, 13)},       // EDT
        {3, 9, 2, 30, utc(year{2025} / March / 9, 7, 30)},   // skipped: read with the offset before, so 03:30 EDT
        {11, 2, 1, 30, utc(year{2025} / November / 2, 5, 30)},  // repeated: the first, in EDT
        {2, 29, 9, 0, std::nullopt},
        {13, 1, 9, 0, std::nullopt},
        {3, 9, 24, 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(newYork.localTime(2025, c.month, c.day, c.hour, c.minute, 0), c.expected)
            << c.month << "/" << c.day << " " << c.hour << ":" << c.minute;
    EXPECT_FALSE(newYork.localTime(2300, 1, 1, 0, 0, 0).has_value());  // beyond what a time point holds
    // In whole seconds the same reading holds past 2262, daylight saving included.
    EXPECT_EQ(newYork.localSeconds(2300, 1, 1, 0, 0, 0), sys_days{year{2300} / January / 1} + hours{5});
    // Noon in July is 16:00 UTC at summer time's UTC-4, so the yearly rule must be carried on to
    // years far ahead.
    EXPECT_EQ(newYork.localSeconds(2400, 7, 1, 12, 0, 0), sys_days{year{2400} / July / 1} + hours{16});
    EXPECT_EQ(newYork.localSeconds(2025, 3, 9, 2, 30, 0), sys_days{year{2025} / March / 9} + hours{7} + minutes{30});
    // The year 2300 is divisible by 100 but not by 400, so it has no 29 February.
    EXPECT_FALSE(newYork.localSeconds(2300, 2, 29, 9, 0, 0).has_value());

    // The way back from the skipped time reads 03:30, so such a reading does not survive a round
    // trip.
    EXPECT_EQ(newYork.dateTime(utc(year{2025} / March / 9, 7, 30)), (Calendar::DateTime{2025, 3, 9, 3, 30, 0}));
    EXPECT_EQ(newYork.dateTime(utc(year{2025} / January / 1, 4, 59) + seconds{58}),
              (Calendar::DateTime{2024, 12, 31, 23, 59, 58}));
}

TEST(Calendar, FormatsInTheLocalesOwnStyles) {
    const auto paris = Calendar::inTimeZone("Europe/Paris");
    const auto date = utc(year{2025} / March / 4, 23, 30);  // 5 March 00:30 in Paris
    // A style of none leaves out that half, so the same instant can give a date alone or a time
    // alone.
    EXPECT_EQ(paris.formatStyled(date, Calendar::Style::medium, Calendar::Style::none, "fr_FR"), "5 mars 2025");
    EXPECT_EQ(paris.formatStyled(date, Calendar::Style::none, Calendar::Style::compact, "fr_FR"), "00:30");
    EXPECT_EQ(paris.formatStyled(date, Calendar::Style::full, Calendar::Style::none, "fr_FR"), "mercredi 5 mars 2025");
}

}  // namespace calendarTests
