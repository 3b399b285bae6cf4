/*
 * Checks the catalog that lists, for each character with several readings, which bopomofo labels
 * it may take. The text is parsed line by line into characters in order of first appearance and
 * one sorted list of labels, and a character's candidates are indexes into that list. Adding a
 * reading can therefore shift the indexes of other characters. The tests cover the numbering, the
 * tolerated layouts, the errors for malformed lines, loading from a file and the rewriting of tone
 * marks as digits.
 */
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace MandarinPolyphoneCatalogTests {

using nimbrel::MandarinPolyphoneCatalog;
using Indexes = std::vector<std::int64_t>;
namespace t = orvanta::testing;

// Gives the error text, or "built" when the constructor succeeds, so one comparison covers both
// outcomes. An exception of another type is not caught and fails the calling test.
std::string failure(const std::string& text) {
    try {
        MandarinPolyphoneCatalog catalog(text);
    } catch (const MandarinPolyphoneCatalog::LoadError& e) {
        return e.what();
    }
    return "built";
}

// The first 行 line reads ㄒㄧㄥˊ, which sorts to label 1, and its second reading ㄏㄤˊ sorts to label
// 0. The candidates are therefore {1, 0}: sorting the labels must not reorder a character's own
// readings.
TEST(MandarinPolyphoneCatalogTest, LabelsSortedAndCandidatesInFileOrder) {
    // ㄏ is U+310F, ㄒ U+3112, ㄓ U+3113, ㄔ U+3114: sorted, ㄏㄤˊ comes first.
    const MandarinPolyphoneCatalog catalog("行\tㄒㄧㄥˊ\n长 ㄔㄤˊ\n行\tㄏㄤˊ\n长  \t ㄓㄤˇ\n行\tㄒㄧㄥˊ\n张 ㄓㄤˇ\n");
    EXPECT_EQ(catalog.chars(), (std::vector<std::string>{"行", "长", "张"}));
    EXPECT_EQ(catalog.labels(), (std::vector<std::string>{"ㄏㄤˊ", "ㄒㄧㄥˊ", "ㄓㄤˇ", "ㄔㄤˊ"}));
    // A repeated reading gives one candidate; a reading shared by two characters is one label.
    EXPECT_EQ(catalog.candidatesByChar().at("行"), (Indexes{1, 0}));
    EXPECT_EQ(catalog.candidatesByChar().at("长"), (Indexes{3, 2}));
    EXPECT_EQ(catalog.candidatesByChar().at("张"), (Indexes{2}));
    // This index is the position in chars(), not a label index.
    EXPECT_EQ(catalog.charIndex().at("长"), 1);
    // An ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(catalog.candidates("行"), nullptr);
    EXPECT_EQ(*catalog.candidates("行"), (Indexes{1, 0}));
    EXPECT_EQ(catalog.candidates("你"), nullptr);

    EXPECT_EQ(catalog.bopomofo(0), "ㄏㄤˊ");
    EXPECT_EQ(catalog.bopomofo(3), "ㄔㄤˊ");
    // An index outside the four labels, below or above, gives nullopt and does not throw.
    EXPECT_EQ(catalog.bopomofo(-1), std::nullopt);
    EXPECT_EQ(catalog.bopomofo(4), std::nullopt);
    EXPECT_EQ(catalog.bopomofoDigitForm(2), "ㄓㄤ3");
    EXPECT_EQ(catalog.bopomofoDigitForm(4), std::nullopt);
}

// The first variant mixes CRLF, a lone CR between two entries, blank lines and an indented
// comment. The second trims an ideographic space and a no-break space at the ends of lines and
// takes a run of tabs or spaces as one separator.
TEST(MandarinPolyphoneCatalogTest, LineEndingsBlanksAndCommentsChangeNothing) {
    const std::string bare = "行\tㄏㄤˊ\n行\tㄒㄧㄥˊ\n重\tㄓㄨㄥˋ\n重\tㄔㄨㄥˊ";
    const MandarinPolyphoneCatalog plain(bare);
    const std::vector<std::string> variants = {
        "# g2pW polyphones\r\n\r\n行\tㄏㄤˊ\r\n  # indented comment\r\n行\tㄒㄧㄥˊ\r重\tㄓㄨㄥˋ\n\n\n重\tㄔㄨㄥˊ\r\n",
        "\u3000行\tㄏㄤˊ\u00a0\n\t行 ㄒㄧㄥˊ\n重\t\tㄓㄨㄥˋ\n重      ㄔㄨㄥˊ   \n",
    };
    for (const auto& text : variants) {
        const MandarinPolyphoneCatalog other(text);
        EXPECT_EQ(other.chars(), plain.chars()) << text;
        EXPECT_EQ(other.labels(), plain.labels()) << text;
        EXPECT_EQ(other.candidatesByChar(), plain.candidatesByChar()) << text;
        EXPECT_EQ(other.charIndex(), plain.charIndex()) << text;
    }
    // A character and its canonical equivalent are one entry.
    const MandarinPolyphoneCatalog accents("e\u0301 ㄜˊ\n\u00e9 ㄜˋ\n");
    EXPECT_EQ(accents.chars().size(), 1u);
    ASSERT_NE(accents.candidates("e\u0301"), nullptr);
    // The two lines differ in tone, so the merged entry keeps both readings.
    EXPECT_EQ(accents.candidates("e\u0301")->size(), 2u);
}

TEST(MandarinPolyphoneCatalogTest, MalformedLinesFailWithTheirDetail) {
    EXPECT_EQ(failure("行\tㄏㄤˊ\n行\n"), "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '行'");
    EXPECT_EQ(failure("行行 ㄏㄤˊ\n"), "POLYPHONIC_CHARS.txt parse error: expected single hanzi in column 1, got '行行'");
    // The separator is an ASCII space or tab; the trailing space is trimmed first.
    EXPECT_EQ(failure("行 \n"), "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '行'");
    // The ideographic space is trimmed as white space, and the tab goes with it, so the message
    // shows the character alone.
    EXPECT_EQ(failure("行\t\u3000\n"), "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '行'");
    // One character is one grapheme cluster, whatever its scalars.
    EXPECT_EQ(failure("e\u0301 ㄜˊ\n"), "built");
    try {
        MandarinPolyphoneCatalog catalog("行\n");
        FAIL() << "built";
    } catch (const MandarinPolyphoneCatalog::LoadError& e) {
        // The detail holds only the part after the "parse error:" prefix that what() adds.
        // std::get would throw if the error were of another kind.
        EXPECT_EQ(std::get<MandarinPolyphoneCatalog::LoadError::Malformed>(e.kind()).detail,
                  "expected '<hanzi><sep><bopomofo>', got '行'");
    }
}

TEST(MandarinPolyphoneCatalogTest, LoadReadsTheFileAndPassesFileErrorsThrough) {
    const t::TempDir dir;
    t::writeFile(dir / "POLYPHONIC_CHARS.txt", "行\tㄏㄤˊ\n行\tㄒㄧㄥˊ\n");
    EXPECT_EQ(MandarinPolyphoneCatalog::load(dir / "POLYPHONIC_CHARS.txt").labels().size(), 2u);
    EXPECT_THROW(MandarinPolyphoneCatalog::load(dir / "absent.txt"), orvanta::platform::files::FileError);
    // The byte c3 opens a two-byte UTF-8 sequence that the newline cuts short. The failure comes
    // as a FileError, from reading the file, and not as a LoadError from parsing it.
    t::writeFile(dir / "bad.txt", "行\t\xc3\n");
    EXPECT_THROW(MandarinPolyphoneCatalog::load(dir / "bad.txt"), orvanta::platform::files::FileError);
}

// Only a mark at the very end is turned into a digit. A leading ˙ is left in place and the reading
// counts as unmarked, which gives tone 1; an empty reading stays empty and gets no digit.
TEST(MandarinPolyphoneCatalogTest, ToneDigitForm) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ㄇㄚˇ", "ㄇㄚ3"}, {"ㄇㄚ", "ㄇㄚ1"}, {"ㄏㄤˊ", "ㄏㄤ2"}, {"ㄓㄨㄥˋ", "ㄓㄨㄥ4"},
        {"ㄇㄚ˙", "ㄇㄚ5"}, {"˙ㄇㄚ", "˙ㄇㄚ1"}, {"", ""},     {"ˇ", "3"},
    };
    for (const auto& [reading, digits] : cases) EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm(reading), digits) << reading;
}

}  // namespace MandarinPolyphoneCatalogTests
