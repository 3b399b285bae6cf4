/*
 * Compares the hand-written pattern scanner with the regular expression engine, which serves as
 * the reference: both must report the same ranges for the same text. The texts are random, prose
 * and chosen edge cases, run over a shared list of patterns that the scanner has to recognise.
 * Further tests check that other patterns are refused, that long unmatched runs are read once, and
 * that the Split pre-tokenizer really uses the scanner.
 */
#include "pellomar/Tokenizers/PatternScanner.hpp"
#include "pellomar/Tokenizers/PreTokenizer.hpp"
#include "pellomar/Tokenizers/Utils.hpp"
#include "pellomar/Utilities/Regex.hpp"

#include "TextSamples.hpp"
#include "TokenizerTestSupport.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace patternScannerTests {

using namespace pellomar::tokenizers;
using pellomar::Regex;
using pellomar::testing::json;

namespace {

// Patterns of the family: those of real tokenizer files, then variants that
// reorder, drop or change alternatives so that texts fall between matches.
const std::vector<std::string>& familyPatterns() {
    // Built once and handed out by reference. The first entry has to stay the Qwen pattern,
    // because the edge cases take it with front().
    static const std::vector<std::string> patterns = {
        // Qwen2 and Qwen3
        R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)",
        // cl100k and Llama 3
        R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)",
        // GPT-2
        std::string(ByteLevelPreTokenizer::RE),
        R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+)",
        R"(\s+|\s*[\r\n]+|\p{L}+|\p{N}{1,2})",
        R"(\s+(?!\S)|(?i:'ll|'d)| ?[^\s\p{L}\p{N}]+|[^\r\n\p{L}\p{N}]?\p{L}+)",
        R"(\s*[\r\n]+|'re| ?\p{N}+)",
    };
    return patterns;
}

pellomar::hub::Config splitConfig(const std::string& pattern) {
    std::string escaped;
    // The pattern goes inside a JSON string, so \s has to be written there as \\s. Only
    // backslashes and quotes are escaped; a pattern with a raw control character, such as a
    // newline, would need more.
    for (char c : pattern) {
        if (c == '\\' || c == '"') {
            escaped += '\\';
        }
        escaped += c;
    }
    return json(R"({"type": "Split", "pattern": {"Regex": ")" + escaped + R"("}, "behavior": "Isolated"})");
}

void expectSameAsEngine(const std::string& pattern, const std::vector<std::string>& texts) {
    const auto scanner = PatternScanner::recognise(pattern);
    // A failed ASSERT leaves this helper only, so the calling test goes on with its next pattern.
    // It also keeps an empty scanner from being dereferenced below.
    ASSERT_TRUE(scanner) << pattern;
    const Regex engine(pattern);
    for (const auto& text : texts) {
        ASSERT_EQ(scanner->matches(text), engine.ranges(text)) << pattern << "\non: " << text;
    }
}

}  // namespace

TEST(PatternScanner, FindsWhatTheEngineFindsOnRandomText) {
    // The fixed seed repeats the same numbers on each run, so a failure can be reproduced. The
    // texts are made once and shared by the patterns.
    std::mt19937 random(11);
    std::vector<std::string> texts;
    for (int k = 0; k < 2500; ++k) {
        texts.push_back(pellomar::testing::randomText(random));
    }
    for (const auto& pattern : familyPatterns()) {
        expectSameAsEngine(pattern, texts);
    }
}

TEST(PatternScanner, FindsWhatTheEngineFindsOnProse) {
    auto texts = pellomar::testing::proseSamples();
    for (auto& reference : pellomar::testing::debianReference()) {
        texts.push_back(std::move(reference));
    }
    for (const auto& pattern : familyPatterns()) {
        expectSameAsEngine(pattern, texts);
    }
}

// U+017F folds to s and U+212A to k when case is ignored, so the first can complete 's while the
// second fits no contraction. Other inputs hold ill-formed bytes, a NUL byte, or white space
// before and after a line break.
TEST(PatternScanner, EdgeCases) {
    // Each against the Qwen pattern, where the engine is the reference.
    const std::vector<std::string> texts = {
        "", " ", "\n", "  ", " \n ", "a", "'", "''", "'s", "'S", "'\u017Fx", "'ſ", "don'T", "'\u212A", "'ll'",
        "x  ", "x  y", "\t\t\nz", "\r\n\r\n  a", "12345", "a1b22", "\u0661\u0662", " 1", "  1", "?!\n\n",
        " ?\r\n", "\u0301a", "\u0301\u0301", "a\u0301b", "\xff\xfe", "a\xff" "b", " \xff", "\xe2\x82", "\xe2\x82 a",
        "\U0001F642\U0001F642", "\u00a0a", "\u2028\u2029", "\u0085x", "\u000Bx", std::string("a\0b", 3),
        "... ...", "x\n", "\n\nx", " \n\n x"};
    expectSameAsEngine(familyPatterns().front(), texts);
}

TEST(PatternScanner, ReadsALongRunBetweenMatchesOnce) {
    // Two million spaces that no alternative takes: stepping over them must
    // not read the rest of the run again at each place.
    const auto scanner = PatternScanner::recognise(R"(\s*[\r\n]+|\p{L}+)");
    ASSERT_TRUE(scanner);
    // From each space, the first alternative would run on to the x, find no line break and fail.
    // Done afresh at each place that is about 2 * 10^12 steps. No time limit is checked, so a
    // slower scanner would show only as a long run.
    const std::string text = std::string(2'000'000, ' ') + "x\n";
    EXPECT_EQ(scanner->matches(text),
              (std::vector<pellomar::TextRange>{{2'000'000, 2'000'001}, {2'000'001, 2'000'002}}));
}

TEST(PatternScanner, LeavesOtherPatternsToTheEngine) {
    // Several are close to the accepted forms, such as \s+(?!\s) beside \s+(?!\S), and some are
    // not valid expressions at all. Accepting one by mistake could give other matches than the
    // engine does.
    const std::vector<std::string> others = {
        // o200k: letter runs split by case
        R"([^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?|\p{N}{1,3}|\s+)",
        R"(\p{L}+|x)", R"((?i:'s|'x))", R"([^\r\n\p{L}\p{N}]?\p{N}+)", R"( ?\p{N})", R"(\p{N}{1,12})",
        R"(\s+(?!\s))", R"('st)", R"(\p{L}+|(\s+))", R"(\p{L}+|)", "", R"(\p{L}+)|x)", R"([\p{L}+)",
        R"( ?\s+)"};
    for (const auto& pattern : others) {
        EXPECT_FALSE(PatternScanner::recognise(pattern)) << pattern;
    }
    for (const auto& pattern : familyPatterns()) {
        EXPECT_TRUE(PatternScanner::recognise(pattern)) << pattern;
    }
}

TEST(PatternScanner, SplitPiecesAreTheEngineSplit) {
    // The Split pre-tokeniser with its scanner cuts as the engine's split
    // does: matches and the text between them, every byte kept.
    std::mt19937 random(5);
    for (const auto& pattern : familyPatterns()) {
        const auto preTokenizer = PreTokenizerFactory::fromConfig(splitConfig(pattern));
        const auto* splitter = dynamic_cast<const SplitPreTokenizer*>(preTokenizer.get());
        ASSERT_NE(splitter, nullptr);
        // Without this check a pre-tokenizer that fell back to the engine would pass, as the
        // engine would be compared with itself.
        EXPECT_TRUE(splitter->scansByHand());
        const Regex engine(pattern);
        // The generator is not reseeded, so the patterns get different texts.
        for (int k = 0; k < 300; ++k) {
            const std::string text = pellomar::testing::randomText(random);
            ASSERT_EQ((*splitter)(text), split(text, engine, true)) << pattern << "\non: " << text;
        }
    }
}

}  // namespace patternScannerTests
