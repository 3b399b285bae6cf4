/*
 * Builds normalizers from JSON configurations and compares their output with expected text. Most
 * behaviour sits in one table of configuration, input and result; the other tests cover empty
 * text, which configurations give no normalizer and which throw, and the choice between literal
 * and regular expression in a replace pattern. Two local helpers turn a null normalizer into a
 * test failure and an exception into its message, so that tests can compare plain strings.
 */
#include "pellomar/PellomarCoreError.hpp"
#include "pellomar/Tokenizers/Normalizer.hpp"

#include "TokenizerTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>

namespace normalizerTests {

using namespace pellomar::tokenizers;
using pellomar::PellomarCoreError;
using pellomar::testing::json;

namespace {

// A null normalizer is recorded as a failure and gives an empty string, since calling through the
// null pointer would end the whole test run.
std::string normalize(const std::string& configJson, const std::string& text) {
    const auto normalizer = NormalizerFactory::fromConfig(json(configJson));
    if (!normalizer) {
        ADD_FAILURE() << "no normalizer for " << configJson;
        return {};
    }
    return normalizer->normalize(text);
}

// Catches PellomarCoreError alone, so another kind of exception still fails the test. A
// configuration that builds without error gives "(no error)", which then shows up in the
// comparison.
std::string configurationError(const std::string& configJson) {
    try {
        NormalizerFactory::fromConfig(json(configJson));
    } catch (const PellomarCoreError& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

// Steps of a Sequence run in order, so "AB" is lowercased before "_" is put in front, and the
// entry without a type is skipped. A Prepend without its text, or a Replace without content or a
// usable pattern, leaves the text alone rather than deleting anything.
TEST(Normalizers, Cases) {
    struct Case {
        const char* config;
        // A std::string with an explicit length, because one input holds a NUL byte, at which a
        // plain C string would end. That input is 7 bytes long, three of them for U+200B.
        std::string input;
        std::string expected;
    };
    // For Bert, strip_accents follows lowercase when it is not given: lowercasing alone turns é
    // into e, while "lowercase": false keeps it. Precompiled keeps U+FF5E but normalizes the text
    // on either side, so a fullwidth a and b around it become plain letters; two in a row shrink
    // to one, and one alone gives empty text.
    const Case cases[] = {
        {R"({"type": "Sequence", "normalizers": []})", "a b", "a b"},
        {R"({"type": "Sequence", "normalizers": [{"type": "Lowercase"}, {"type": "Prepend", "prepend": "_"}, {"x": 1}]})",
         "AB", "_ab"},
        {R"({"type": "Prepend", "prepend": "▁"})", "Hello", "▁Hello"},
        {R"({"type": "Prepend", "prepend": "▁"})", "", "▁"},
        {R"({"type": "Prepend"})", "Hello", "Hello"},
        {R"({"type": "Replace", "pattern": {"String": " "}, "content": "▁"})", "a b c", "a▁b▁c"},
        {R"({"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "})", "a   b", "a b"},
        {R"j({"type": "Replace", "pattern": {"Regex": "(\\w+)@(\\w+)"}, "content": "$2 at $1"})j", "me@home", "home at me"},
        {R"({"type": "Replace", "pattern": {"String": " "}})", "a b", "a b"},
        {R"({"type": "Replace", "pattern": {}, "content": "x"})", "a b", "a b"},
        {R"({"type": "Lowercase"})", "\u00C0B", "\u00E0b"},
        {R"({"type": "Lowercase"})", "ΣΑΣ", "σασ"},  // per scalar: no final-sigma rule
        {R"({"type": "NFD"})", "\u00E9", "e\u0301"},
        {R"({"type": "NFC"})", "e\u0301", "\u00E9"},
        {R"({"type": "NFKD"})", "\uFB01\u00E9", "fie\u0301"},
        {R"({"type": "NFKC"})", "\uFB01", "fi"},
        {R"({"type": "StripAccents"})", "\u00E9\uFB01", "\u00E9fi"},
        {R"({"type": "Bert"})", "H\u00E9llo\tW\u00F6rld", "hello world"},
        {R"({"type": "BertNormalizer", "lowercase": false})", "H\u00E9llo\tW\u00F6rld", "H\u00E9llo W\u00F6rld"},
        {R"({"type": "Bert", "lowercase": true, "strip_accents": false})", "H\u00E9llo\tW\u00F6rld",
         "h\u00E9llo w\u00F6rld"},
        {R"({"type": "Bert"})", "中文", " 中  文 "},
        {R"({"type": "Bert"})", "a\r\nb", "a b"},
        {R"({"type": "Bert", "handle_chinese_chars": false, "lowercase": false})", std::string("a\0b\u200Bc", 7),
         "abc"},
        {R"({"type": "Bert", "lowercase": false, "strip_accents": true})", "\u1EC7", "e"},  // both marks in U+0300…U+036F
        {R"({"type": "Precompiled"})", "a\u200Bb", "a b"},
        {R"({"type": "Precompiled"})", "x\u0007y", "xy"},
        {R"({"type": "Precompiled"})", "\uFF46\uFF55\uFF4C\uFF4C", "full"},
        {R"({"type": "Precompiled"})", "a\uFF5Eb", "a\uFF5Eb"},
        {R"({"type": "Precompiled"})", "a\uFF5E\uFF5Eb", "a\uFF5Eb"},
        {R"({"type": "Precompiled"})", "\uFF5E", ""},
        {R"({"type": "Precompiled"})", "\uFF41\uFF5E\uFF42", "a\uFF5Eb"},
        {R"({"type": "Strip"})", "  a b \n", "a b"},
        {R"({"type": "Strip", "strip_right": false})", "  a b \n", "a b \n"},
        {R"({"type": "Strip", "strip_left": "f"})", " a ", " a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize(c.config, c.input), c.expected) << c.config << " on " << c.input;
    }
}

TEST(Normalizers, EmptyTextStaysEmpty) {
    // Prepend is left out on purpose: it turns empty text into its mark, as the table above shows.
    for (const char* type : {"Lowercase", "NFC", "NFKC", "Bert", "Precompiled", "StripAccents", "Strip"}) {
        EXPECT_EQ(normalize(std::string(R"({"type": ")") + type + "\"}", ""), "") << type;
    }
}

TEST(Normalizers, FactoryChoices) {
    // Without a type that is a string there is no normalizer, and the factory returns null instead
    // of throwing.
    EXPECT_EQ(NormalizerFactory::fromConfig(json(R"({"prepend": "x"})")), nullptr);
    EXPECT_EQ(NormalizerFactory::fromConfig(json(R"({"type": 3})")), nullptr);
    EXPECT_EQ(NormalizerFactory::fromConfig(pellomar::hub::Config()), nullptr);
    EXPECT_EQ(configurationError(R"({"type": "Foo"})"), "Unsupported Normalizer type: Foo");
    // An empty type is still a string, so it throws like an unknown name. Names are also
    // case-sensitive, as the next check shows.
    EXPECT_EQ(configurationError(R"({"type": ""})"), "Unsupported Normalizer type: ");
    EXPECT_EQ(configurationError(R"({"type": "lowercase"})"), "Unsupported Normalizer type: lowercase");
    EXPECT_EQ(configurationError(R"({"type": "Sequence"})"), "No normalizers in Sequence");
    // The error of an inner normalizer comes out of the Sequence unchanged.
    EXPECT_EQ(configurationError(R"({"type": "Sequence", "normalizers": [{"type": "Bar"}]})"),
              "Unsupported Normalizer type: Bar");
    EXPECT_EQ(configurationError(R"({"type": "Replace", "pattern": {"Regex": "(["}, "content": ""})"),
              "Cannot build regexp from ([");
}

TEST(Normalizers, StringReplacePatternPrefersTheLiteral) {
    // Both kinds are given for the same dot. As a regular expression it would match each character
    // and give "!!!"; as a literal it gives "a!b".
    const auto pattern =
        StringReplacePattern::from(json(R"({"pattern": {"String": ".", "Regex": "."}, "content": "!"})"));
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(pattern->replace("a.b"), "a!b");
}

}  // namespace normalizerTests
