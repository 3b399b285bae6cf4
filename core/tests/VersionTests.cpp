/*
 * Checks that the build version string contains exactly two dots, as 1.2.3 does.
 */
#include <gtest/gtest.h>

#include "core/Version.hpp"

namespace versionTests {

TEST(Version, IsDottedTriple) {
    auto v = orvanta::buildVersion();
    EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2) << v;
}

}  // namespace versionTests
