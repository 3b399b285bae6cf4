/*
 * Checks the text helpers beneath the tokenizers: the byte-to-character table, splitting by
 * pattern or literal, range search, UTF-8 repair and map inversion. Ranges are half-open byte
 * offsets into UTF-8 text, and the splits are expected to leave out empty pieces. Each test calls
 * the helpers directly on short literals, so a failure here points at the helper and not at a
 * tokenizer.
 */
#include "pellomar/Tokenizers/Utils.hpp"
#include "pellomar/Utilities/Regex.hpp"
#include "pellomar/Utilities/Unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace textSplittingTests {

using namespace pellomar;
using namespace pellomar::tokenizers;
using Pieces = std::vector<std::string>;

// Printable bytes stand for themselves; the others are numbered in order from U+0100. Before byte
// 173 come 33 such bytes (0 to 32) and 34 more (127 to 160), so it gets 256 + 67, which is U+0143.
TEST(ByteLevelTable, MapsEveryByteToOnePrintableCharacterAndBack) {
    const auto& encoder = byteEncoder();
    EXPECT_EQ(encoder[33], "!");
    EXPECT_EQ(encoder[0], "\u0100");
    EXPECT_EQ(encoder[32], "\u0120");
    EXPECT_EQ(encoder[10], "\u010A");
    EXPECT_EQ(encoder[173], "\u0143");
    EXPECT_EQ(encoder[200], "\u00C8");
    // With 256 entries no two bytes share a character, so the mapping can be undone.
    EXPECT_EQ(byteDecoder().size(), 256u);
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(byteDecoder().at(encoder[static_cast<std::size_t>(b)]), b);
        EXPECT_EQ(unicode::graphemeCount(encoder[static_cast<std::size_t>(b)]), 1u);
    }
    EXPECT_EQ(byteDecoder().at("\u0120"), 32);
}

TEST(TextSplitting, DelimiterBehaviours) {
    const Regex dash("-");
    EXPECT_EQ(split("a-b-c", dash, SplitDelimiterBehavior::removed), (Pieces{"a", "b", "c"}));
    EXPECT_EQ(split("a-b-c", dash, SplitDelimiterBehavior::isolated), (Pieces{"a", "-", "b", "-", "c"}));
    EXPECT_EQ(split("a-b-c", dash, SplitDelimiterBehavior::mergedWithPrevious), (Pieces{"a-", "b-", "c"}));
    EXPECT_EQ(split("a-b-c", dash, SplitDelimiterBehavior::mergedWithNext), (Pieces{"a", "-b", "-c"}));
    EXPECT_EQ(split("-a", dash, SplitDelimiterBehavior::mergedWithNext), (Pieces{"-a"}));
    // Neither the gap between the two dashes nor the end after them yields an empty piece.
    EXPECT_EQ(split("a--", dash, SplitDelimiterBehavior::removed), (Pieces{"a"}));
    EXPECT_TRUE(split("", dash, SplitDelimiterBehavior::mergedWithNext).empty());
}

TEST(TextSplitting, RegexSplitYieldsTheHighestParticipatingGroup) {
    EXPECT_EQ(split("x<s>y", Regex("(<s>)")), (Pieces{"x", "<s>", "y"}));
    EXPECT_EQ(split("xy", Regex("(<s>)")), (Pieces{"xy"}));
    // Spaces matched around the group are dropped with the match.
    EXPECT_EQ(split("a <b>  c", Regex(R"(\s*(<b>)\s*)")), (Pieces{"a", "<b>", "c"}));
    // Group 1 takes no part in this match, so the piece comes from group 2.
    EXPECT_EQ(split("1x2", Regex("(a)|(x)")), (Pieces{"1", "x", "2"}));
}

TEST(TextSplitting, RangeSearchNeverStallsOnEmptyMatches) {
    // An empty match moves the search one character on, a whole cluster at a time.
    const auto found = ranges("e\u0301b", Regex("x*"));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], (TextRange{0, 0}));
    EXPECT_EQ(found[1], (TextRange{3, 3}));
    EXPECT_EQ(found[2], (TextRange{4, 4}));
    EXPECT_EQ(split("ab", Regex("x*"), true), (Pieces{"a", "b"}));
    EXPECT_TRUE(ranges("abc", LiteralPattern{""}).empty());
}

TEST(TextSplitting, SearchStartActsAsTheTextBeginning) {
    // Each search begins at the end of the previous match, and anchors see it as the start.
    EXPECT_EQ(ranges("aaa", Regex("^a")).size(), 3u);
}

TEST(TextSplitting, SeparatorSplitWithLiteralsAndUtf8Offsets) {
    EXPECT_EQ(split("a b", LiteralPattern{" "}, true), (Pieces{"a", " ", "b"}));
    EXPECT_EQ(split("a b", LiteralPattern{" "}, false), (Pieces{"a", "b"}));
    EXPECT_EQ(split("été▁à", Regex("▁"), true), (Pieces{"été", "▁", "à"}));
    const auto found = ranges("\U0001F600 ok", Regex(R"(\S+)"));
    ASSERT_EQ(found.size(), 2u);
    // The emoji takes four bytes and the space one, so "ok" starts at 5.
    EXPECT_EQ(found[0], (TextRange{0, 4}));
    EXPECT_EQ(found[1], (TextRange{5, 7}));
}

TEST(TextSplitting, IllFormedUtf8NeverRunsPastTheText) {
    const std::string text = "a\xE2\x82 b\xFF";
    for (const auto& r : ranges(text, Regex(R"(\S+)"))) {
        EXPECT_LE(r.end, text.size());
    }
    // The stray bytes stay attached to their neighbours: "a\xE2\x82", the space, "b\xFF".
    EXPECT_EQ(split(text, Regex(" "), true).size(), 3u);
}

TEST(Utf8Repair, EachMaximalSubpartBecomesOneReplacementCharacter) {
    // Some literals are written in two parts because a hex escape takes in as many hex digits as
    // follow it: "\xFFb" would be read as one escape.
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "abc"},
        {"a\xFF" "b", "a\uFFFDb"},
        {"\xE2\x82", "\uFFFD"},             // truncated three-byte sequence
        {"\xE2\x82" "A", "\uFFFDA"},
        {"\xF0\x9F\x98", "\uFFFD"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate is three bad bytes
        {"\xC0\xAF", "\uFFFD\uFFFD"},
        {"\xC3\xA9", "\u00E9"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(unicode::repairUtf8(input), expected);
    }
}

TEST(TokenizerUtils, InvertMapsValuesToKeys) {
    // The values are distinct, as they must be for each key to keep an entry of its own after
    // inversion.
    const std::unordered_map<std::string, int> map{{"a", 1}, {"b", 2}};
    const auto inverted = Utils::invert(map);
    EXPECT_EQ(inverted.at(1), "a");
    EXPECT_EQ(inverted.at(2), "b");
}

}  // namespace textSplittingTests
