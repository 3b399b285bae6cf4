/*
 * Checks a text normaliser that turns spoken wording into written form and back. The fixture holds
 * two normalisers that differ only in the tagger they are given: one classes five words as nouns,
 * the other has no word registered. Running a sentence through one or the other shows what masking
 * a noun adds to the underlying conversion. Custom rules are shared by every instance, so the list
 * is emptied around each fixture test. The last test leaves the fixture and uses the default
 * tagger.
 */
#include "nimbrel/ITN/TextNormalizer.hpp"

#include "platform/NaturalLanguage/NameTagger.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace textNormalizerTests {

using namespace nimbrel;
using orvanta::platform::FakeNameTagger;
using orvanta::platform::LexicalClass;

// The fields of a recognition result that normalisation touches.
struct RecognitionResult {
    std::string text;
    float confidence = 0;
    double duration = 0;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    // Holds a plain number because the tests only look at whether a value survives or is reset.
    // The results below are initialised by position, so the field order matters.
    std::optional<int> performanceMetrics;
};

class TextNormalizerBridge : public ::testing::Test {
protected:
    void SetUp() override {
        // Both spellings of "dash" are registered, so the capitalised case below gets a noun
        // answer whichever form the tagger is asked about.
        for (const char* word : {"percent", "Dash", "dash", "slash", "period"}) nouns.setLexicalClass(word, LexicalClass::noun);
        // A rule left over from another test would change the conversions expected here, even
        // though the instances are new.
        untagged.clearRules();
    }
    void TearDown() override { untagged.clearRules(); }
    // The taggers are declared before the normalisers that take their addresses. Members are built
    // in this order and destroyed in reverse, so the pointers outlive their users.
    FakeNameTagger nouns;
    FakeNameTagger none;
    TextNormalizer tagged{&nouns};
    TextNormalizer untagged{&none};
};

TEST_F(TextNormalizerBridge, ProtectsAmbiguousWordsUsedAsOrdinaryWords) {
    // Unprotected, the library turns the word into its symbol; read as a noun it stays.
    const auto symbol = untagged.normalizeSentence("fifty percent");
    EXPECT_NE(symbol.find('%'), std::string::npos) << symbol;
    EXPECT_EQ(tagged.normalizeSentence("fifty percent"), "50 percent");

    struct Case {
        const char* label;
        std::string text;
        std::vector<std::string> restored;  // words in placeholder order
        std::string masked;
    };
    const Case cases[] = {
        {"no ambiguous word: untouched, spacing included", "call  me   tomorrow", {}, "call  me   tomorrow"},
        {"a lone word is never masked", "period", {}, "period"},
        {"capitals checked lower-cased, restored as written", "use a Dash here", {"Dash"}, "use a \uE000 here"},
        {"two words, two placeholders; spaces collapse", "slash  then  period", {"slash", "period"}, "\uE000 then \uE001"},
        {"a word the tagger does not class stays for the library", "hash tag", {}, "hash tag"},
    };
    for (const auto& c : cases) {
        const auto masked = tagged.mask(c.text);
        EXPECT_EQ(masked.text, c.masked) << c.label;
        std::vector<std::string> words;
        // Walks the restore pairs in their stored order, so a case with two words also fixes which
        // placeholder belongs to which word: U+E000 to "slash", U+E001 to "period".
        for (const auto& [placeholder, word] : masked.restore) words.push_back(word);
        EXPECT_EQ(words, c.restored) << c.label;
    }
    EXPECT_EQ(tagged.normalizeSentence("use a Dash here"), "use a Dash here");
    EXPECT_EQ(tagged.normalizeSentence("slash  then  period", 4), "slash then period");
}

TEST_F(TextNormalizerBridge, FallsBackToTheInputWhenTheLibraryGivesNothing) {
    // Not UTF-8: the library refuses it; the input comes back with its spacing.
    const std::string invalid = "bad \xff  period  text";
    // The text contains a registered noun and double spaces, so masking would alter it. Equality
    // therefore shows that the fallback returns the caller's text, not the masked copy.
    EXPECT_EQ(tagged.normalizeSentence(invalid), invalid);
    EXPECT_EQ(tagged.normalizeSentence(invalid, 3), invalid);
    EXPECT_EQ(tagged.normalize(invalid), invalid);
    EXPECT_EQ(tagged.tnNormalize(invalid), invalid);
    EXPECT_EQ(tagged.tnNormalizeSentence(invalid), invalid);
    EXPECT_FALSE(tagged.removeRule(invalid));
}

TEST_F(TextNormalizerBridge, BothDirectionsAndResults) {
    EXPECT_EQ(untagged.normalize("one hundred dollars"), "$100");
    // Only a change is required in this direction, so the exact spoken wording is not pinned.
    EXPECT_NE(untagged.tnNormalize("$100"), "$100");
    EXPECT_NE(untagged.tnNormalizeSentence("It costs $100."), "It costs $100.");

    const RecognitionResult same{"hello there", 0.9f, 2.0, std::vector<std::string>{"x"}, 7};
    EXPECT_EQ(untagged.normalize(same).performanceMetrics, 7) << "unchanged text keeps the metrics";
    const RecognitionResult spoken{"it costs one hundred dollars", 0.8f, 3.0, std::vector<std::string>{"y"}, 7};
    const auto written = untagged.normalize(spoken);
    EXPECT_EQ(written.text, "it costs $100");
    EXPECT_FALSE(written.performanceMetrics) << "a changed text drops them";
    EXPECT_EQ(written.confidence, 0.8f);
    EXPECT_EQ(written.ctcDetectedTerms, spoken.ctcDetectedTerms);
}

TEST_F(TextNormalizerBridge, CustomRulesAreProcessWide) {
    EXPECT_EQ(untagged.version(), "0.3.0");
    EXPECT_FALSE(untagged.removeRule("never added"));
    untagged.addRule("orvanta sync", "OrvantaSync");
    EXPECT_EQ(untagged.ruleCount(), 1);
    // The rule was added in lower case through the other instance, so this also shows that
    // matching ignores capitals.
    EXPECT_EQ(tagged.normalize("Orvanta Sync"), "OrvantaSync") << "another instance sees the same list";
    EXPECT_TRUE(untagged.removeRule("orvanta sync"));
    // Two rules are added so that a count of 0 proves the whole list was emptied.
    untagged.addRule("a", "b");
    untagged.addRule("c", "d");
    untagged.clearRules();
    EXPECT_EQ(untagged.ruleCount(), 0);
    EXPECT_TRUE(TextNormalizer::shared().isTnAvailable());
}

// "two" still becomes "2", so protecting the noun does not switch off conversion for the rest of
// the sentence.
TEST(TextNormalizerWithSystemTagger, KeepsANounUse) {
    // The machine's word lists know "period" as a noun.
    EXPECT_EQ(TextNormalizer().normalizeSentence("the trial period ends in two days"), "the trial period ends in 2 days");
}

}  // namespace textNormalizerTests
