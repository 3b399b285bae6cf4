/*
 * Pins the reader for clock times, from its small helpers up to complete times with a meridiem and
 * a zone. The helper test fixes the wording of hour and minute and the limits of the number
 * parser. The tables then run the full reader on two-part times, three-part times and hours with
 * only a meridiem, and list the inputs it declines.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Cases.hpp"
#include "tn/en/time.hpp"

namespace tnTimeTests {

namespace time_class = textnorm::tn::en::time;

using textnorm::testing::Case;
using textnorm::testing::expectCases;

// The last argument allows "o'clock", which is used only at minute zero. Minutes below ten get
// "oh".
TEST(TnTime, HourMinuteWords) {
    EXPECT_EQ(time_class::spell_hour_minute(3, 0, true), "three o'clock");
    EXPECT_EQ(time_class::spell_hour_minute(3, 0, false), "three");
    EXPECT_EQ(time_class::spell_hour_minute(3, 5, true), "three oh five");
    EXPECT_EQ(time_class::spell_hour_minute(3, 30, true), "three thirty");
    EXPECT_EQ(time_class::parse_u32(" 42 "), 42u);
    // 4294967296 is 2 to the power 32, one more than an unsigned 32-bit value can hold.
    EXPECT_EQ(time_class::parse_u32("4294967296"), std::nullopt);
    EXPECT_EQ(time_class::parse_u32(""), std::nullopt);
}

// A meridiem replaces "o'clock". It is not checked against the hour, so 15:30 pm is read as it
// stands.
TEST(TnTime, ColonTimes) {
    expectCases(time_class::parse, {
        {"3:00", "three o'clock"},
        {"15:00", "fifteen o'clock"},
        {"0:00", "zero o'clock"},
        {"3:00 PM", "three PM"},
        {"3:05", "three oh five"},
        {"3:5", "three oh five"},
        {"3:5 pm", "three oh five PM"},
        {"3:30 p.m.", "three thirty PM"},
        {"15:30 pm", "fifteen thirty PM"},
        {"23:59", "twenty three fifty nine"},
    });
}

// Three parts are read as a length of time. The unit is singular only for 1, so zero takes the
// plural.
TEST(TnTime, ThreePartTimesNameTheirUnits) {
    expectCases(time_class::parse, {
        {"1:02:03", "one hour two minutes and three seconds"},
        {"0:00:01", "zero hours zero minutes and one second"},
        {"1:01:01", "one hour one minute and one second"},
        {"10:30:15 pm", "ten hours thirty minutes and fifteen seconds PM"},
    });
}

// A point may separate hour and minute when a meridiem follows. Zones lose their points and come
// out in capitals; a zone without a meridiem keeps "o'clock".
TEST(TnTime, MeridiemsAndZones) {
    expectCases(time_class::parse, {
        {"3pm", "three PM"},
        {"3PM", "three PM"},
        {"13pm", "thirteen PM"},
        {"3.30pm", "three thirty PM"},
        {"3.00pm", "three PM"},
        {"9am EST", "nine AM EST"},
        {"12:45 UTC", "twelve forty five UTC"},
        {"3:30est", "three thirty EST"},
        {"11 p.m. g.m.t", "eleven PM GMT"},
        {"9:15 a.m. PST", "nine fifteen AM PST"},
        {"6 A.M", "six AM"},
        {"18:00 c.s.t", "eighteen o'clock CST"},
    });
}

// Hours stop at 23, minutes and seconds at 59. A bare number, meridiem or zone is not a time.
TEST(TnTime, Declines) {
    expectCases(time_class::parse, {
        {"24:00", std::nullopt},
        {"3:60", std::nullopt},
        {"3:30:60", std::nullopt},
        {":30", std::nullopt},
        {"3:", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"3", std::nullopt},
        {"3 o'clock", std::nullopt},
        {"pm", std::nullopt},
        {"est", std::nullopt},
        {"3.75pm", std::nullopt},
        {"3.pm", std::nullopt},
        {"24pm", std::nullopt},
        {"99999999999:00", std::nullopt},
        {"3:30 xyz", std::nullopt},
        {"", std::nullopt},
    });
}

}  // namespace tnTimeTests
