#include "platform/Foundation/Calendar.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "platform/tests/support/TempDir.hpp"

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
    EXPECT_EQ(Calendar::inTimeZone("America/New_York").day(january2027(5, 3)), year{2027} / January / 4);
    EXPECT_EQ(Calendar::inTimeZone("Asia/Tokyo").day(january2027(5, 20)), year{2027} / January / 6);
    {
        orvanta::testing::ScopedEnv tz("TZ", "Asia/Tokyo");
        EXPECT_EQ(Calendar::current().day(january2027(5, 20)), year{2027} / January / 6);
    }
}

TEST(Calendar, DayFieldsFollowTheZone) {
    const auto paris = Calendar::inTimeZone("Europe/Paris");
    // 23:30 UTC on Tuesday 4 March 2025 is already Wednesday in Paris.
    const auto lateTuesday = utc(year{2025} / March / 4, 23, 30);
    EXPECT_EQ(paris.weekday(lateTuesday), 4);
    EXPECT_EQ(Calendar::inTimeZone("UTC").weekday(lateTuesday), 3);
    EXPECT_EQ(paris.daysInMonth(utc(year{2024} / February / 10, 12)), 29);
    EXPECT_EQ(paris.daysInMonth(utc(year{2025} / February / 10, 12)), 28);
    EXPECT_EQ(paris.daysInMonth(utc(year{2025} / April / 30, 23)), 31);  // already 1 May in Paris
}

TEST(Calendar, BuildsAndMovesDaysInLocalTime) {
    const auto paris = Calendar::inTimeZone("Europe/Paris");
    EXPECT_EQ(paris.date(2025, 3, 5), utc(year{2025} / March / 4, 23));
    EXPECT_EQ(paris.date(2025, 2, 29), paris.date(2025, 3, 1));  // rolls over in a common year
    EXPECT_EQ(paris.date(2024, 2, 29), utc(year{2024} / February / 28, 23));

    // Across the spring change a day is 23 hours long and midnight stays midnight.
    const auto saturday = *paris.date(2025, 3, 29);
    EXPECT_EQ(paris.addingDays(saturday, 2), utc(year{2025} / March / 30, 22));
    EXPECT_EQ(paris.addingDays(saturday, -1), utc(year{2025} / March / 27, 23));

    // Month arithmetic keeps the day where it can, else takes the month's last day.
    EXPECT_EQ(paris.addingMonths(*paris.date(2025, 1, 31), 1), paris.date(2025, 2, 28));
    EXPECT_EQ(paris.addingMonths(*paris.date(2025, 3, 5), 2), paris.date(2025, 5, 5));
    EXPECT_EQ(paris.addingMonths(*paris.date(2025, 3, 5), -3), paris.date(2024, 12, 5));
}

TEST(Calendar, WallTimesThatDaylightSavingSkipsOrRepeats) {
    const auto paris = Calendar::inTimeZone("Europe/Paris");
    // 02:30 does not exist on 30 March 2025: the next existing time is 03:00 CEST.
    EXPECT_EQ(paris.settingTime(utc(year{2025} / March / 30, 12), 2, 30, 0), utc(year{2025} / March / 30, 1));
    // 02:30 happens twice on 26 October 2025: the first is still CEST.
    EXPECT_EQ(paris.settingTime(utc(year{2025} / October / 26, 12), 2, 30, 0), utc(year{2025} / October / 26, 0, 30));
    EXPECT_EQ(paris.settingTime(utc(year{2025} / October / 26, 12), 9, 0, 0), utc(year{2025} / October / 26, 8));

    // In Santiago the clocks went from midnight to 01:00 on 8 September 2024:
    // that day starts at 01:00 local (UTC-3).
    const auto santiago = Calendar::inTimeZone("America/Santiago");
    const auto startOfChangeDay = utc(year{2024} / September / 8, 4);
    EXPECT_EQ(santiago.startOfDay(utc(year{2024} / September / 8, 18)), startOfChangeDay);
    EXPECT_EQ(santiago.date(2024, 9, 8), startOfChangeDay);
    EXPECT_EQ(santiago.day(startOfChangeDay), year{2024} / September / 8);
}

TEST(Calendar, ResultsBeyondATimePointAreNothing) {
    const auto utcCalendar = Calendar::inTimeZone("UTC");
    const auto now = utc(year{2025} / March / 5, 12);
    EXPECT_FALSE(utcCalendar.addingDays(now, 200'000));  // about 548 years on
    EXPECT_FALSE(utcCalendar.addingDays(now, 9'000'000'000'000'000'000));
    EXPECT_FALSE(utcCalendar.addingMonths(now, -7'000));
    EXPECT_FALSE(utcCalendar.date(9999, 1, 1));
    EXPECT_TRUE(utcCalendar.addingDays(now, 36'500));
}

TEST(Calendar, FormatsWithTheLocalesNames) {
    const auto paris = Calendar::inTimeZone("Europe/Paris");
    EXPECT_EQ(paris.format(utc(year{2025} / March / 4, 8, 5), "d MMM HH:mm", "fr_FR"), "4 mars 09:05");
    EXPECT_EQ(paris.format(utc(year{2025} / July / 14, 21, 0), "d MMM HH:mm", "fr_FR"), "14 juil. 23:00");
    EXPECT_EQ(Calendar::inTimeZone("UTC").format(utc(year{2025} / February / 1, 0), "d MMMM", "fr_FR"),
              "1 f\u00E9vrier");
}
