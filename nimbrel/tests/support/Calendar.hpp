#pragma once

// The Gregorian calendar the date sweeps of the reading tests walk.

#include <array>

namespace nimbrel::testing::calendar {

// Days in each month of a leap year: a sweep over them meets every date once.
inline constexpr std::array<unsigned, 12> leapYearMonthLengths{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The weekday of a Gregorian date, 0 for Saturday (Zeller's congruence).
inline unsigned weekdayFromSaturday(unsigned day, unsigned month, unsigned year) {
    if (month < 3) {
        month += 12;
        --year;
    }
    return (day + 13 * (month + 1) / 5 + year % 100 + year % 100 / 4 + year / 400 + 5 * (year / 100)) % 7;
}

}  // namespace nimbrel::testing::calendar
