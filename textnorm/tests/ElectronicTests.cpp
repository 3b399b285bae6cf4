/*
 * Feeds spoken email and web addresses to the parser and compares the written form, with
 * std::nullopt marking phrases it must refuse. The third test calls the domain helper directly.
 */
#include "itn/en/electronic.hpp"

#include <gtest/gtest.h>

#include "tests/Cases.hpp"

namespace textnorm::itn::en::electronic::electronicTests {
namespace {

using textnorm::testing::expectCases;

// Spoken digits join the preceding word, so "doe one two" gives "doe12", and "o" counts as zero in
// "-05". A leading "dot" has nothing to attach to and stays a word.
TEST(SpokenElectronic, EmailAddresses) {
    expectCases(parse, {
        {"john dot smith at mail dot example", "john.smith@mail.example"},
        {"j smith at mail dot example", "jsmith@mail.example"},
        {"john underscore doe one two at mail dot example", "john_doe12@mail.example"},
        {"John dash o five at Mail dot Example", "John-05@Mail.Example"},
        {"dot com at mail dot example", "dot com@mail.example"},
        {"john at mail", std::nullopt},
    });
}

// Text after the address is kept, as in "is down". "colon eight oh" becomes the port ":80".
TEST(SpokenElectronic, WebAddresses) {
    expectCases(parse, {
        {"h t t p colon slash slash site dot example", "http://site.example"},
        {"https colon slash slash w w w dot site dot example", "https://www.site.example"},
        {"w w w dot site dot example", "www.site.example"},
        {"w w w dot s i t e dot example", "www.site.example"},
        {"site dot example slash page", "site.example/page"},
        {"site dot example is down", "site.example is down"},
        {"J Smith dot example", "jSmith.example"},
        {"my dash site dot example", "my-site.example"},
        {"site dot example colon eight oh", "site.example:80"},
        {"five dollars", std::nullopt},
        {"dot dot", std::nullopt},
    });
}

// Words without a "dot" between them keep their space.
TEST(SpokenElectronic, DomainParts) {
    EXPECT_EQ(parse_domain_part_with_case("a dot b"), "a.b");
    EXPECT_EQ(parse_domain_part_with_case("the site"), "the site");
    EXPECT_EQ(parse_domain_part_with_case(""), "");
}

}  // namespace
}  // namespace textnorm::itn::en::electronic::electronicTests
