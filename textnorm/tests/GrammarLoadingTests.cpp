// The grammar normaliser's entry points: which grammars a language loads,
// loading from several threads, language codes, and bad or huge input.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fst/languages.hpp"

namespace textnorm::fst::grammarLoadingTests {
namespace {

// Each check runs in a process where no language has been used yet (the
// "threadsafe" death-test style starts a fresh copy of the test program) and
// exits with 0 when it holds.

[[noreturn]] void first_call_loads_only_that_language() {
    bool ok = !fr::CLASSIFY.loaded() && !fr::VERBALIZE.loaded();
    ok = ok && tn_fst("J'ai 23 pommes.", "fr") == std::optional<std::string>("J'ai vingt-trois pommes.");
    ok = ok && fr::CLASSIFY.loaded() && fr::VERBALIZE.loaded();
    ok = ok && !en::CLASSIFY.loaded() && !en::VERBALIZE.loaded() && !en::POST.loaded();
    ok = ok && !es::CLASSIFY.loaded() && !de::CLASSIFY.loaded() && !hi::CLASSIFY.loaded();
    ok = ok && !ja::CLASSIFY.loaded() && !zh::CLASSIFY.loaded();
    std::exit(ok ? 0 : 1);
}

[[noreturn]] void post_processing_grammars_load_with_their_language() {
    bool ok = tn_fst("hello", "en").has_value() && en::POST.loaded() && !hi::POST.loaded();
    ok = ok && tn_fst("नमस्ते", "hi").has_value() && hi::POST.loaded();
    // A text the grammars keep as it is still loads them.
    ok = ok && tn_fst(" ", "de") == std::optional<std::string>(" ") && de::CLASSIFY.loaded() && de::VERBALIZE.loaded();
    std::exit(ok ? 0 : 1);
}

[[noreturn]] void concurrent_first_calls_share_one_copy() {
    constexpr int THREADS = 8;
    std::vector<std::string> results(THREADS);
    std::vector<const Grammar*> classify(THREADS);
    std::vector<const Grammar*> verbalize(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            results[t] = tn_fst("今日は123円です。", "ja").value_or("");
            classify[t] = &ja::CLASSIFY.get();
            verbalize[t] = &ja::VERBALIZE.get();
        });
    }
    for (auto& thread : threads) thread.join();
    bool ok = true;
    for (int t = 0; t < THREADS; ++t) {
        ok = ok && results[t] == "今日は百二十三円です。" && classify[t] == classify[0] && verbalize[t] == verbalize[0];
    }
    std::exit(ok ? 0 : 1);
}

class GrammarLoading : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(GrammarLoading, FirstCallLoadsOnlyThatLanguage) {
    EXPECT_EXIT(first_call_loads_only_that_language(), ::testing::ExitedWithCode(0), "");
}

TEST_F(GrammarLoading, EnglishAndHindiLoadTheirPostProcessingGrammarToo) {
    EXPECT_EXIT(post_processing_grammars_load_with_their_language(), ::testing::ExitedWithCode(0), "");
}

TEST_F(GrammarLoading, ConcurrentFirstCallsShareOneCopy) {
    EXPECT_EXIT(concurrent_first_calls_share_one_copy(), ::testing::ExitedWithCode(0), "");
}

TEST(GrammarEntry, OnlyTheSevenExactCodesAreLanguages) {
    for (std::string_view code : {"en", "zh", "ja", "fr", "es", "de", "hi"}) {
        EXPECT_TRUE(tn_fst("1", code).has_value()) << code;
    }
    for (std::string_view code : {std::string_view("EN"), std::string_view("eng"), std::string_view(""), std::string_view("e"),
                                  std::string_view("en "), std::string_view(" en"), std::string_view("fr-FR"),
                                  std::string_view("en\0", 3)}) {
        EXPECT_EQ(tn_fst("1", code), std::nullopt) << code;
    }
}

TEST(GrammarEntry, TextWithoutTokensComesBackAsItIs) {
    for (std::string_view language : {"en", "ja"}) {
        for (std::string_view text : {"", " ", " \t\n "}) {
            EXPECT_EQ(tn_fst(text, language), std::optional<std::string>(std::string(text))) << language;
        }
    }
}

TEST(GrammarEntry, SurroundingWhiteSpaceIsTrimmedOnceTheTextIsRead) {
    EXPECT_EQ(tn_fst("  I have 2  cats \n", "en"), "I have two cats");
}

TEST(GrammarEntry, ControlCharactersAndOddBytesPassThrough) {
    EXPECT_EQ(tn_fst("a\x01" "b 5 \x7f", "en"), "a\x01" "b five \x7f");
    // Invalid UTF-8 never reaches here through the C interface; even so it
    // neither crashes nor stops the rest of the text being read.
    const std::optional<std::string> odd = tn_fst("\xff\xfe 5", "en");
    ASSERT_TRUE(odd.has_value());
    EXPECT_NE(odd->find("five"), std::string::npos);
    EXPECT_TRUE(tn_fst("\xe4\xbb 5", "zh").has_value());
}

TEST(GrammarEntry, LongTextIsReadPieceByPiece) {
    // Sentences, lines and text without any boundary, in two languages; the
    // white space between pieces is kept.
    struct Row {
        std::string_view language, written, spoken;
    };
    const Row rows[] = {
        {"en", "I have 23 apples. ", "I have twenty three apples. "},
        {"en", "Line 7 costs $5.50\n", "Line seven costs five dollars fifty cents\n"},
        {"ja", "\u4ECA\u65E5\u306F123\u5186\u3067\u3059\u3002",
         "\u4ECA\u65E5\u306F\u767E\u4E8C\u5341\u4E09\u5186\u3067\u3059\u3002"},
    };
    for (const Row& row : rows) {
        std::string written, spoken;
        while (written.size() <= 2 * MAX_INPUT_BYTES) {
            written += row.written;
            spoken += row.spoken;
        }
        // Whole texts this long are not worth printing when they differ.
        EXPECT_TRUE(tn_fst(written, row.language) == spoken) << row.written;
    }
    const std::string unbroken = std::string(MAX_INPUT_BYTES + 100, 'x') + " 5";
    EXPECT_TRUE(tn_fst(unbroken, "en") == std::string(MAX_INPUT_BYTES + 100, 'x') + " five");

    // A text of a few kilobytes too: read whole, its direct search seldom
    // settles and the lattice search then costs far more a byte than on its
    // pieces. Each line reads as it reads alone, and the lines stay lines.
    const std::string_view lines[] = {
        "The quote for 12 seats is $4,500 a year.",
        "Send it by March 3, 2026 at 5:30 p.m.",
        "We met 2 times and agreed on a 15% discount.",
        "Call me on Tuesday about the 3rd option.",
    };
    std::string message, expected;
    for (std::size_t k = 0; message.size() < 4000; ++k) {
        const std::string line(lines[k % std::size(lines)]);
        const std::optional<std::string> alone = tn_fst(line, "en");
        ASSERT_TRUE(alone.has_value());
        message += line + "\n";
        expected += *alone + "\n";
    }
    EXPECT_TRUE(tn_fst(message, "en") == expected);

    // Up to the limit it is read in full.
    std::string large;
    while (large.size() + 8 <= MAX_INPUT_BYTES) large += "word 5. ";
    const std::optional<std::string> spoken = tn_fst(large, "en");
    ASSERT_TRUE(spoken.has_value());
    EXPECT_EQ(spoken->find('5'), std::string::npos);
}

TEST(GrammarEntry, ALineBreakBesideAMarkStillPartsTheWords) {
    // The marks keep the spacing the text gave them; a line break or a tab
    // there parts the words as a space does (they were glued:
    // "client.Send"). Other spaces keep their own spacing.
    struct Row {
        std::string_view language, written, spoken;
    };
    const Row rows[] = {
        {"en", "Call the client.\nSend 5 quotes.", "Call the client. Send five quotes."},
        {"en", "Budget (draft)\n2 options", "Budget (draft) two options"},
        {"en", "Notes:\n* first\r\n* second", "Notes: * first * second"},
        {"en", "Total: 5\tNext", "Total: five Next"},
        {"en", "Done.Next 5", "Done.Next five"},
        {"fr", "Appelez le client.\n5 devis.", "Appelez le client. cinq devis."},
        {"fr", "(version\u00A02)\u00A0\u00BB en 2008.", "(version\u00A02)\u00A0\u00BB en deux mille huit."},
    };
    for (const Row& row : rows) EXPECT_EQ(tn_fst(row.written, row.language), row.spoken) << row.written;
}

TEST(GrammarEntry, CallsFromManyThreadsInManyLanguages) {
    struct Job {
        std::string_view language, written, spoken;
    };
    const Job jobs[] = {
        {"en", "$5.50 please", "five dollars fifty cents please"},
        {"de", "Ich habe 23 Äpfel.", "Ich habe dreiundzwanzig Äpfel."},
        {"zh", "我有123个苹果。", "我有一百二十三个苹果。"},
        {"fr", "J'ai 23 pommes.", "J'ai vingt-trois pommes."},
    };
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const Job& job = jobs[(t + i) % 4];
                if (tn_fst(job.written, job.language) != std::optional<std::string>(std::string(job.spoken))) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace textnorm::fst::grammarLoadingTests
