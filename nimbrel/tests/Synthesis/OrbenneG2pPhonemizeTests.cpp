// Orbenne G2P driver: raw tokens, hyphenated compounds, clause building at
// punctuation (glued marks read aloud, dashes as ";", quotes and brackets as
// breaks) and the assembled phoneme string.

#include "nimbrel/TTS/Orbenne/G2p/OrbenneG2p.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace OrbenneG2pPhonemizeTests {

using namespace nimbrel;

// Columns: headword, mid, final, unstr, vowel, pause. "he" has a final form
// and "said" and "quietly" pause forms, so clause ends and breaks show.
const OrbenneG2p& g2p() {
    static const OrbenneG2p value = OrbenneG2p::fromText(
        "hello\thəlˈoʊ\n"
        "world\twˈɜːld\n"
        "example\tɪɡzˈæmpəl\n"
        "com\tkˈɑːm\n"
        "what\twˈʌt\n"
        "now\tnˈaʊ\n"
        "wait\twˈeɪt\n"
        "well\twˈɛl\n"
        "maybe\tmˈeɪbi\n"
        "he\thi\thˈiː\n"
        "said\tsˈɛd\t\t\t\tsˈɛdʔ\n"
        "quietly\tkwˈaɪətli\t\t\t\tkwˈaɪətliʔ\n"
        "go\tɡˈoʊ\n"
        "x\tˈɛks\n"
        "ray\tɹˈeɪ\n"
        "x-ray\tˈɛksɹeɪ\n"
        "3\tθɹˈiː\n"
        "4\tfˈɔːɹ\n"
        "two\ttˈuː\n"
        "it's\tˈɪts\n",
        R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {}})");
    return value;
}

TEST(OrbenneG2pPhonemize, ClausesAndPunctuationMakeThePhonemeString) {
    struct Case {
        const char* text;
        const char* phonemes;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n  ", ""},
        {"hello, world", "həlˈoʊ, wˈɜːld"},
        {"hello. world", "həlˈoʊ.wˈɜːld"},
        {"hello ; world:now", "həlˈoʊ; wˈɜːld: nˈaʊ"},
        {"hello   world\n", "həlˈoʊ wˈɜːld"},
        // glued marks: "," read through, "." and "!" read aloud, "?" closes silently
        {"hello,world", "həlˈoʊ wˈɜːld"},
        {"example.com", "ɪɡzˈæmpəl dˈɑːt kˈɑːm"},
        {"hello!world", "həlˈoʊ ˈɛkskləmˌeɪʃən wˈɜːld"},
        {"what?now", "wˈʌtnˈaʊ"},
        {"what? now", "wˈʌt?nˈaʊ"},
        // a mark at either end of the text is never glued
        {"hello.", "həlˈoʊ."},
        {".hello", ".həlˈoʊ"},
        // the ellipsis ends the clause silently; dashes read as ";"
        {"wait…", "wˈeɪt"},
        {"wait… now", "wˈeɪtnˈaʊ"},
        {"well—maybe", "wˈɛl; mˈeɪbi"},
        {"well – maybe", "wˈɛl; mˈeɪbi"},
        // the clause ends only at clause marks: "he" keeps its mid form
        {"he & hello", "hi həlˈoʊ"},
        {"he # / % hello", "hi həlˈoʊ"},
        {"he, hello", "hˈiː, həlˈoʊ"},
        // quotes and brackets give the word before them its pause form
        {"he said (quietly) go", "hi sˈɛdʔ kwˈaɪətliʔ ɡˈoʊ"},
        {"he said \"go\"", "hi sˈɛdʔ ɡˈoʊ"},
        {"(said go", "sˈɛd ɡˈoʊ"},
        {"said go. (quietly go", "sˈɛd ɡˈoʊ.kwˈaɪətli ɡˈoʊ"},
        // compounds: joined only by hyphens touching letters on both sides
        {"x-ray", "ˈɛksɹeɪ"},
        {"x - ray", "ˈɛks ɹˈeɪ"},
        {"x -ray", "ˈɛks ɹˈeɪ"},
        {"3-4", "θɹˈiː fˈɔːɹ"},
        {"it's", "ˈɪts"},
    };
    for (const auto& c : cases) EXPECT_EQ(g2p().phonemizeNormalized(c.text), c.phonemes) << c.text;
}

// Long text is read in pieces, so its working memory stays bounded: cut after
// a sentence end (else a blank), no word is lost, changed or doubled at a cut.
TEST(OrbenneG2pPhonemize, LongTextIsReadInPiecesWithNothingLostAtTheCuts) {
    const auto withoutBlanks = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        return text;
    };
    struct Case {
        std::string unit;
        std::string phonemes;
    };
    for (const Case& c : {Case{"hello world. ", "həlˈoʊwˈɜːld."}, Case{"hello ", "həlˈoʊ"}}) {
        std::string text, expected;
        for (int i = 0; i < 1500; ++i) {
            text += c.unit;
            expected += c.phonemes;
        }
        ASSERT_GT(text.size(), 2 * OrbenneG2p::maxPieceBytes);
        EXPECT_EQ(withoutBlanks(g2p().phonemizeNormalized(text)), expected) << c.unit;
    }
    // What is not read is named once, whichever piece holds it.
    std::string text = "Жук hello. ";
    for (int i = 0; i < 1000; ++i) text += "hello world. ";
    text += "Жук hello. Дом.";
    std::vector<std::string> unread;
    g2p().phonemizeNormalized(text, &unread);
    EXPECT_EQ(unread, (std::vector<std::string>{"Жук", "Дом"}));
}

// Orbenne's pieces never cut a word (a long one read whole costs less per
// byte than its parts), while the other front ends' pieces cut long runs.
TEST(OrbenneG2pPhonemize, PiecesAreCutBetweenWordsOnly) {
    const std::string longWord(10000, 'a');
    const std::string text = longWord + " " + std::string(100, 'b');
    EXPECT_EQ(kokoroText::boundedPieces(text, 4096, false),
              (std::vector<std::string_view>{longWord + " ", std::string(100, 'b')}));
    EXPECT_EQ(kokoroText::boundedPieces(longWord, 4096, false), std::vector<std::string_view>{longWord});
    EXPECT_EQ(kokoroText::boundedPieces(longWord, 4096).size(), 3u);
    std::string glued;
    for (int i = 0; i < 4000; ++i) glued += "don't";
    EXPECT_EQ(kokoroText::boundedPieces(glued, 4096, false).size(), 1u);
    EXPECT_EQ(kokoroText::boundedPieces(std::string(10000, '7'), 4096, false).size(), 1u);

    // Without a blank, any other run is still cut (each of its characters is
    // a token of its own): no piece holds more than the bound, nothing is
    // lost, and a letter keeps its accent (a stack of accents alone is cut).
    for (const std::string& unit : {std::string("@"), std::string("..."), std::string(1, '\0'), std::string("\x01\x1B"),
                                   std::string("a-"), std::string("A.B."), std::string("\xFF!"), std::string("\uFFFD"),
                                   std::string("\U0001F600"), std::string("\u0416\u0443\u043A"), std::string("\u3042"),
                                   std::string("a\u4E00"), std::string("e\u0301"), std::string("\u0301"), std::string("a1")}) {
        std::string run;
        while (run.size() < 20000) run += unit;
        std::string joined;
        for (const std::string_view piece : kokoroText::boundedPieces(run, 4096, false)) {
            EXPECT_LE(piece.size(), 4096u) << unit.size();
            if (unit != "\u0301") {
                EXPECT_NE(static_cast<unsigned char>(piece.front()), 0xCCu) << "a piece starts with an accent";
            }
            joined += piece;
        }
        EXPECT_TRUE(joined == run) << unit.size();
    }
    // A long word before such a run stays whole and is a piece of its own.
    const std::string wordThenMarks = longWord + std::string(5000, '@');
    const std::vector<std::string_view> pieces = kokoroText::boundedPieces(wordThenMarks, 4096, false);
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces.front(), longWord);
}

TEST(OrbenneG2pPhonemize, RawTokensAreCountedInScalars) {
    using Token = OrbenneG2p::RawToken;
    struct Case {
        const char* text;
        std::vector<Token> tokens;
    };
    const Case cases[] = {
        {"don't dogs' 'tis", {{"don't", 0, 5}, {"dogs'", 6, 11}, {"'", 12, 13}, {"tis", 13, 16}}},
        {"café x", {{"caf", 0, 3}, {"é", 3, 4}, {"x", 5, 6}}},
        {"12ab 3.5", {{"12", 0, 2}, {"ab", 2, 4}, {"3", 5, 6}, {".", 6, 7}, {"5", 7, 8}}},
        {"x-ray—“go”", {{"x", 0, 1}, {"-", 1, 2}, {"ray", 2, 5}, {"—", 5, 6}, {"“", 6, 7}, {"go", 7, 9}, {"”", 9, 10}}},
        {"٣٤\u00a0ab", {{"٣٤", 0, 2}, {"ab", 3, 5}}},
        // an ill-formed byte is one replacement character
        {"a\xff" "b", {{"a", 0, 1}, {"\uFFFD", 1, 2}, {"b", 2, 3}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(OrbenneG2p::rawTokens(c.text), c.tokens) << c.text;
}

TEST(OrbenneG2pPhonemize, RawTextIsNormalisedFirst) {
    // typographic quotes folded, the number spelled, then looked up
    EXPECT_EQ(g2p().phonemize("It’s 2"), "ˈɪts tˈuː");
    EXPECT_EQ(g2p().phonemize("hello..."), "həlˈoʊ");
    EXPECT_EQ(g2p().phonemize(""), "");
}

TEST(OrbenneG2pPhonemize, AddressesAreReadWithTheirAtSignsAndSlashes) {
    static const OrbenneG2p withMarks = OrbenneG2p::fromText(
        "write\tɹˈaɪt\n"
        "to\ttə\n"
        "jane\tʤˈeɪn\n"
        "at\tæt\n"
        "example\tɪɡzˈæmpəl\n"
        "dot\tdˈɑːt\n"
        "com\tkˈɑːm\n"
        "slash\tslˈæʃ\n"
        "help\thˈɛlp\n",
        R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {}})");
    struct Case {
        const char* text;
        const char* phonemes;
    };
    const Case cases[] = {
        {"write to jane@example.com", "ɹˈaɪt tə ʤˈeɪn æt ɪɡzˈæmpəl dˈɑːt kˈɑːm"},
        {"write to example.com/help.", "ɹˈaɪt tə ɪɡzˈæmpəl dˈɑːt kˈɑːm slˈæʃ hˈɛlp."},
    };
    for (const auto& c : cases) EXPECT_EQ(withMarks.phonemize(c.text), c.phonemes) << c.text;
}

}  // namespace OrbenneG2pPhonemizeTests
