/*
 * Checks how the tokenizer reads its tokens.txt, one token, a tab and an id per line, and how it
 * maps phonemes to ids. Each test writes a small file into a temporary directory and builds a
 * tokenizer from it; bad files have to fail in the constructor, so a tokenizer that exists has a
 * vocabulary and a pad id. Encoding has two forms that treat unknown symbols differently: text is
 * split into scalars and logs what it drops, while a ready list of tokens drops silently.
 */
#include "nimbrel/TTS/Orbenne/OrbenneError.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneTokenizer.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace OrbenneTokenizerTests {

using namespace nimbrel;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;
using Ids = std::vector<std::int64_t>;

// A small alphabet in the bundle's format: phonemes, stress, punctuation, space.
const std::string kVocabulary = "_\t0\n"
                                " \t3\n"
                                ",\t4\n"
                                ".\t5\n"
                                "h\t10\n"
                                "ə\t11\n"
                                "l\t12\n"
                                "ˈ\t13\n"
                                "o\t14\n"
                                "ʊ\t15\n"
                                "\u0303\t16\n";

OrbenneTokenizer load(const TempDir& dir, const std::string& content) {
    writeFile(dir / "tokens.txt", content);
    return OrbenneTokenizer(dir / "tokens.txt");
}

// Returns the message, or "loaded" when the constructor accepts the file, so that a bad file let
// through shows up as a mismatch in the table.
std::string loadError(const std::string& content) {
    TempDir dir;
    writeFile(dir / "tokens.txt", content);
    try {
        OrbenneTokenizer tokenizer(dir / "tokens.txt");
    } catch (const OrbenneError& e) {
        EXPECT_TRUE(e.is<OrbenneError::TokenizerFailed>()) << e.what();
        return e.what();
    }
    return "loaded";
}

TEST(OrbenneTokenizer, LoadsTheVocabularyAndItsPad) {
    TempDir dir;
    // Blank lines before and after the entries are skipped and do not count towards the 11 tokens.
    const auto tokenizer = load(dir, "\n" + kVocabulary + "\n\n");
    EXPECT_EQ(tokenizer.vocabSize(), 11u);
    EXPECT_EQ(tokenizer.padId(), 0);
    // The line for the space token begins with a blank, so lines must not be trimmed before they
    // are split.
    EXPECT_EQ(tokenizer.tokenToId().at(" "), 3);

    // Ids need not be unique, contiguous or positive; a leading tab defines the empty token.
    const auto odd = load(dir, "a\t7\nb\t7\n_\t-2\n\t+9\n");
    EXPECT_EQ(odd.padId(), -2);
    EXPECT_EQ(odd.tokenToId().at(""), 9);
    EXPECT_EQ(odd.tokenToId().at("b"), 7);

    // The last line needs no newline.
    const auto padOnly = load(dir, "_\t0");
    EXPECT_EQ(padOnly.padId(), 0);
    EXPECT_EQ(padOnly.vocabSize(), 1u);
}

TEST(OrbenneTokenizer, RejectsBadFilesWithTheLineOrTokenAtFault) {
    struct Row {
        std::string content;
        std::string error;
    };
    // A line holds exactly one tab, and the id after it must be a whole decimal integer: blanks
    // around it, a double sign, a hex prefix or a value too large for the id type spoil the line,
    // which the message repeats unchanged. Two lines may share an id, as above, but not a token.
    // An empty file fails only for want of the pad.
    const Row rows[] = {
        {"_\t0\nab\n", "Orbenne tokenizer failure: malformed tokens.txt line: ab"},
        {"_\t0\na\t\n", "Orbenne tokenizer failure: malformed tokens.txt line: a\t"},
        {"_\t0\na\t1\t2\n", "Orbenne tokenizer failure: malformed tokens.txt line: a\t1\t2"},
        {"_\t0\na\t 1\n", "Orbenne tokenizer failure: malformed tokens.txt line: a\t 1"},
        {"_\t0\na\t1 \n", "Orbenne tokenizer failure: malformed tokens.txt line: a\t1 "},
        {"_\t0\na\t+-1\n", "Orbenne tokenizer failure: malformed tokens.txt line: a\t+-1"},
        {"_\t0\na\t0x10\n", "Orbenne tokenizer failure: malformed tokens.txt line: a\t0x10"},
        {"_\t0\na\t99999999999999999999\n",
         "Orbenne tokenizer failure: malformed tokens.txt line: a\t99999999999999999999"},
        // CR LF is one character: the whole file is one line whose id is not an integer.
        {"_\t0\r\na\t1\r\n", "Orbenne tokenizer failure: malformed tokens.txt line: _\t0\r\na\t1\r\n"},
        {"_\t0\na\t1\na\t2\n", "Orbenne tokenizer failure: duplicate token: a"},
        {"a\t1\nb\t2\n", "Orbenne tokenizer failure: tokens.txt has no pad token '_'"},
        {"", "Orbenne tokenizer failure: tokens.txt has no pad token '_'"},
    };
    for (const auto& row : rows) EXPECT_EQ(loadError(row.content), row.error) << row.content;
}

TEST(OrbenneTokenizer, UnreadableFilesNameThePath) {
    TempDir dir;
    const auto missing = dir / "absent.txt";
    writeFile(dir / "latin1.txt", "_\t0\n\xE9\t1\n");
    // Three ways to fail: no such file, bytes that are not valid UTF-8 (0xE9 must be followed by
    // continuation bytes, not a tab), and a directory. The wording after the path is left
    // unchecked.
    for (const auto& path : {missing, dir / "latin1.txt", dir.path()}) {
        try {
            OrbenneTokenizer tokenizer(path);
            ADD_FAILURE() << "loaded " << path;
        } catch (const OrbenneError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("Orbenne tokenizer failure: cannot read " + path.string() +
                                                          ": "))
                << e.what();
        }
    }
}

TEST(OrbenneTokenizer, EncodesScalarByScalarAndReportsEachUnknownOnce) {
    TempDir dir;
    const auto tokenizer = load(dir, kVocabulary);
    testsupport::LogCapture capture;

    // The string_view overload splits text into scalars; the comma, the space and the stress mark
    // are looked up like any letter.
    EXPECT_EQ(tokenizer.tokenIds(std::string_view("həlˈoʊ, hˈoʊ.")), (Ids{10, 11, 12, 13, 14, 15, 4, 3, 10, 13, 14, 15, 5}));
    // A combining mark is its own lookup, not part of its base letter's.
    EXPECT_EQ(tokenizer.tokenIds(std::string_view("o\u0303")), (Ids{14, 16}));
    EXPECT_EQ(tokenizer.tokenIds(std::string_view("")), Ids{});
    EXPECT_EQ(capture.log->count("Skipped OOV phoneme tokens"), 0u);

    // Unknown symbols are dropped; one warning lists each once, in ascending order.
    EXPECT_EQ(tokenizer.tokenIds(std::string_view("zɛhzæa")), (Ids{10}));
    // z occurs twice but is listed once, and the order is by code point, which puts æ and ɛ after
    // the ASCII letters. Comparing all lines also proves that there was just one warning.
    EXPECT_EQ(capture.log->lines(), std::vector<std::string>{"Skipped OOV phoneme tokens: a z æ ɛ"});
    capture.log->clear();
    // ɛ was already reported by the call before; each call starts afresh and warns again.
    EXPECT_EQ(tokenizer.tokenIds(std::string_view("ɛɛ")), Ids{});
    EXPECT_EQ(capture.log->lines(), std::vector<std::string>{"Skipped OOV phoneme tokens: ɛ"});
}

TEST(OrbenneTokenizer, TokenListsKeepKnownTokensSilently) {
    TempDir dir;
    const auto tokenizer = load(dir, kVocabulary);
    testsupport::LogCapture capture;
    // Entries are looked up whole: "oʊ" is dropped although "o" and "ʊ" are both known, and the
    // empty string is dropped because this vocabulary does not define it. The pad symbol is an
    // ordinary token here and gives 0.
    EXPECT_EQ(tokenizer.tokenIds(std::vector<std::string>{"h", "oʊ", "", "_", ".", "ʊ"}), (Ids{10, 0, 5, 15}));
    EXPECT_TRUE(capture.log->lines().empty());
}

}  // namespace OrbenneTokenizerTests
