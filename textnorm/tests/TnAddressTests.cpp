/*
 * Checks that written US street addresses are read aloud: house number, direction, street, suffix,
 * then city, state and ZIP. The house-number reader is tested alone first, and the rest goes
 * through `address::parse`, which accepts or declines the whole text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Cases.hpp"
#include "tn/en/address.hpp"

namespace tnAddressTests {

namespace address = textnorm::tn::en::address;

using textnorm::testing::Case;
using textnorm::testing::expectCases;

// Numbers are read in pairs, so 1905 is 19 and 05, and a zero in the tens is said as "zero". 2005
// is read as a plain number instead.
TEST(TnAddress, HouseNumbersSayZeroForOh) {
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0, "zero"}, {105, "one zero five"}, {123, "one twenty three"},
        {1905, "nineteen zero five"}, {2005, "two thousand five"}, {1600, "sixteen hundred"},
    };
    for (const auto& [n, words] : cases) EXPECT_EQ(address::read_house_number(n), words) << n;
}

// The suffix matches in either case, but a direction must be in capitals: "n" is left as written.
// Leading zeros vanish because the number is read by value, so 007 is "seven".
TEST(TnAddress, StreetAddresses) {
    expectCases(address::parse, {
        {"123 Main St", "one twenty three Main Street"},
        {"123 N Main St", "one twenty three North Main Street"},
        {"123 n Main St", "one twenty three n Main Street"},
        {"123 Main ST", "one twenty three Main Street"},
        {"10 5th Ave", "ten fifth Avenue"},
        {"350 W 42nd St", "three fifty West forty second Street"},
        {"1905 Oak Ln", "nineteen zero five Oak Lane"},
        {"0 Elm Way", "zero Elm Way"},
        {"007 Bond St", "seven Bond Street"},
        {"123 St", "one twenty three Street"},
        {"42 NE Martin Luther King Jr Blvd", "forty two Northeast Martin Luther King Jr Boulevard"},
    });
}

// Spacing after commas is made regular. A five-digit ZIP is read digit by digit, while the longer
// form with a hyphen is copied as it stands.
TEST(TnAddress, CityStateAndZip) {
    expectCases(address::parse, {
        {"123 Main St, Springfield, IL 62704",
         "one twenty three Main Street, Springfield, Illinois six two seven zero four"},
        {"123 Main St,Springfield,IL 62704",
         "one twenty three Main Street, Springfield, Illinois six two seven zero four"},
        {"2000 Pennsylvania Ave, Washington, DC 20500",
         "two thousand Pennsylvania Avenue, Washington, DC two zero five zero zero"},
        {"1600 Amphitheatre Pkwy, Mountain View, CA 94043-1351",
         "sixteen hundred Amphitheatre Parkway, Mountain View, California 94043-1351"},
        {"5 Harbor Dr, NY", "five Harbor Drive, New York"},
    });
}

// The abbreviated suffix must be the last word before the first comma or the end, so "Street",
// "St." and "St NW" all fail. A comma needs text after it. 4294967296 is 2^32, one more than a
// 32-bit house number can hold.
TEST(TnAddress, Declines) {
    expectCases(address::parse, {
        {"123 Main Street", std::nullopt},
        {"123 Main", std::nullopt},
        {"123 Main St.", std::nullopt},
        {"123 Main St,", std::nullopt},
        {"Main St", std::nullopt},
        {"12a Main St", std::nullopt},
        {"4294967296 Main St", std::nullopt},
        {"123 Main St NW", std::nullopt},
        {"123 Main St Springfield", std::nullopt},
        {"123 Main, St", std::nullopt},
        {"123", std::nullopt},
        {"", std::nullopt},
    });
}

}  // namespace tnAddressTests
