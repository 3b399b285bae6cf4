/*
 * Checks a string type that keeps its text as UTF-16 code units and compares those units exactly,
 * while its count follows user-perceived characters. The tests build values from UTF-8 literals,
 * then look at equality and order, search, bounds, character lists and use as dictionary keys.
 * Equality is exact, but the default replacement search is looser and also matches canonically
 * equivalent text.
 */
#include "pellomar/Hub/BinaryDistinctString.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <unordered_map>

namespace binaryDistinctStringTests {

using pellomar::hub::BinaryDistinctCharacter;
using pellomar::hub::BinaryDistinctDictionary;
using pellomar::hub::BinaryDistinctString;

TEST(BinaryDistinctString, CanonicallyEquivalentFormsAreDistinctKeys) {
    const BinaryDistinctString composed("\u00E9");
    const BinaryDistinctString decomposed("e\u0301");
    EXPECT_NE(composed, decomposed);
    EXPECT_EQ(composed.count(), 1u);
    EXPECT_EQ(decomposed.count(), 1u);

    BinaryDistinctDictionary<int> map;
    // The composed form is the single unit 0x00E9 and the decomposed one is 0x0065 0x0301. If keys
    // compared by canonical equivalence, the second write would overwrite the first and leave one
    // entry.
    map[composed] = 1;
    map[decomposed] = 2;
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(BinaryDistinctString("\u00E9")), 1);
}

TEST(BinaryDistinctString, CountsCharactersNotCodeUnits) {
    const BinaryDistinctString thumb("\U0001F44D\U0001F3FD");  // surrogate pair plus skin tone
    EXPECT_EQ(thumb.count(), 1u);
    // Both scalars lie above U+FFFF, so each takes two UTF-16 units: 2 + 2 = 4 units for one
    // character.
    EXPECT_EQ(thumb.value().size(), 4u);
    EXPECT_EQ(thumb.string(), "\U0001F44D\U0001F3FD");
}

TEST(BinaryDistinctString, OrdersByUtf16CodeUnits) {
    EXPECT_LT(BinaryDistinctString("a"), BinaryDistinctString("ab"));
    // 'Z' is 0x5A and 'a' is 0x61, so case plays no part in the order.
    EXPECT_LT(BinaryDistinctString("Z"), BinaryDistinctString("a"));
    // A high surrogate (0xD83D) sorts before U+FF21 although the code point is larger.
    EXPECT_LT(BinaryDistinctString("\U0001F600"), BinaryDistinctString("\uFF21"));
}

TEST(BinaryDistinctString, PrefixSuffixAndConcatenation) {
    const BinaryDistinctString s("token");
    EXPECT_TRUE(s.hasPrefix(BinaryDistinctString("")));
    EXPECT_TRUE(s.hasSuffix(BinaryDistinctString("")));
    EXPECT_TRUE(s.hasPrefix(BinaryDistinctString("tok")));
    EXPECT_TRUE(s.hasSuffix(BinaryDistinctString("ken")));
    EXPECT_FALSE(s.hasPrefix(BinaryDistinctString("tokens")));
    EXPECT_FALSE(s.hasSuffix(BinaryDistinctString("xtoken")));
    EXPECT_EQ(BinaryDistinctString("ab") + BinaryDistinctString("c"), BinaryDistinctString("abc"));
}

TEST(BinaryDistinctString, IndexAndSubscriptBounds) {
    const BinaryDistinctString s("abc");
    // The end position, equal to the count, is a valid result; one step further throws.
    EXPECT_EQ(s.index(0, 3), 3u);
    EXPECT_THROW(s.index(0, 4), std::out_of_range);
    EXPECT_THROW(s.index(1, -2), std::out_of_range);
    // With a limit of 1, a move that would pass it gives no value instead of throwing; landing
    // exactly on the limit still succeeds.
    EXPECT_EQ(s.index(0, 2, 1), std::nullopt);
    EXPECT_EQ(s.index(0, 1, 1), 1u);
    // The range is half-open: positions 1 and 2 are taken, 3 is not.
    EXPECT_EQ(s.substring(1, 3).string(), "bc");
    EXPECT_EQ(s.substring(1).string(), "bc");
    EXPECT_THROW(s.substring(2, 4), std::out_of_range);
    EXPECT_THROW(s.substring(2, 1), std::out_of_range);
    try {
        s.index(0, 9);
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Index out of bounds");
    }
}

TEST(BinaryDistinctString, IteratesCharacters) {
    EXPECT_TRUE(BinaryDistinctString("").characters().empty());
    const auto chars = BinaryDistinctString("ab").characters();
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_EQ(chars[0].bytes, u"a");
    EXPECT_EQ(chars[1].bytes, u"b");
    EXPECT_EQ(BinaryDistinctString(chars), BinaryDistinctString("ab"));
}

TEST(BinaryDistinctString, CharacterDescription) {
    EXPECT_EQ(BinaryDistinctCharacter("a").description(), "BinaryDistinctCharacter('a', bytes: [\"0x61\"])");
    // The listed values are UTF-16 units, hence one 0xE9 and not the two UTF-8 bytes 0xC3 0xA9.
    EXPECT_EQ(BinaryDistinctCharacter("\u00E9").description(), "BinaryDistinctCharacter('\u00E9', bytes: [\"0xE9\"])");
    EXPECT_EQ(BinaryDistinctCharacter("\u263A").description(), "BinaryDistinctCharacter('\u263A', bytes: [\"0x263A\"])");
    EXPECT_EQ(BinaryDistinctCharacter(std::u16string()).description(), "BinaryDistinctCharacter('', bytes: [])");
}

TEST(BinaryDistinctString, LowercasingAndCanonicalReplacement) {
    EXPECT_EQ(BinaryDistinctString("\u00C0B").lowercased().string(), "\u00E0b");
    // The default search matches canonically equivalent sequences.
    const BinaryDistinctString text("caf\u00E9 cafe\u0301");
    // The composed pattern also consumes both scalars of the decomposed letter, so no stray accent
    // stays behind the second "E".
    EXPECT_EQ(text.replacingOccurrences(BinaryDistinctString("\u00E9"), BinaryDistinctString("E")).string(),
              "cafE cafE");
    EXPECT_EQ(text.replacingOccurrences(BinaryDistinctString(""), BinaryDistinctString("x")), text);
}

TEST(BinaryDistinctString, MergingCallsStrategyWithStoredValueFirst) {
    BinaryDistinctDictionary<int> receiver{{BinaryDistinctString("a"), 1}};
    const std::unordered_map<std::string, int> other{{"a", 10}, {"b", 2}};
    // The argument order shows in the result: 1 * 100 + 10 = 110, while swapped arguments would
    // give 1001.
    const auto merged = pellomar::hub::merging(receiver, other, [](int stored, int incoming) {
        return stored * 100 + incoming;
    });
    EXPECT_EQ(merged.at(BinaryDistinctString("a")), 110);
    EXPECT_EQ(merged.at(BinaryDistinctString("b")), 2);
    // The merge returns a new dictionary, so the receiver keeps its old value and gains no "b".
    EXPECT_EQ(receiver.at(BinaryDistinctString("a")), 1);
    EXPECT_EQ(receiver.size(), 1u);
}

}  // namespace binaryDistinctStringTests
