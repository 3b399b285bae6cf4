#include <gtest/gtest.h>

#include "platform/Foundation/TextPieces.hpp"

#include <string>

namespace orvanta::platform::textPiecesTests {
namespace {

TEST(TextPieces, ReplaceAllGoesLeftToRightWithoutRescanning) {
    struct Row {
        const char* text;
        const char* from;
        const char* to;
        const char* out;
    };
    const Row rows[] = {
        {"1,234,567", ",", "", "1234567"},
        {"aaaa", "aa", "a", "aa"},        // non-overlapping, not repeated until stable
        {"aaa", "aa", "b", "ba"},         // leftmost match first
        {"ab", "a", "aa", "aab"},         // the replacement is not searched again
        {"50%", "%", " percent", "50 percent"},
        {"none here", "x", "y", "none here"},
        {"", "x", "y", ""},
        {"text", "", "y", "text"},        // an empty pattern changes nothing
        {"\u2013a\u2013", "\u2013", "-", "-a-"},
    };
    for (const auto& r : rows) {
        std::string text = r.text;
        replaceAll(text, r.from, r.to);
        EXPECT_EQ(text, r.out) << r.text << " / " << r.from;
    }
}

}  // namespace
}  // namespace orvanta::platform::textPiecesTests
