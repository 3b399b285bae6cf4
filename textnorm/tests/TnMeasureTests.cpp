/*
 * Checks how quantities with a unit are read in English, including scales, dimensions and rates.
 * Each test passes a table of texts to the same measure parser and compares the spoken form, or
 * std::nullopt where the text is declined. Much of the value lies in pairs that differ by a space,
 * a hyphen or one digit, because these decide whether a text counts as a quantity at all.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Cases.hpp"
#include "tn/en/measure.hpp"

namespace tnMeasureTests {

namespace en = textnorm::tn::en;

using textnorm::testing::Case;
using textnorm::testing::expectCases;

// The singular goes with 1 and -1, while zero takes the plural. Some units have no plural form,
// such as hertz, kelvin and percent, and in a rate the unit after "per" stays singular.
TEST(TnMeasure, NumberAndUnit) {
    expectCases(en::measure::parse, {
        {"5 km", "five kilometers"},
        {"5km", "five kilometers"},
        {"1 kg", "one kilogram"},
        {"105 kg", "one hundred and five kilograms"},
        {"1,000 km", "one thousand kilometers"},
        {"0 km", "zero kilometers"},
        {"-1 \u00B0C", "minus one degree Celsius"},
        {"-1 kg", "minus one kilogram"},
        {"5 C", "five degrees Celsius"},
        {"3 \u00B0K", "three kelvin"},
        {"72\u00B0F", "seventy two degrees Fahrenheit"},
        {"20%", "twenty percent"},
        {"20 %", "twenty percent"},
        {"1 Hz", "one hertz"},
        {"2 psi", "two p s i"},
        {"3 L", "three liters"},
        {"512 MB", "five hundred and twelve megabytes"},
        {"1 mph", "one mile per hour"},
        {"60 km/h", "sixty kilometers per hour"},
        {"9 m/s", "nine meters per second"},
        {"2 m\u00B3", "two cubic meters"},
    });
}

// "h" and "s" are units themselves, as other tables here show, so "hrs" and "sec" must be matched
// whole and not stop at a shorter unit.
TEST(TnMeasure, LongestUnitWins) {
    expectCases(en::measure::parse, {
        {"5 sq ft", "five square feet"},
        {"2 hrs", "two hours"},
        {"1 hr", "one hour"},
        {"10 lbs", "ten pounds"},
        {"30 sec", "thirty seconds"},
        {"100 kbps", "one hundred kilobits per second"},
    });
}

// A decimal takes the plural even when its value is one: "1.0 km" gives "one point zero
// kilometers". A missing whole part is spoken as zero, and scale words match in any case.
TEST(TnMeasure, DecimalsAndScales) {
    expectCases(en::measure::parse, {
        {"2.5 kg", "two point five kilograms"},
        {"2.5 km", "two point five kilometers"},
        {"1.0 km", "one point zero kilometers"},
        {".5 kg", "zero point five kilograms"},
        {"-0.5 \u00B0C", "minus zero point five degrees Celsius"},
        {"1,500.25 m", "one thousand five hundred point two five meters"},
        {"5 million km", "five million kilometers"},
        {"3 Thousand t", "three thousand tons"},
    });
}

// The hyphenated form keeps the unit singular. Dimensions are joined by "by" and written without
// spaces around the x; the spaced form is among the declined texts below.
TEST(TnMeasure, JoinedUnitsDimensionsAndRates) {
    expectCases(en::measure::parse, {
        {"2.5-inch", "two point five inch"},
        {"1.5x", "one point five x"},
        {"1.5X", "one point five x"},
        {"10x20 m2", "ten by twenty square meters"},
        {"3X4 km\u00B3", "three by four cubic kilometers"},
        {"4x6 ft2", "four by six square feet"},
        {"100 kg/m", "one hundred kilograms per meter"},
        {"5/km", "five per kilometer"},
        {"1,200/h", "one thousand two hundred per hour"},
    });
}

// A round decade before a bare "s" is ambiguous, so "1990 s" is declined while "1995 s" and "1990
// sec" are read. Without the space, "1995s" is declined too.
TEST(TnMeasure, SecondsAreNotDecades) {
    expectCases(en::measure::parse, {
        {"1990 s", std::nullopt},
        {"1995 s", "one thousand nine hundred and ninety five seconds"},
        {"1990s", std::nullopt},
        {"1995s", std::nullopt},
        {"1990 sec", "one thousand nine hundred and ninety seconds"},
    });
}

// "5m" and "5C" are declined although "5 C" and "5km" are read, so the space matters for some
// units. The last two rows hold whole parts too large for a 64-bit integer, which must be declined
// and not wrap around.
TEST(TnMeasure, Declines) {
    expectCases(en::measure::parse, {
        {"5m", std::nullopt},
        {"5C", std::nullopt},
        {"5-inch", std::nullopt},
        {"1.5 million km", std::nullopt},
        {"10 x 20 m2", std::nullopt},
        {"5-10 kg", std::nullopt},
        {"1.2.3 km", std::nullopt},
        {"km", std::nullopt},
        {"5 furlongs", std::nullopt},
        {"5/furlong", std::nullopt},
        {"abc/km", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999999999 km", std::nullopt},
        {"99999999999999999999.5 km", std::nullopt},
    });
}

TEST(TnMeasure, APointWithoutDigitsAfterItIsNotAQuantity) {
    // Read literally these would speak "five point  kilometers".
    expectCases(en::measure::parse, {
        {"5. km", std::nullopt},
        {". km", std::nullopt},
    });
}

}  // namespace tnMeasureTests
