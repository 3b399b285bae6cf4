/*
 * Checks splitting of UTF-8 text into user-perceived characters, canonical composition and
 * decomposition, and UTF-8 validity against fixed tables and literals. One table of strings goes
 * through five splitting functions, so they are held to one another as well as to the table.
 * Ill-formed bytes then show where they part: views keep the raw bytes, the well-formed variant
 * puts U+FFFD in their place, and the canonical forms return the input unchanged. The last test
 * repeats one split from four threads at once.
 */
#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "platform/Foundation/Utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace textCharactersTests {

using namespace nimbrel;
using Strings = std::vector<std::string>;

// Copies the viewed bytes into owned strings, so that a list of views can be compared with the
// table's strings.
Strings asStrings(const std::vector<std::string_view>& views) { return {views.begin(), views.end()}; }

TEST(TextCharacters, SplitsUserPerceivedCharacters) {
    const struct {
        std::string text;
        Strings expected;
    } cases[] = {
        {"", {}},
        {"ab c", {"a", "b", " ", "c"}},
        {"a\r\nb\n\r", {"a", "\r\n", "b", "\n", "\r"}},
        {"\r\n\r\r\n", {"\r\n", "\r", "\r\n"}},
        {"e\u0301t\u00e9", {"e\u0301", "t", "\u00e9"}},
        {"\u1100\u1161\u11a8!", {"\u1100\u1161\u11a8", "!"}},
        {"\U0001F469\u200D\U0001F4BB\U0001F1EF\U0001F1F5x", {"\U0001F469\u200D\U0001F4BB", "\U0001F1EF\U0001F1F5", "x"}},
        {"\u4e2d\u6587", {"\u4e2d", "\u6587"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(asStrings(characterViews(c.text)), c.expected) << c.text;
        EXPECT_EQ(characterStrings(c.text), c.expected) << c.text;
        EXPECT_EQ(wellFormedCharacters(c.text), c.expected) << c.text;
        Strings visited;
        forEachCharacter(c.text, [&](std::string_view character) { visited.emplace_back(character); });
        EXPECT_EQ(visited, c.expected) << c.text;
        // Boundaries are byte offsets, one more than there are characters: "a\r\nb\n\r" has five
        // characters and the offsets 0, 1, 3, 4, 5, 6. Empty text still gives the single offset 0,
        // which the front and back checks below rely on.
        const std::vector<std::size_t> bounds = characterBoundaries(c.text);
        ASSERT_EQ(bounds.size(), c.expected.size() + 1) << c.text;
        EXPECT_EQ(bounds.front(), 0u);
        EXPECT_EQ(bounds.back(), c.text.size());
    }
}

TEST(TextCharacters, IllFormedBytesKeptOrReadAsReplacement) {
    // A truncated sequence is one maximal ill-formed piece: one U+FFFD.
    const std::string text = "a\xFF\xE2\x82\u00e9";
    std::string joined;
    for (std::string_view v : characterViews(text)) joined += v;
    EXPECT_EQ(joined, text);
    // 0xFF can begin no sequence and gives the first U+FFFD; 0xE2 0x82 lacks its third byte and
    // gives the second.
    EXPECT_EQ(wellFormedCharacters(text), (Strings{"a", "\uFFFD", "\uFFFD", "\u00e9"}));
}

TEST(TextCharacters, CanonicalForms) {
    EXPECT_EQ(composedText("Cafe\u0301"), "Caf\u00e9");
    EXPECT_EQ(decomposedText("Caf\u00e9"), "Cafe\u0301");
    EXPECT_EQ(composedText("plain ascii"), "plain ascii");
    EXPECT_EQ(composedText("\u00e9\u4e2d"), "\u00e9\u4e2d");
    // Ill-formed text comes back byte for byte, not with U+FFFD in it.
    EXPECT_EQ(composedText("e\u0301\xFF"), "e\u0301\xFF");
    // Without the stray byte the é would split into e and U+0301; here one ill-formed byte leaves
    // the whole text as it was.
    EXPECT_EQ(decomposedText("\u00e9\xFF"), "\u00e9\xFF");
}

TEST(TextCharacters, StrictUtf8Validity) {
    const struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"abc", true},
        {"\u00e9\u4e2d\U0001F600", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xE2\x82", false},          // truncated
        {"a\x80", false},             // stray continuation
        {"\xF5\x80\x80\x80", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvanta::platform::isValidUtf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(orvanta::platform::decodeUtf8(c.bytes).has_value(), c.valid);
    }
}

TEST(TextCharacters, SplittingIsSafeAcrossThreads) {
    const std::string text = "e\u0301\u4e2d\U0001F469\u200D\U0001F4BB";
    const Strings expected{"e\u0301", "\u4e2d", "\U0001F469\u200D\U0001F4BB"};
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write the same element; the counters are read
    // after the joins.
    std::vector<int> wrong(4, 0);
    for (std::size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) wrong[t] += characterStrings(text) != expected;
        });
    }
    for (auto& th : threads) th.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace textCharactersTests
