/*
 * Exercises the sentence loop that joins the single parsers. Text is cut into tokens that remember
 * the space before them, spans of tokens are offered to the custom rules and then the built-in
 * classes, longest first, and the results are glued back together. The tests go from cutting and
 * gluing to whole sentences, their options, single spans, custom rules and the written-to-spoken
 * direction. The rules are shared state, so the fixture clears them around each test.
 */
#include "normalize.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "custom_rules.hpp"

namespace textnorm::normalizeTests {
namespace {

// Builds the expected tokens from pairs of text and the white space before it, in that order.
std::vector<Pretoken> tokens(std::vector<std::pair<std::string, std::string>> pairs) {
    std::vector<Pretoken> out;
    for (auto& [text, space] : pairs) out.push_back({text, space});
    return out;
}

// Gives the options defaults, so that a test names only the one it changes.
std::string sentence(std::string_view text, std::size_t max_span = DEFAULT_MAX_SPAN, bool aviation = false,
                     bool skip_second = false) {
    return normalize_sentence_inner(text, max_span, aviation, skip_second);
}

class Normalize : public ::testing::Test {
protected:
    // `add_rule` takes no handle, so its rules outlive the test that adds them. Clearing first
    // guards against rules left by other tests in the process.
    void SetUp() override { custom_rules::clear_rules(); }
    // Clears again so that tests outside this fixture do not see the rules.
    void TearDown() override { custom_rules::clear_rules(); }
};

// Marks become tokens of their own, but a dot or colon between digits stays inside, as in "3.5"
// and "10:30". A run of white space shrinks to one space, and any before the first token is
// dropped.
TEST_F(Normalize, Pretokenize) {
    EXPECT_EQ(pretokenize("(hello)"), tokens({{"(", ""}, {"hello", ""}, {")", ""}}));
    EXPECT_EQ(pretokenize("don't"), tokens({{"don", ""}, {"'", ""}, {"t", ""}}));
    EXPECT_EQ(pretokenize("3.5 at 10:30"), tokens({{"3.5", ""}, {"at", " "}, {"10:30", " "}}));
    EXPECT_EQ(pretokenize("five."), tokens({{"five", ""}, {".", ""}}));
    EXPECT_EQ(pretokenize("  a \t\n b "), tokens({{"a", ""}, {"b", " "}}));
    EXPECT_EQ(pretokenize("a ?!"), tokens({{"a", ""}, {"?", " "}, {"!", ""}}));
    EXPECT_EQ(pretokenize("hello!world"), tokens({{"hello", ""}, {"!", ""}, {"world", ""}}));
    // Marks outside ASCII split off in the same way.
    EXPECT_EQ(pretokenize("x\u2013y §2"), tokens({{"x", ""}, {"\u2013", ""}, {"y", ""}, {"§", " "}, {"2", ""}}));
    EXPECT_EQ(pretokenize("\"(a)\""), tokens({{"\"", ""}, {"(", ""}, {"a", ""}, {")", ""}, {"\"", ""}}));
    // The ideographic space counts as white space, so no token is left.
    EXPECT_TRUE(pretokenize(" \u3000 ").empty());
}

TEST_F(Normalize, Detokenize) {
    // `push_detokenized` appends to its first argument; taking `out` by value gives each check its
    // own copy to change.
    const auto glue = [](std::string out, std::string_view space, std::string_view text) {
        push_detokenized(out, space, text);
        return out;
    };
    EXPECT_EQ(glue("a", " ", "b"), "a b");
    EXPECT_EQ(glue("a", "", "."), "a.");
    // No space was recorded here, yet one is added because a word follows a closing mark. An
    // opening bracket before the word, or another mark after the first, prevents it.
    EXPECT_EQ(glue("wow!", "", "yes"), "wow! yes");
    EXPECT_EQ(glue("(x)", "", "5"), "(x) 5");
    EXPECT_EQ(glue("x\u2013", "", "y"), "x\u2013 y");
    EXPECT_EQ(glue("(", "", "x"), "(x");
    EXPECT_EQ(glue("wow!", "", "."), "wow!.");
    EXPECT_EQ(glue("", "", "x"), "x");
}

TEST_F(Normalize, SentenceSpacingAndPunctuation) {
    EXPECT_EQ(sentence(""), "");
    EXPECT_EQ(sentence(" \t\n "), "");
    EXPECT_EQ(sentence("  I  have\ttwenty five\n cats  "), "I have 25 cats");
    EXPECT_EQ(sentence("hello!world"), "hello! world");
    EXPECT_EQ(sentence("(hello) don't"), "(hello) don't");
    EXPECT_EQ(sentence("It costs five dollars."), "It costs $5.");
    EXPECT_EQ(sentence("(twenty five)"), "(25)");
}

// The longest span that a class accepts wins, so "seven thirty p m" becomes one time instead of
// two numbers and two letters.
TEST_F(Normalize, SentenceClassesAndLongestSpans) {
    EXPECT_EQ(sentence("meet me on january fifth at seven thirty p m"), "meet me on january 5 at 07:30 p.m.");
    EXPECT_EQ(sentence("it is five kilometers per hour or three quarters"), "it is 5 km/h or 3/4");
    EXPECT_EQ(sentence("john dot smith at mail dot example"), "john.smith@mail.example");
    // The comma is the rewrite of a word, so it keeps the space that stood before that word.
    EXPECT_EQ(sentence("hello comma world"), "hello , world");
    // Phrase classes rewrite the longest span that holds their phrase.
    EXPECT_EQ(sentence("the doctor said question mark"), "the dr. said question mark");
    EXPECT_EQ(sentence("zero"), "zero");  // a rewrite equal to its span is ignored
    // Spans of five or more words are not plain cardinals.
    EXPECT_EQ(sentence("one two three four five"), "1234 5");
    EXPECT_EQ(sentence("twenty five"), "25");
}

TEST_F(Normalize, SentenceOptions) {
    // The limit counts words. With one word per span "five" is converted alone and the money class
    // never sees "dollars"; a limit of 0 behaves the same.
    EXPECT_EQ(sentence("five dollars", 1), "5 dollars");
    EXPECT_EQ(sentence("five dollars", 0), "5 dollars");
    EXPECT_EQ(sentence("twenty five", 2), "25");
    EXPECT_EQ(sentence("flight seven forty seven", DEFAULT_MAX_SPAN, true), "flight 747");
    EXPECT_EQ(sentence("flight seven forty seven", DEFAULT_MAX_SPAN, false), "flight 07:47");  // the time class
    // The last flag protects "second" standing alone, whatever its case. It does not reach "twenty
    // second", which still becomes 22nd.
    EXPECT_EQ(sentence("the Second one", DEFAULT_MAX_SPAN, false, true), "the Second 1");
    EXPECT_EQ(sentence("the Second one", DEFAULT_MAX_SPAN, false, false), "the 2nd 1");
    EXPECT_EQ(sentence("twenty second", DEFAULT_MAX_SPAN, false, true), "22nd");
}

// Treats the whole text as one span and tries no shorter ones. Outer spaces are trimmed, inner
// ones stay when nothing matches, and seven spoken digits are written as a phone number.
TEST_F(Normalize, SingleSpan) {
    EXPECT_EQ(normalize_inner("  twenty five  ", false), "25");
    EXPECT_EQ(normalize_inner("  hello   world ", false), "hello   world");
    EXPECT_EQ(normalize_inner("twenty,", false), "20,");
    EXPECT_EQ(normalize_inner("five five five one two three four", false), "555-1234");
    EXPECT_EQ(normalize_inner("Second", false), "2nd");
    EXPECT_EQ(normalize_inner("SECOND", true), "SECOND");
    EXPECT_EQ(normalize_inner("", false), "");
}

TEST_F(Normalize, CustomRulesComeFirst) {
    custom_rules::add_rule("five dollars", "a fiver");
    // The rule matches whatever the case and comes before the money class, which would give "$5".
    EXPECT_EQ(normalize_inner("Five Dollars", false), "a fiver");
    EXPECT_EQ(sentence("it was five dollars."), "it was a fiver.");
    // A rule whose result equals the span is dropped and shorter spans are tried.
    custom_rules::add_rule("five dollars", "five dollars");
    // The rule takes the two-word span, so the money class gets no turn there; "five" alone then
    // becomes 5.
    EXPECT_EQ(sentence("five dollars"), "5 dollars");
    // Written-to-spoken never consults the rules.
    custom_rules::add_rule("hello", "bye");
    EXPECT_EQ(tn_normalize("hello"), "hello");
    EXPECT_EQ(tn_normalize_sentence_with_max_span("hello", DEFAULT_MAX_SPAN), "hello");
}

TEST_F(Normalize, WrittenToSpokenFrame) {
    EXPECT_EQ(tn_normalize_sentence_with_max_span("", DEFAULT_MAX_SPAN), "");
    EXPECT_EQ(tn_normalize_sentence_with_max_span("  \n", DEFAULT_MAX_SPAN), "");
    EXPECT_EQ(tn_normalize_sentence_with_max_span("``hello``", DEFAULT_MAX_SPAN), "\"hello\"");
    // Backticks are replaced in pairs from the left, so the third one is left over.
    EXPECT_EQ(tn_normalize_sentence_with_max_span("say ```hi", DEFAULT_MAX_SPAN), "say \"`hi");
    EXPECT_EQ(tn_normalize_sentence_with_max_span("Dr. Smith", DEFAULT_MAX_SPAN), "doctor Smith");
    EXPECT_EQ(tn_normalize_sentence_with_max_span("call  abc123", DEFAULT_MAX_SPAN), "call abc one two three");
    EXPECT_EQ(tn_normalize("  Dr.  "), "doctor");
    EXPECT_EQ(tn_normalize("  plain words "), "plain words");
    // An empty span has no result at all, unlike the sentence call, which returns an empty text.
    EXPECT_EQ(tn_parse_span(""), std::nullopt);
    EXPECT_EQ(tn_parse_span("Dr."), std::make_pair(std::string("doctor"), std::uint8_t{100}));
}

}  // namespace
}  // namespace textnorm::normalizeTests
