/*
 * Checks how PhonemeChunker::chunk splits text into trimmed pieces of at most a given number of
 * units. A table first exercises the cutting rules with the default arguments. Later tests switch
 * the unit from characters to scalars, swap the boundary set, and run a generated string through
 * several limits, checking piece length and lost content.
 */
#include "nimbrel/TTS/Shared/PhonemeChunker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace phonemeChunkerTests {

using nimbrel::PhonemeChunker;
using Chunks = std::vector<std::string>;

// A row whose text fits the limit comes back as one trimmed piece, or as none when only blanks
// remain. The window-start row goes on past its first cut: after "abc", the window ",def" has its
// comma in first place, so it is cut hard at four units and "ghij" and "k" follow.
TEST(PhonemeChunker, CutsAtTheRightMostBoundaryElseHard) {
    const struct {
        const char* label;
        std::string text;
        int maxLength;
        Chunks expected;
    } cases[] = {
        {"empty", "", 5, {}},
        {"only blanks", " \t\n \u00a0", 3, {}},
        {"only blanks, short", "  ", 5, {}},
        {"exactly max, trimmed", " abc ", 5, {"abc"}},
        {"one more starts the loop", " abcd ", 5, {"abcd"}},
        // The blank at the third unit is met first and wins over the comma before it.
        {"worked example", "a, b c", 4, {"a,", "b c"}},
        {"punctuation ends the chunk", "abc.defg", 5, {"abc.", "defg"}},
        {"each of the default marks", "ab;cd:ef!gh?ij\u2026kl\u2014mn", 3,
         {"ab;", "cd:", "ef!", "gh?", "ij\u2026", "kl\u2014", "mn"}},
        // The first unit of a window is never a cut point.
        {"boundary only at the window start", "abc ,defghijk", 4, {"abc", ",def", "ghij", "k"}},
        {"hard cut", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"leading blanks skipped", "   abcdefgh", 4, {"abcd", "efgh"}},
        {"blank runs between chunks", "ab    cd ef", 3, {"ab", "cd", "ef"}},
        {"max one", "ab c", 1, {"a", "b", "c"}},
        {"line breaks are white space", "ab\ncd\r\nef", 3, {"ab", "cd", "ef"}},
    };
    for (const auto& c : cases) EXPECT_EQ(PhonemeChunker::chunk(c.text, c.maxLength), c.expected) << c.label;
}

TEST(PhonemeChunker, CharactersOrScalarsAsUnits) {
    // "é" written as e + combining acute: one character, two scalars.
    const std::string e = "e\u0301";
    const std::string text = "ab" + e + "cd";
    EXPECT_EQ(PhonemeChunker::chunk(text, 5), Chunks{text}) << "five characters fit";
    EXPECT_EQ(PhonemeChunker::chunk(text, 3), (Chunks{"ab" + e, "cd"}));
    EXPECT_EQ(PhonemeChunker::chunk(text, 3, PhonemeChunker::defaultBoundaryPunctuation(), true),
              (Chunks{"abe", "\u0301cd"}))
        << "as scalars the character is split";
    // Multi-byte scalars count once each, never by bytes.
    EXPECT_EQ(PhonemeChunker::chunk("\u0259\u02c8\u026a\u0279", 4, PhonemeChunker::defaultBoundaryPunctuation(), true),
              Chunks{"\u0259\u02c8\u026a\u0279"});
    // The first three scalars hold no boundary and are cut hard. The remaining three fit the
    // limit, so the blank inside them stays.
    EXPECT_EQ(PhonemeChunker::chunk("\u0259\u02c8\u026a\u0279 \u0251", 3, PhonemeChunker::defaultBoundaryPunctuation(), true),
              (Chunks{"\u0259\u02c8\u026a", "\u0279 \u0251"}));
}

TEST(PhonemeChunker, CallerBoundarySetReplacesTheDefault) {
    EXPECT_EQ(PhonemeChunker::chunk("ab,cd|ef", 6, {"|"}), (Chunks{"ab,cd|", "ef"}));
    EXPECT_EQ(PhonemeChunker::chunk("ab,cdef", 5, {}), (Chunks{"ab,cd", "ef"})) << "blanks only, none here";
    EXPECT_EQ(PhonemeChunker::chunk("ab cdef", 5, {}), (Chunks{"ab", "cdef"})) << "blanks stay boundaries";
}

TEST(PhonemeChunker, NoChunkExceedsTheLimit) {
    std::string text;
    // The blank test comes first, so multiples of 77 give a blank and no comma. Runs of up to six
    // marks between blanks force hard cuts at limits 1, 2 and 3.
    for (int i = 0; i < 400; ++i) text += (i % 7 == 0 ? " " : i % 11 == 0 ? ", " : "\u0259");
    for (int max : {1, 2, 3, 10, 37}) {
        const Chunks chunks = PhonemeChunker::chunk(text, max, PhonemeChunker::defaultBoundaryPunctuation(), true);
        std::string rejoined;
        for (const auto& c : chunks) {
            size_t scalars = 0;
            for (unsigned char ch : c) scalars += (ch & 0xC0) != 0x80;
            EXPECT_LE(scalars, static_cast<size_t>(max)) << c;
            EXPECT_FALSE(c.empty());
            for (char ch : c)
                if (ch != ' ') rejoined += ch;
        }
        // Blanks are removed from both sides because trimming drops them at piece edges but keeps
        // them inside a piece.
        std::string expected;
        for (char ch : text)
            if (ch != ' ') expected += ch;
        EXPECT_EQ(rejoined, expected) << "nothing but blanks is lost, max " << max;
    }
}

}  // namespace phonemeChunkerTests
