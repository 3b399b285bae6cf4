/*
 * Runs pre-tokenizers built from JSON and compares the pieces they cut a text into. A table covers
 * the types and their options; separate tests cover the Metaspace prefix schemes, the agreement
 * between forEachPiece and preTokenize, and the factory's null and error results. The last two
 * check ByteLevel more closely: no byte of odd text may be lost, and its own matching has to find
 * the same ranges as the regular expression it stands for.
 */
#include "pellomar/PellomarCoreError.hpp"
#include "pellomar/Tokenizers/PreTokenizer.hpp"
#include "pellomar/Tokenizers/Utils.hpp"
#include "pellomar/Utilities/Unicode.hpp"

#include "TokenizerTestSupport.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace preTokenizerTests {

using namespace pellomar::tokenizers;
using pellomar::PellomarCoreError;
using pellomar::testing::json;
using Pieces = std::vector<std::string>;

namespace {

// The options are empty unless a test passes them, so the text is not marked as a first section by
// default. A null pre-tokenizer is recorded as a failure and gives no pieces.
Pieces preTokenize(const std::string& configJson, const std::string& text, PreTokenizerOptions options = {}) {
    const auto preTokenizer = PreTokenizerFactory::fromConfig(json(configJson));
    if (!preTokenizer) {
        ADD_FAILURE() << "no pre-tokenizer for " << configJson;
        return {};
    }
    return preTokenizer->preTokenize(text, options);
}

// Gives the message of the error thrown while building, so that tests can compare it as text; "(no
// error)" means that the configuration was accepted.
std::string configurationError(const std::string& configJson) {
    try {
        PreTokenizerFactory::fromConfig(json(configJson));
    } catch (const PellomarCoreError& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

// ByteLevel writes each byte as one printable character, so a space becomes U+0120 and é, two
// bytes in UTF-8, becomes two characters. Of the two spaces before the 2, the first is a piece of
// its own and the second joins the digit. The prefix space is added to each piece that lacks one:
// "a,b" gives three marked pieces, while " world" gets no second mark.
TEST(PreTokenizers, Cases) {
    struct Case {
        const char* config;
        std::string input;
        Pieces expected;
    };
    // In Metaspace, str_rep takes the place of replacement in the output. Split keeps its
    // separators as pieces; with invert a literal separator is dropped, but a regular expression
    // still keeps it. With an empty pattern or an expression that does not compile, Split returns
    // the text whole and does not throw. In a Sequence each piece goes through the next step:
    // "ab12 c3" is cut at the space first, then between letters and digits.
    const Case cases[] = {
        {R"({"type": "Sequence", "pretokenizers": []})", "a b", {"a b"}},
        {R"({"type": "Whitespace"})", "  a  b ", {"a", "b"}},
        {R"({"type": "WhitespaceSplit"})", "  a  b ", {"a", "b"}},
        {R"({"type": "Whitespace"})", "", {}},
        {R"({"type": "BertPreTokenizer"})", "Hello, world!", {"Hello", ",", "world", "!"}},
        {R"({"type": "BertPreTokenizer"})", "l'été...", {"l", "'", "été", ".", ".", "."}},
        {R"({"type": "Punctuation"})", "Hello, world!", {"Hello", ",", " world", "!"}},
        {R"({"type": "Digits"})", "abc123", {"abc", "123"}},
        {R"({"type": "Digits", "individual_digits": true})", "abc123", {"abc", "1", "2", "3"}},
        {R"({"type": "ByteLevel"})", "Hello world", {"Hello", "\u0120world"}},
        {R"({"type": "ByteLevel", "add_prefix_space": true})", "Hello world", {"\u0120Hello", "\u0120world"}},
        {R"({"type": "ByteLevel", "add_prefix_space": true})", "a,b", {"\u0120a", "\u0120,", "\u0120b"}},
        {R"({"type": "ByteLevel", "use_regex": false})", "a b\n", {"a\u0120b\u010A"}},
        {R"({"type": "ByteLevel"})", "it's  2 x\u00E9", {"it", "'s", "\u0120", "\u01202", "\u0120x\u00C3\u00A9"}},
        {R"({"type": "ByteLevel"})", "\U0001F642", {"\u00F0\u0141\u013B\u0124"}},
        {R"({"type": "Metaspace", "replacement": "▁", "add_prefix_space": true})", "Hey friend", {"▁Hey", "▁friend"}},
        {R"({"type": "Metaspace", "replacement": "▁", "add_prefix_space": true, "prepend_scheme": "never"})",
         "Hey friend", {"Hey", "▁friend"}},
        {R"({"type": "Metaspace", "add_prefix_space": false})", "a b", {"a", " b"}},
        {R"({"type": "Metaspace", "replacement": "▁", "str_rep": "_", "add_prefix_space": true})", "a b",
         {"_a_b"}},
        {R"({"type": "Split", "pattern": {"String": " "}, "behavior": "Isolated"})", "a b", {"a", " ", "b"}},
        {R"({"type": "Split", "pattern": {"String": " "}, "invert": true})", "a b", {"a", "b"}},
        {R"({"type": "Split", "pattern": {"Regex": "\\s+"}})", "a  b", {"a", "  ", "b"}},
        {R"({"type": "Split", "pattern": {"Regex": "\\s+"}, "invert": true})", "a  b", {"a", "  ", "b"}},
        {R"({"type": "Split", "pattern": {}})", "a b", {"a b"}},
        {R"({"type": "Split", "pattern": {"Regex": "(["}})", "a b", {"a b"}},
        {R"({"type": "Sequence", "pretokenizers": [{"type": "WhitespaceSplit"}, {"type": "Digits"}]})", "ab12 c3",
         {"ab", "12", "c", "3"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preTokenize(c.config, c.input), c.expected) << c.config << " on " << c.input;
    }
}

TEST(PreTokenizers, MetaspaceFirstSchemeOnlyPrefixesTheFirstSection) {
    const char* config = R"({"type": "Metaspace", "replacement": "▁", "add_prefix_space": true, "prepend_scheme": "first"})";
    // Without the option the first word gets no mark, as with the "never" scheme. The mark on the
    // second word comes from the space before it.
    EXPECT_EQ(preTokenize(config, "Hey friend"), (Pieces{"Hey", "▁friend"}));
    EXPECT_EQ(preTokenize(config, "Hey friend", {PreTokenizerOption::firstSection}), (Pieces{"▁Hey", "▁friend"}));
    // A text already starting with the mark gets no second one.
    EXPECT_EQ(preTokenize(config, "▁Hey", {PreTokenizerOption::firstSection}), (Pieces{"▁Hey"}));
}

TEST(PreTokenizers, MetaspaceHandsOnThePiecesItWouldReturn) {
    // Encoding takes the pieces one by one: they must be those of
    // preTokenize, marks at either end, runs of spaces and all.
    const char* configs[] = {
        R"({"type": "Metaspace", "replacement": "▁", "add_prefix_space": true})",
        R"({"type": "Metaspace", "replacement": "▁", "add_prefix_space": true, "prepend_scheme": "first"})",
        R"({"type": "Metaspace", "replacement": "▁", "add_prefix_space": true, "prepend_scheme": "never"})",
        R"({"type": "Metaspace", "replacement": "▁", "str_rep": "_", "add_prefix_space": true})",
        R"({"type": "Metaspace", "add_prefix_space": false})",
        R"({"type": "Metaspace", "replacement": "▁▁", "add_prefix_space": true})",
        R"({"type": "Metaspace", "replacement": ".", "add_prefix_space": true})",
        R"({"type": "Metaspace", "replacement": "(", "add_prefix_space": true})",
        R"({"type": "Sequence", "pretokenizers": [{"type": "Metaspace", "replacement": "▁", "add_prefix_space": true}]})",
    };
    const char* texts[] = {"",     " ",         "   ",        "Hey friend",  "  Hey  friend  ", "▁Hey",
                           "a▁▁b", "▁",         "a.b c",      "x ▁ y",       "é e\u0301 \r\n z",  "a(b c"};
    for (const char* config : configs) {
        const auto preTokenizer = PreTokenizerFactory::fromConfig(json(config));
        ASSERT_NE(preTokenizer, nullptr);
        for (const char* text : texts) {
            // Both option sets are needed because the "first" scheme adds its mark only for a
            // first section.
            for (const PreTokenizerOptions options : {PreTokenizerOptions{}, PreTokenizerOptions{PreTokenizerOption::firstSection}}) {
                Pieces handed;
                // Each piece arrives as a view and is copied into a string here, so the comparison
                // does not depend on how long the viewed text lives.
                preTokenizer->forEachPiece(text, options, [&](std::string_view piece) { handed.emplace_back(piece); });
                EXPECT_EQ(handed, preTokenizer->preTokenize(text, options)) << config << " on '" << text << "'";
            }
        }
    }
}

TEST(PreTokenizers, FactoryChoices) {
    // Other keys do not matter: without a type the factory returns null.
    EXPECT_EQ(PreTokenizerFactory::fromConfig(json(R"({"add_prefix_space": true})")), nullptr);
    EXPECT_EQ(configurationError(R"({"type": "Foo"})"), "Unsupported PreTokenizer type: Foo");
    EXPECT_EQ(configurationError(R"({"type": "Sequence"})"), "No pretokenizers in Sequence");
    // An unknown type inside a Sequence makes the whole configuration fail, with the inner
    // message.
    EXPECT_EQ(configurationError(R"({"type": "Sequence", "pretokenizers": [{"type": "Nope"}]})"),
              "Unsupported PreTokenizer type: Nope");
    EXPECT_EQ(toRaw(PreTokenizerOption::firstSection), "firstSection");
}

TEST(PreTokenizers, ByteLevelPiecesCoverEveryByteOfOddText) {
    // Controls, invalid bytes and lone combining marks all come through as byte-level characters.
    const std::string text = std::string("\x01\t \u0301x\xFF", 7);
    const auto pieces = preTokenize(R"({"type": "ByteLevel"})", text);
    std::size_t characters = 0;
    for (const auto& piece : pieces) {
        // The loop has no step of its own: nextScalar moves i past one character, so start to i
        // spans exactly that character.
        for (std::size_t i = 0; i < piece.size();) {
            const auto start = i;
            pellomar::unicode::nextScalar(piece, i);
            // A character that byteDecoder() does not hold could not be turned back into a byte.
            EXPECT_TRUE(byteDecoder().count(piece.substr(start, i - start)) == 1);
            ++characters;
        }
    }
    // One character per byte, so 7 here. Characters are counted, not the size of the pieces,
    // because many of these characters take two bytes in UTF-8.
    EXPECT_EQ(characters, text.size());
}

TEST(PreTokenizer, ByteLevelSplitIsTheSplitOfItsPattern) {
    // Pieces that meet every alternative: contractions and apostrophes,
    // letters and numbers of several scripts, white space of several kinds,
    // combining marks, emoji, punctuation and ill-formed bytes.
    const std::vector<std::string> pieces = {
        "'", "s", "t", "re", "ve", "m", "ll", "d", "S", "a", "Z", "é", "ж", "中", "e\u0301", "1", "٣", "Ⅻ", "½",
        " ", "  ", "\t", "\n", "\r\n", "\u00a0", "\u3000", "\u2028", "\u0085", ",", "!", "€", "🙂", "👍🏽", "\xff",
        "\xe2\x82", "_", "-", "\u0301"};
    // The engine compiled from the same expression is the reference for the ranges.
    const pellomar::Regex pattern(ByteLevelPreTokenizer::RE);
    std::mt19937 random(3);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // From 0 to 23 pieces, so empty text can occur too. The pieces are joined blindly, which
        // lets a cut-off sequence such as \xe2\x82 stand before any other piece.
        const int length = static_cast<int>(random() % 24);
        for (int k = 0; k < length; ++k) {
            text += pieces[random() % pieces.size()];
        }
        // Stops at the first difference and prints the text; the fixed seed brings the same text
        // back on the next run.
        ASSERT_EQ(ByteLevelPreTokenizer::matches(text), pattern.ranges(text)) << text;
    }
}

}  // namespace preTokenizerTests
