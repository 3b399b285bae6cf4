#include "nimbrel/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"
#include "nimbrel/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3Error.hpp"

#include "nimbrel/tests/support/ErrorCase.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace supertonic3TextFrontEndTests {

using namespace nimbrel;
using testsupport::caughtCase;
using E = Supertonic3Error;
using Chunks = std::vector<std::string>;

std::string repeated(const std::string& piece, int times, const std::string& separator = "") {
    std::string out;
    for (int i = 0; i < times; ++i) out += (i > 0 ? separator : "") + piece;
    return out;
}

TEST(Supertonic3TextChunkerTest, PacksParagraphsSentencesCommasAndWords) {
    struct Row {
        std::string text;
        int maxLen;
        Chunks chunks;
    };
    const std::vector<Row> rows{
        // Abbreviations are no sentence ends; an over-long sentence goes to
        // the comma level, where a boundary between parts drops the comma.
        {"Dr. Smith arrived. He sat down, opened the book, and read quietly for hours. Done!", 30,
         {"Dr. Smith arrived.", "He sat down, opened the book", "and read quietly for hours.", "Done!"}},
        // Within the limit a paragraph is one chunk, whatever it holds.
        {"  One. Two! Three?  ", 70, {"One. Two! Three?"}},
        {"One two. Three four. Five six seven eight nine.", 25,
         {"One two. Three four.", "Five six seven eight", "nine."}},
        // Words: an over-long word is a chunk of its own.
        {"alpha beta gamma delta supercalifragilistic x", 10, {"alpha beta", "gamma", "delta", "supercalifragilistic", "x"}},
        // Paragraph breaks: a blank line, also with white space or more lines in it.
        {"First one.\n  \nSecond one.\n\n\n\nThird.", 70, {"First one.", "Second one.", "Third."}},
        // A single line break is no paragraph break.
        {"Line one\nline two", 70, {"Line one\nline two"}},
        {" \n\t \n ", 70, {}},
        {"", 70, {}},
        // Mrs. then e.g. inside one long paragraph.
        {"Mrs. Jones met the vs. team, e.g. the winners. They cheered.", 50,
         {"Mrs. Jones met the vs. team, e.g. the winners.", "They cheered."}},
    };
    for (const auto& row : rows) EXPECT_EQ(Supertonic3TextChunker::chunk(row.text, row.maxLen), row.chunks) << row.text;
}

TEST(Supertonic3TextChunkerTest, LengthsAreCountedInCharactersNotBytesOrScalars) {
    // 14 Korean words of three syllables: 55 characters but 165 bytes.
    const std::string korean = repeated("\uAC00\uB098\uB2E4", 14, " ");
    EXPECT_EQ(Supertonic3TextChunker::chunk(korean, Supertonic3Constants::maxChunkLengthCJK), Chunks{korean});
    const std::string longer = repeated("\uAC00\uB098\uB2E4", 15, " ");  // 59 characters
    const Chunks split = Supertonic3TextChunker::chunk(longer, Supertonic3Constants::maxChunkLengthCJK);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0], repeated("\uAC00\uB098\uB2E4", 14, " "));
    // "e" and a combining acute accent are one character.
    const std::string accented = repeated("e\u0301", 5);
    EXPECT_EQ(Supertonic3TextChunker::chunk(accented + " " + accented, 11), Chunks{accented + " " + accented});
    EXPECT_EQ(Supertonic3Constants::maxChunkLength("ja"), 57);
    EXPECT_EQ(Supertonic3Constants::maxChunkLength("ko"), 57);
    EXPECT_EQ(Supertonic3Constants::maxChunkLength("fr"), 70);
}

TEST(Supertonic3UnicodeProcessorTest, PreprocessNormalisesAndTags) {
    struct Row {
        std::string text;
        std::string normalized;
    };
    const std::vector<Row> rows{
        {"Hello world", "Hello world."},
        {"Wait\u2026", "Wait..."},                          // NFKD spells the ellipsis: no extra stop
        {"\u201CQuoted\u201D text", "\"Quoted\" text."},
        {"a  \t b ,c\n d !", "a b,c d!"},
        {"x@y.com", "x at y.com."},
        {"e.g., this i.e., that", "for example, this that is, that."},
        {"\uFF26\uFF55\uFF4C\uFF4C", "Full."},              // full-width forms
        {"a_b/c#d|e[f]g\u2192h", "a b c d e f g h."},
        // A space before an apostrophe goes, after the quotes are folded.
        {"it\u2019s `odd\u2018", "it's'odd'"},
        {"He said ''hi''", "He said'hi'"},
        {"acute\u00B4", "acute \u0301."},                 // NFKD: a space and the combining accent
        {"\u2665love\u00A9 \\o/", "love o."},
        {"Caf\u00E9", "Cafe\u0301."},                      // decomposed; the accent is no closing mark
        {"x \u2014 y \u2013 z", "x - y - z."},
        {"I \U0001F600 you \U0001F1EB\U0001F1F7", "I you."},
        {"\u3053\u3093\u306B\u3061\u306F\u3002", "\u3053\u3093\u306B\u3061\u306F\u3002"},
        {"(aside)", "(aside)"},
    };
    for (const auto& row : rows) {
        const auto p = Supertonic3UnicodeProcessor::preprocess(row.text, "en");
        EXPECT_EQ(p.normalized, row.normalized) << row.text;
        EXPECT_EQ(p.tagged, "<en>" + row.normalized + "</en>");
    }
}

TEST(Supertonic3UnicodeProcessorTest, EncodeGivesFixedRowsOfIdsAndMasks) {
    Supertonic3UnicodeProcessor processor;
    for (int k = 0; k < 128; ++k) processor.indexer.push_back(1000 + k);
    processor.indexer['H'] = -1;  // the table's own "no id"

    const auto encoded = processor.encode({"Hi \u00E9"}, {"en"});
    ASSERT_EQ(encoded.ids.size(), 1u);
    ASSERT_EQ(encoded.ids[0].size(), 128u);
    // "<en>Hi e\u0301.</en>": 15 scalars; the accent lies past the table.
    const std::u32string tagged = U"<en>Hi e\u0301.</en>";
    for (std::size_t j = 0; j < 128; ++j) {
        std::int64_t expected = 0;
        if (j < tagged.size() && tagged[j] < 128 && tagged[j] != U'H') expected = 1000 + static_cast<std::int64_t>(tagged[j]);
        EXPECT_EQ(encoded.ids[0][j], expected) << j;
    }
    ASSERT_EQ(encoded.mask.size(), 1u);
    ASSERT_EQ(encoded.mask[0].size(), 1u);
    ASSERT_EQ(encoded.mask[0][0].size(), 128u);
    for (std::size_t j = 0; j < 128; ++j) EXPECT_EQ(encoded.mask[0][0][j], j < tagged.size() ? 1.0f : 0.0f) << j;

    // 57 Korean syllables with a final consonant are 171 scalars: cut at 128.
    const std::string korean = repeated("\uAC01", 57);
    Supertonic3UnicodeProcessor wide;
    wide.indexer.assign(0x1200, 7);
    const auto cut = wide.encode({korean}, {"ko"});
    EXPECT_EQ(cut.ids[0], std::vector<std::int64_t>(128, 7));
    EXPECT_EQ(cut.mask[0][0], std::vector<float>(128, 1.0f));

    EXPECT_EQ(Supertonic3UnicodeProcessor::mask({0, 3, 200, -2}, 4),
              (std::vector<std::vector<std::vector<float>>>{{{0, 0, 0, 0}}, {{1, 1, 1, 0}}, {{1, 1, 1, 1}}, {{0, 0, 0, 0}}}));
}

TEST(Supertonic3UnicodeProcessorTest, EveryPairIsCheckedBeforeAnyRow) {
    Supertonic3UnicodeProcessor processor;
    processor.indexer.assign(128, 1);
    EXPECT_EQ((caughtCase<E, E::UnsupportedLanguage>([&] { processor.encode({"ok"}, {"EN"}); }).code), "EN");
    caughtCase<E, E::EmptyText>([&] { processor.encode({"\U0001F600 \U0001F389"}, {"en"}); });
    caughtCase<E, E::EmptyText>([&] { processor.encode({"ok", " \u2665 "}, {"en", "en"}); });
    EXPECT_EQ((caughtCase<E, E::UnsupportedLanguage>([&] { processor.encode({"ok", "ok"}, {"en", "xx"}); }).code), "xx");
    EXPECT_EQ(processor.encode({"ok"}, {"na"}).ids.size(), 1u);
    EXPECT_THROW(processor.encode({"ok"}, {}), std::invalid_argument);
}

}  // namespace supertonic3TextFrontEndTests
