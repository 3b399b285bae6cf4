/*
 * Checks that a spoken number with a unit becomes digits, a space and the unit's symbol. `parse`
 * is tested on whole phrases, and its helpers on the unit lookup and on splitting a phrase into
 * number and symbol.
 */
#include "itn/en/measure.hpp"

#include <gtest/gtest.h>

#include "tests/Cases.hpp"

namespace textnorm::itn::en::measure::measureTests {
namespace {

using textnorm::testing::expectCases;

// Both halves must be understood: a number alone, a unit alone or an unknown number word gives no
// result. A scale word stays a word, so "one point five million meters" is "1.5 million m".
TEST(SpokenMeasure, Examples) {
    expectCases(parse, {
        {"five kilometers per hour", "5 km/h"},
        {"sixty miles per hour", "60 mph"},
        {"five hundred gigabits per second", "500 gbps"},
        {"three square feet", "3 sq ft"},
        {"two square kilometers", "2 km²"},
        {"ten square miles", "10 sq mi"},
        {"ten cubic meters", "10 m³"},
        {"five per square meter", "5 /m²"},
        {"five per cubic meter", "5 /m³"},
        {"five kilograms per square meter", std::nullopt},
        {"two point five kilograms", "2.5 kg"},
        {"minus five degrees celsius", "-5 °C"},
        {"twenty degrees celsius", "20 °C"},
        {"fifty percent", "50 %"},
        {"twenty kilo watt hours", "20 kWh"},
        {"twenty watt hours", "20 Wh"},
        {"two mega watt hours", "2 MWh"},
        {"five megawatts", "5 mW"},
        {"ten meters per second", "10 m/s"},
        {"three liters per minute", "3 l/min"},
        {"four kilograms force per square centimeter", "4 kgf/cm²"},
        {"FIVE KILOGRAMS", "5 kg"},
        {"seven c c", "7 cc"},
        {"one point five million meters", "1.5 million m"},
        {"kilograms", std::nullopt},
        {"five", std::nullopt},
        {"blah kilograms", std::nullopt},
    });
}

// Singular and plural names both resolve, and a prefix spoken apart, as in "deci meters", is
// joined to its unit.
TEST(SpokenMeasure, UnitSymbols) {
    expectCases(get_unit_symbol, {
        {"kilo watt hour", "kWh"},
        {"lumen", "lm"},
        {" kilometers ", "km"},
        {"litres", "l"},
        {"deci meters", "dm"},
        {"minute", "min"},
        {"parsecs", std::nullopt},
    });
    // The sign travels with the number, not with the unit.
    EXPECT_EQ(parse_number_and_unit("minus two point five meters"), std::make_pair(std::string("-2.5"), std::string("m")));
    EXPECT_EQ(parse_number_and_unit("five"), std::nullopt);
}

}  // namespace
}  // namespace textnorm::itn::en::measure::measureTests
