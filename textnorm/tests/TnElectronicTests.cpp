/*
 * Pins down how electronic addresses are turned into spoken English, from single words up to whole
 * strings. The first two tests call the helpers for one word, one label and one digit directly;
 * the rest go through parse and compare its optional result with a table, where std::nullopt means
 * the text is declined. The helper flags explain differences in the later tables: the same word
 * can come out in another case or split in two, depending on the kind of address and on whether it
 * is the last label.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Cases.hpp"
#include "tn/en/electronic.hpp"

namespace tnElectronicTests {

namespace electronic = textnorm::tn::en::electronic;

using textnorm::testing::Case;
using textnorm::testing::expectCases;

// Both flags matter, so several words appear more than once. With explicit_address set,
// "earlyaccess" splits into two words, but as the top label it is upper-cased whole. "xyz" as top
// label becomes "XYZ" in an explicit address and stays "xyz" otherwise, while "uk" needs just the
// top flag.
TEST(TnElectronic, CaseWordRules) {
    struct Row {
        std::string word;
        bool explicit_address;
        bool top;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"earlyaccess", true, false, "early access"},
        {"cudadeveloper", true, false, "CUDA developer"},
        {"earlyaccess", false, false, "earlyaccess"},
        {"earlyaccess", true, true, "EARLYACCESS"},
        {"JPG", false, false, "jpeg"},
        {"https", false, false, "HTTPS"},
        {"nvidia", true, false, "NVIDIA"},
        {"nvidia", false, false, "nvidia"},
        {"uk", false, false, "uk"},
        {"uk", false, true, "UK"},
        {"de", true, false, "DE"},
        {"Example", true, false, "example"},
        {"com", true, true, "com"},
        {"xyz", true, true, "XYZ"},
        {"xyz", false, true, "xyz"},
    };
    // The word and both flags go into the failure message, since the word alone does not identify
    // a row.
    for (const Row& r : rows) {
        EXPECT_EQ(electronic::case_word(r.word, r.explicit_address, r.top), r.expected)
            << r.word << " explicit=" << r.explicit_address << " top=" << r.top;
    }
}

TEST(TnElectronic, LabelsWithDigitsAndSymbols) {
    EXPECT_EQ(electronic::render_label("user42", true, false), "user four two");
    EXPECT_EQ(electronic::render_label("en-us", true, false), "en dash US");
    EXPECT_EQ(electronic::render_label("my_file", false, false), "my underscore file");
    EXPECT_EQ(electronic::render_label("a&b+c~d", false, false), "a ampersand b plus c tilde d");
    // A symbol without a spoken name is dropped, yet it still separates its neighbours: "q=1!"
    // gives "q one", with no trailing space.
    EXPECT_EQ(electronic::render_label("q=1!", false, false), "q one");
    EXPECT_EQ(electronic::render_label("", true, true), "");
    EXPECT_EQ(electronic::digit_word('7'), "seven");
    // A character that is not a digit gives an empty string, not an error.
    EXPECT_EQ(electronic::digit_word('x'), "");
}

// Having an @ makes the address explicit, so "example.xyz" ends in "XYZ" here while the same bare
// domain below keeps "xyz".
TEST(TnElectronic, EmailAddresses) {
    expectCases(electronic::parse, {
        {"sales.team@example.com", "sales dot team at example dot com"},
        {"sales.team@example.xyz", "sales dot team at example dot XYZ"},
        {"sales.team@example.co.uk", "sales dot team at example dot co dot UK"},
        {"cuda@example.com", "CUDA at example dot com"},
        {"user42@example.com", "user four two at example dot com"},
        {"first_last@example.com", "first underscore last at example dot com"},
        {"info@earlyaccess.nvidia.com", "info at early access dot NVIDIA dot com"},
    });
}

TEST(TnElectronic, WebAddresses) {
    expectCases(electronic::parse, {
        {"https://www.example.org/docs", "HTTPS colon slash slash WWW dot example dot org slash docs"},
        {"file:///tmp/notes.txt", "file colon slash slash slash tmp slash notes dot txt"},
        {"http://example.com/data.json", "HTTP colon slash slash example dot com slash data dot JSON"},
        {"http://example.com/photo.jpg", "HTTP colon slash slash example dot com slash photo dot jpeg"},
        {"HTTPS://en-us.example.com", "HTTPS colon slash slash en dash US dot example dot com"},
        {"ftp://files.example.com", "FTP colon slash slash files dot example dot com"},
        {"www.example.org", "WWW dot example dot org"},
        {"www.nvidia.com", "WWW dot NVIDIA dot com"},
    });
}

// Some words change even in a bare domain, such as "ftp" and the ending "de". A closing slash is
// spoken and leaves a trailing space in the result, which the table expects exactly.
TEST(TnElectronic, BareDomainsKeepTheirWordsLowerCase) {
    expectCases(electronic::parse, {
        {"example.org", "example dot org"},
        {"example.org/docs", "example dot org slash docs"},
        {"example.de", "example dot DE"},
        {"example.xyz", "example dot xyz"},
        {"nvidia.com", "nvidia dot com"},
        {"earlyaccess.com", "earlyaccess dot com"},
        {"index.html", "index dot html"},
        {"notes.txt", "notes dot txt"},
        {"ftp.example.com", "FTP dot example dot com"},
        {"example.org/", "example dot org slash "},
        {"123.example.com", "one two three dot example dot com"},
    });
}

TEST(TnElectronic, AddressesIpv4AndWordPairs) {
    expectCases(electronic::parse, {
        {"10.0.0.1", "one zero dot zero dot zero dot one"},
        {"999.1.1.1", "nine nine nine dot one dot one dot one"},
        {"yes/no", "yes slash no"},
        {"TCP/IP", "tcp slash ip"},
        {"input / output", "input slash output"},
        {"read/write/execute", "read slash write slash execute"},
    });
}

// The near misses mark the borders of the accepted forms: five number groups, a four-digit group,
// a second @, an empty domain, or a label starting with a hyphen or underscore. "and/or" is
// declined in either case although "yes/no" is read.
TEST(TnElectronic, Declines) {
    expectCases(electronic::parse, {
        {"and/or", std::nullopt},
        {"And/Or", std::nullopt},
        {"a1/b2", std::nullopt},
        {"hello world", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1.2.3.1234", std::nullopt},
        {"example.org.", std::nullopt},
        {"example-", std::nullopt},
        {"_example.com", std::nullopt},
        {"-example.com", std::nullopt},
        {"a@b@c", std::nullopt},
        {"user@", std::nullopt},
        {"hello", std::nullopt},
        {"1.5", std::nullopt},
        {"example.toolong", std::nullopt},
        {"", std::nullopt},
    });
}

}  // namespace tnElectronicTests
