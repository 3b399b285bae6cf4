#include "core/SecurityKit/ConstantTime.hpp"

#include <gtest/gtest.h>

#include <string>

namespace constantTimeTests {

using orvanta::ConstantTime;

TEST(ConstantTime, Equal) {
    EXPECT_FALSE(ConstantTime::equal("abc", "abd"));
    EXPECT_FALSE(ConstantTime::equal("xbc", "abc"));  // a difference in the first byte counts too
    EXPECT_TRUE(ConstantTime::equal("abc", "abc"));
    EXPECT_TRUE(ConstantTime::equal("", ""));
    EXPECT_FALSE(ConstantTime::equal("a", "aa"));
    EXPECT_FALSE(ConstantTime::equal("", "a"));
    EXPECT_TRUE(ConstantTime::equal("jeton-é", "jeton-é"));
    // Bytes beyond a NUL are compared, not cut off.
    EXPECT_FALSE(ConstantTime::equal(std::string("ab\0c", 4), std::string("ab\0d", 4)));
}

}  // namespace constantTimeTests
