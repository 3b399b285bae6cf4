/*
 * Checks that identifiers are generated, printed, parsed and compared consistently. Random ones
 * must carry the version and variant bits and not repeat, and printed text must parse back to the
 * same value. Malformed text must give no value at all.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/Foundation/Uuid.hpp"

namespace uuidTests {

using orvanta::platform::Uuid;

TEST(Uuid, RandomIsVersion4WithVariantAndUnique) {
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        Uuid id = Uuid::random();
        EXPECT_EQ(id.version(), 4);
        // The top two bits of byte 8 must be 10, so that byte lies between 0x80 and 0xBF.
        EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);
        // insert() reports false for a value already present, so one repeat among the 1000 fails
        // the test.
        EXPECT_TRUE(seen.insert(id).second);
    }
}

TEST(Uuid, PrintsCanonicalUpperCaseAndRoundTrips) {
    auto id = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->toString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(id->toLowerString(), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    // Parsing has to accept both cases: the input was lower case and this text is upper case.
    EXPECT_EQ(Uuid::parse(id->toString()), id);
    Uuid fresh = Uuid::random();
    EXPECT_EQ(Uuid::parse(fresh.toString()), fresh);
}

TEST(Uuid, RefusesMalformedText) {
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                            "E621E1F8_C36C-495A-93FC-0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5}"}) {
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    }
}

TEST(Uuid, NilOrderingAndHash) {
    Uuid nil;
    EXPECT_TRUE(nil.isNil());
    EXPECT_EQ(nil.toString(), "00000000-0000-0000-0000-000000000000");
    auto a = *Uuid::parse("00000000-0000-0000-0000-000000000001");
    auto b = *Uuid::parse("00000000-0000-0000-0000-000000000002");
    EXPECT_LT(nil, a);
    EXPECT_LT(a, b);
    // Hashes may collide in general; this only requires these two neighbouring values to differ.
    EXPECT_NE(std::hash<Uuid>{}(a), std::hash<Uuid>{}(b));
}

}  // namespace uuidTests
