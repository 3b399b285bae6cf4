/*
 * Checks that spoken times become a two-digit clock form with an optional meridiem and zone. The
 * first three tests go through `parse`, and the last calls the formatter alone.
 */
#include "itn/en/time.hpp"

#include <gtest/gtest.h>

#include "tests/Cases.hpp"

namespace textnorm::itn::en::time::timeTests {
namespace {

using textnorm::testing::expectCases;

// Some hour and minute pairs need a meridiem: "ten thirty" is declined but "ten thirty p m" is
// read. An hour of 25 or a minute of 60 is refused.
TEST(SpokenTime, WordForms) {
    expectCases(parse, {
        {"seven thirty p m", "07:30 p.m."},
        {"seven thirty", "07:30"},
        {"ten thirty", std::nullopt},
        {"ten thirty p m", "10:30 p.m."},
        {"ten oh five", "10:05"},
        {"seven forty five", "07:45"},
        {"seven fifty nine", "07:59"},
        {"seven sixty", std::nullopt},
        {"seven", std::nullopt},
        {"seven p m", "07:00 p.m."},
        {"nine p m", "09:00 p.m."},
        {"twenty five p m", std::nullopt},
        {"hello p m", std::nullopt},
    });
}

// "to" counts back from the hour: "ten to six" is hour 6 - 1 and minute 60 - 10, so 05:50. From
// one o'clock the hour goes back to 12, not 0. "seventy to six" would give minute -10. Leading
// words such as "meet at" are kept, but only when a meridiem confirms the time.
TEST(SpokenTime, Phrases) {
    expectCases(parse, {
        {"quarter past three", "03:15"},
        {"half past seven p m", "07:30 p.m."},
        {"five o'clock", "05:00"},
        {"five oclock", "05:00"},
        {"quarter to one", "12:45"},
        {"quarter to twelve", "11:45"},
        {"ten to six", "05:50"},
        {"twenty minutes to one p m", "12:40 p.m."},
        {"meet at ten to seven p m", "meet at 06:50 p.m."},
        {"Meet At ten to seven p m", "Meet At 06:50 p.m."},
        {"meet at ten to seven", std::nullopt},
        // Negative hours or minutes are not times.
        {"quarter to zero", std::nullopt},
        {"seventy to six", std::nullopt},
    });
}

// Meridiems and zones may be spelled out or joined, and capitals in the input carry over. A zone
// works without a meridiem.
TEST(SpokenTime, MeridiemsAndZones) {
    expectCases(parse, {
        {"seven in the morning", "07:00 a.m."},
        {"seven in the afternoon", "07:00 p.m."},
        {"seven in the evening", "07:00 p.m."},
        {"nine a m e s t", "09:00 a.m. est"},
        {"nine a m g m t", "09:00 a.m. gmt"},
        {"nine A M E S T", "09:00 A.M. EST"},
        {"SEVEN A M", "07:00 A.M."},
        {"SEVEN P M", "07:00 P.M."},
        {"seven am", "07:00 a.m."},
        {"seven e s t", "07:00 est"},
        {"seven thirty pst", "07:30 pst"},
    });
}

// Two digits is a minimum width, not a limit, so 123 prints in full. An empty meridiem or zone
// leaves no extra space.
TEST(SpokenTime, Format) {
    EXPECT_EQ(format_time(7, 5, "", ""), "07:05");
    EXPECT_EQ(format_time(7, 30, "p.m.", "est"), "07:30 p.m. est");
    EXPECT_EQ(format_time(123, 0, "", "gmt"), "123:00 gmt");
}

}  // namespace
}  // namespace textnorm::itn::en::time::timeTests
