/*
 * Calls the C functions as a client would and checks what they promise: null for input they cannot
 * read, otherwise a string the caller must release. Results mostly pass through take, which turns
 * a returned buffer into a C++ value and frees it. Checks that hold for several functions loop
 * over normalisers(), while the others call one function directly. The rule list is shared by the
 * whole process, so the fixture empties it around each test.
 */
#include "textnorm.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "text.hpp"

namespace cInterfaceTests {

namespace {

// Makes unique_ptr release the buffer through the library's own function; its default, delete,
// would not match how these strings must be given back.
struct Freer {
    void operator()(char* s) const { textnorm_free_string(s); }
};
using Owned = std::unique_ptr<char, Freer>;

// The result as a string, or nothing for a null result.
std::optional<std::string> take(char* result) {
    // The buffer is released when this function returns, so the text has to be copied out first.
    // Null becomes nullopt, which keeps a refusal distinct from an empty result.
    Owned owned(result);
    if (!owned) return std::nullopt;
    return std::string(owned.get());
}

using Normaliser = std::pair<std::string, std::function<char*(const char*)>>;

// The rule-based normalising functions, as functions of one text.
const std::vector<Normaliser>& normalisers() {
    // Built once, on first use, and handed out by reference. textnorm_tn_fst does not fit the
    // one-argument signature because it also needs a language code; the test that wants it adds a
    // wrapper to its own copy.
    static const std::vector<Normaliser> all = {
        {"normalize", textnorm_normalize},
        {"normalize_sentence", textnorm_normalize_sentence},
        {"with_options", [](const char* t) { return textnorm_normalize_sentence_with_options(t, 1, 3, 1); }},
        {"tn_normalize", textnorm_tn_normalize},
        {"tn_normalize_sentence", textnorm_tn_normalize_sentence},
    };
    return all;
}

// Clearing before and after keeps a rule left by one test, even one that failed halfway, from
// changing the results of the next.
class CInterface : public ::testing::Test {
protected:
    void SetUp() override { textnorm_clear_rules(); }
    void TearDown() override { textnorm_clear_rules(); }
};

TEST_F(CInterface, UnusableInputGivesNull) {
    // Each entry breaks UTF-8 in its own way: a lone continuation byte, an overlong form, a
    // surrogate, a sequence cut short after valid text, and a code point above U+10FFFF.
    const std::vector<std::string> bad = {"\x80", "five \xC0\xAF", "\xED\xA0\x80", "ok \xE2\x82", "\xF5\x80\x80\x80"};
    // A copy, so that the extra entry below does not stay in the shared static list.
    std::vector<Normaliser> all = normalisers();
    all.emplace_back("tn_fst", [](const char* t) { return textnorm_tn_fst(t, "en"); });
    for (const auto& [name, fn] : all) {
        EXPECT_EQ(fn(nullptr), nullptr) << name;
        for (const std::string& b : bad) EXPECT_EQ(fn(b.c_str()), nullptr) << name << " " << ::testing::PrintToString(b);
    }
}

TEST_F(CInterface, ResultsAndWhiteSpace) {
    EXPECT_EQ(take(textnorm_normalize("  twenty five ")), "25");
    EXPECT_EQ(take(textnorm_normalize_sentence("I paid five dollars.")), "I paid $5.");
    // Empty or blank sentences give an empty string, not null: null is kept for input that cannot
    // be read.
    EXPECT_EQ(take(textnorm_normalize_sentence("")), "");
    EXPECT_EQ(take(textnorm_normalize_sentence(" \t\n")), "");
    EXPECT_EQ(take(textnorm_tn_normalize_sentence("")), "");
    EXPECT_EQ(take(textnorm_tn_normalize_sentence("  ")), "");
    EXPECT_EQ(take(textnorm_tn_normalize(" Dr. ")), "doctor");
    EXPECT_EQ(take(textnorm_tn_normalize_sentence("Dr. Smith")), "doctor Smith");
    // A whole text that is an amount with a closing point is the amount; in a
    // sentence the point is the full stop and stays.
    EXPECT_EQ(take(textnorm_tn_normalize("$5.")), "five dollars");
    EXPECT_EQ(take(textnorm_tn_normalize_sentence("$5.")), "five dollars.");
    EXPECT_EQ(take(textnorm_tn_normalize_sentence("It costs $5.")), "It costs five dollars.");
    // Control characters pass through untouched.
    EXPECT_EQ(take(textnorm_normalize_sentence("a\x01 twenty\x02")), "a\x01 twenty\x02");
}

TEST_F(CInterface, SentenceOptions) {
    // Three zeros must behave exactly like the function without options, so zero has to mean the
    // default for each of them, including the span limit.
    for (const char* text : {"I have twenty five cats", "the Second of five dollars", "seven forty seven"}) {
        EXPECT_EQ(take(textnorm_normalize_sentence_with_options(text, 0, 0, 0)), take(textnorm_normalize_sentence(text)))
            << text;
    }
    // With a span limit of 1 the two words are never offered together, so the money reading cannot
    // match and only "five" is rewritten. The largest limit, further down, must still give "$5"
    // and not overflow.
    EXPECT_EQ(take(textnorm_normalize_sentence_with_options("five dollars", 0, 1, 0)), "5 dollars");
    // The first and last options are flags: any value other than zero switches them on, hence the
    // 5 here and the 7 below.
    EXPECT_EQ(take(textnorm_normalize_sentence_with_options("seven forty seven", 5, 0, 0)), "747");
    EXPECT_EQ(take(textnorm_normalize_sentence_with_options("Second", 0, 0, 7)), "Second");
    EXPECT_EQ(take(textnorm_normalize_sentence_with_options("Second", 0, 0, 0)), "2nd");
    EXPECT_EQ(take(textnorm_normalize_sentence_with_options("five dollars", 0, UINT32_MAX, 0)), "$5");
}

TEST_F(CInterface, GrammarLanguageCodes) {
    // Codes must match exactly. Another case, a trailing blank, a longer or shorter form, or a
    // language outside the supported set gives null rather than a fallback to English.
    for (const char* code : {"EN", "eng", "", "en ", "e", "it", "zh-CN"}) {
        EXPECT_EQ(take(textnorm_tn_fst("hello", code)), std::nullopt) << code;
    }
    EXPECT_EQ(textnorm_tn_fst("hello", nullptr), nullptr);
    EXPECT_EQ(textnorm_tn_fst(nullptr, "en"), nullptr);
}

TEST_F(CInterface, Rules) {
    // A null on either side or a spoken form that is not valid UTF-8 is ignored, so the count
    // stays at 0.
    textnorm_add_rule(nullptr, "x");
    textnorm_add_rule("x", nullptr);
    textnorm_add_rule("\x80", "x");
    EXPECT_EQ(textnorm_rule_count(), 0u);
    textnorm_add_rule("Gonna", "going to");
    // Same spoken form in another case: the rule is replaced, not added, so the count stays 1 and
    // the newer written form wins.
    textnorm_add_rule("GONNA", "gonna be");
    EXPECT_EQ(textnorm_rule_count(), 1u);
    EXPECT_EQ(take(textnorm_normalize("gonna")), "gonna be");
    // Custom rules serve only the spoken-to-written direction; this direction leaves the word as
    // it is.
    EXPECT_EQ(take(textnorm_tn_normalize("gonna")), "gonna");
    EXPECT_EQ(textnorm_remove_rule(nullptr), 0);
    EXPECT_EQ(textnorm_remove_rule("nothing"), 0);
    EXPECT_EQ(textnorm_remove_rule("gonna"), 1);
    EXPECT_EQ(textnorm_remove_rule("gonna"), 0);
    textnorm_add_rule("a", "b");
    textnorm_clear_rules();
    EXPECT_EQ(textnorm_rule_count(), 0u);
}

TEST_F(CInterface, VersionAndRelease) {
    const char* version = textnorm_version();
    EXPECT_STREQ(version, "0.3.0");
    // The version is one constant string, the same pointer on each call. Unlike the other results
    // it is not the caller's to free.
    EXPECT_EQ(textnorm_version(), version);
    textnorm_free_string(nullptr);
    // Each call hands out a fresh string.
    char* a = textnorm_normalize("five");
    char* b = textnorm_normalize("five");
    // Both strings must still be held here. If the first were freed before the second call, the
    // allocator could hand out the same address again and the comparison would prove nothing.
    EXPECT_NE(a, b);
    textnorm_free_string(a);
    textnorm_free_string(b);
}

// Random sentences from a vocabulary that mixes number words, units,
// punctuation, non-ASCII letters and control characters: every function
// returns valid UTF-8, never null, and never splits a character.
TEST_F(CInterface, AnyValidTextGivesValidText) {
    // Letters such as "İ" change their byte length when lower-cased, so an offset found in
    // lower-cased text and used on the original would cut a character.
    const std::vector<std::string> vocabulary = {
        "one", "two", "twenty", "hundred", "sextillion", "point", "dot", "at", "minus", "dollars", "cents",
        "million", "yuan", "won", "per", "square", "kilometers", "hour", "p", "m", "a", "oh", "double", "plus",
        "ssn", "the", "of", "january", "fifth", "quarter", "to", "past", "o'clock", "nineties", "b", "c", "x",
        "İ", "Σ", "ΜΙΛΛΙΟΝ", "é", "€", "😀", "\u2013", "§", "(", ")", ",", ".", "!", "?", "'", "`", "\"", "\x01",
        "\t", "\u00A0", "\u3000", "MILLİON", "Dr.", "U.S.", "abc123", "50%", "$5", "1,000", "3.5", "10:30",
        "second", "Twelve", "zero", "doctor", "seven", "eleven", "forty", "five", "hyphen", "slash", "colon",
    };
    // A fixed seed repeats the same sentences from run to run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(12345);
    std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
    std::uniform_int_distribution<int> length(0, 24);
    // Only a 0 leaves out the space, so about one join in four glues two entries together, as in
    // "50%$5".
    std::uniform_int_distribution<int> glue(0, 3);
    // Both words are in the vocabulary, so the custom rule can fire within the random sentences
    // too.
    textnorm_add_rule("twenty one", "21!");
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const int n = length(random);
        for (int i = 0; i < n; ++i) {
            if (i > 0 && glue(random) != 0) text += ' ';
            text += vocabulary[pick(random)];
        }
        for (const auto& [name, fn] : normalisers()) {
            const auto out = take(fn(text.c_str()));
            // ASSERT rather than EXPECT, because the next line dereferences the result.
            ASSERT_TRUE(out.has_value()) << name << ": " << text;
            EXPECT_TRUE(textnorm::text::is_valid_utf8(*out)) << name << ": " << text << " -> " << *out;
        }
    }
}

// Very long input is handled in time proportional to its length.
TEST_F(CInterface, LongInput) {
    std::string text;
    while (text.size() < 200000) text += "twelve hundred and twenty five dollars at five p m dot ";
    // A step that grew with the square of the length would make this run very long; the check
    // itself only asks for a result that is not null.
    for (const auto& [name, fn] : normalisers()) {
        EXPECT_NE(take(fn(text.c_str())), std::nullopt) << name;
    }
}

TEST_F(CInterface, ManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    // One counter per thread, so no lock is needed; they are read only after the joins.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value, since the loop goes on changing it while the threads run.
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 200; ++i) {
                // Even threads change the rule list while the others only read. The rules never
                // occur in the two sentences, so the expected results hold at any moment.
                if (t % 2 == 0) {
                    textnorm_add_rule(("rule " + std::to_string(i)).c_str(), "x");
                    textnorm_remove_rule(("rule " + std::to_string(i)).c_str());
                }
                if (take(textnorm_normalize_sentence("pay five dollars now")) != "pay $5 now") ++wrong[t];
                if (take(textnorm_tn_normalize_sentence("Dr. Who")) != "doctor Who") ++wrong[t];
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace

}  // namespace cInterfaceTests
