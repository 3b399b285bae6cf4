/*
 * Exercises the parsers and loader of the Mandarin pinyin dictionary with binary records built in
 * memory, then with tables generated by a Python script. Small helpers write the two record
 * layouts: a code point or a length-prefixed key, followed by a counted list of length-prefixed
 * readings. The tests feed these bytes to the parsers directly or through temporary files, and
 * check lookups, error texts and the behaviour at every possible cut. Both layouts have to match
 * what the parsers read, so a format change must be made in the helpers too.
 */
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <vector>

#include "nimbrel/tests/support/TestHelpers.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace MandarinPinyinDictTests {

using namespace nimbrel;
using Dict = MandarinPinyinDict;
using nimbrel::testsupport::errorText;
using Readings = std::vector<std::string>;

// One count byte, then a length byte and the UTF-8 bytes of each reading, so counts and lengths
// must stay below 256. Lengths are in bytes, not letters: "xíng" is written as 5 because í takes
// two.
std::string readings(const Readings& list) {
    std::string out(1, static_cast<char>(list.size()));
    for (const auto& r : list) out += static_cast<char>(r.size()) + r;
    return out;
}

// The code point goes out low byte first: 0x884C becomes 4C 88 00 00. With no readings the record
// is 5 bytes long.
std::string single(std::uint32_t codePoint, const Readings& list) {
    std::string out;
    for (int b = 0; b < 4; ++b) out += static_cast<char>((codePoint >> (8 * b)) & 0xFF);
    return out + readings(list);
}

// The key length is two bytes, low byte first, and counts UTF-8 bytes: "银行" starts with 06 00.
std::string phrase(const std::string& key, const Readings& list) {
    return std::string{static_cast<char>(key.size() & 0xFF), static_cast<char>(key.size() >> 8)} + key +
           readings(list);
}

TEST(MandarinPinyinDict, ParsesRecordsWithLastDuplicateWinning) {
    // Records are self-delimiting, so plain concatenation forms a table. The second 0x4F60 record
    // replaces the first one's readings instead of adding to them, and a surrogate such as 0xD800
    // is accepted as a key.
    const auto singles = Dict::parseSingles(single(0x884C, {"xíng", "háng"}) + single(0x4F60, {"nǐ"}) +
                                            single(0x4F60, {"nì"}) + single(0x20, {}) + single(0xD800, {""}));
    EXPECT_EQ(singles.at(0x884C), (Readings{"xíng", "háng"}));
    EXPECT_EQ(singles.at(0x4F60), Readings{"nì"});
    EXPECT_TRUE(singles.at(0x20).empty());
    EXPECT_EQ(singles.at(0xD800), Readings{""});

    const auto phrases = Dict::parsePhrases(phrase("银行", {"yín", "háng"}) + phrase("银行", {"yín", "xíng"}) +
                                            phrase("空", {}) + phrase("", {"a"}));
    EXPECT_EQ(phrases.at("银行"), (Readings{"yín", "xíng"}));
    EXPECT_TRUE(phrases.at("空").empty());
    EXPECT_EQ(phrases.at(""), Readings{"a"});

    // The maximum counts characters, not bytes: this key is 12 bytes long but gives 4. Without
    // phrases it is 1, not 0.
    const Dict dict(Dict::parsePhrases(phrase("文件系统", {"wén", "jiàn", "xì", "tǒng"})), {});
    EXPECT_EQ(dict.maxPhraseCharCount(), 4);
    const Dict none(Dict::parsePhrases(""), Dict::parseSingles(""));
    EXPECT_EQ(none.maxPhraseCharCount(), 1);
    EXPECT_TRUE(none.phrases().empty());
    EXPECT_TRUE(none.singles().empty());
}

TEST(MandarinPinyinDict, MalformedRecordsNameThePartAtFault) {
    const std::string good = single(0x4E00, {"yī"});
    // Each row breaks one stage of a record, and the part name tells which. For singles, the
    // 9-byte cut ends after the first reading (4+1+1+3), where the second length byte is due; the
    // 7-byte cut leaves one byte of a three-byte reading. A phrase key that fits but lacks its
    // count byte is reported as payload. Invalid UTF-8 gets the same "is truncated" ending.
    const struct {
        bool singles;
        std::string bytes;
        const char* part;
    } rows[] = {
        {true, good + std::string(4, '\1'), "singles"},
        {true, good + std::string(1, '\1'), "singles"},
        {true, single(0x4E00, {"yī", "yí"}).substr(0, 9), "singles pinyin"},
        {true, single(0x4E00, {"yī"}).substr(0, 7), "singles pinyin payload"},
        {true, single(0x4E00, {"\xC3\x28"}), "singles pinyin utf8"},
        {true, single(0x4E00, {"\xED\xA0\x80"}), "singles pinyin utf8"},
        {false, std::string(2, '\0'), "phrases"},
        {false, std::string{'\x05', '\0', 'a', 'b'}, "phrases payload"},
        {false, std::string{'\x02', '\0', 'a', 'b'}, "phrases payload"},
        {false, phrase("\xFF\xFE", {"a"}), "phrases utf8"},
        {false, phrase("好", {"hǎo", "hào"}).substr(0, 11), "phrases pinyin"},
        {false, phrase("好", {"hǎo"}).substr(0, 8), "phrases pinyin payload"},
        {false, phrase("好", {"\xC0\xAF"}), "phrases pinyin utf8"},
    };
    for (const auto& r : rows) {
        const std::string expected = std::string("Mandarin G2P dict ") + r.part + " is truncated";
        // The void casts give both branches one type, as the conditional operator requires; the
        // parsers return different tables.
        EXPECT_EQ(errorText([&] { r.singles ? (void)Dict::parseSingles(r.bytes) : (void)Dict::parsePhrases(r.bytes); }),
                  expected)
            << r.part;
    }
    // The rows compare only message text, so this pins the exception type.
    EXPECT_THROW(Dict::parseSingles(good + "\1"), Dict::LoadError);
}

TEST(MandarinPinyinDict, EveryCutOfAValidFileIsReadOnlyAtRecordEnds) {
    const std::vector<std::string> singleRecords = {single(0x884C, {"xíng", "háng"}), single(0x4E00, {}),
                                                    single(0x597D, {"", "hǎo"})};
    const std::vector<std::string> phraseRecords = {phrase("银行", {"yín", "háng"}), phrase("", {}),
                                                    phrase("你好", {"nǐ", ""})};
    for (const bool singles : {true, false}) {
        const auto& records = singles ? singleRecords : phraseRecords;
        std::string whole;
        // Zero belongs here because empty input is a valid table with no records.
        std::set<std::size_t> ends = {0};
        // Appending returns the grown string, so its size is the offset just past this record. The
        // singles give 17, 22 and 33.
        for (const auto& r : records) ends.insert((whole += r).size());
        for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
            // The explicit length keeps the zero bytes inside records, which a C string would stop
            // at.
            const std::string_view bytes(whole.data(), cut);
            bool read = true;
            try {
                singles ? (void)Dict::parseSingles(bytes) : (void)Dict::parsePhrases(bytes);
            } catch (const Dict::LoadError&) {
                read = false;
            }
            EXPECT_EQ(read, ends.contains(cut)) << (singles ? "singles cut at " : "phrases cut at ") << cut;
        }
    }
}

TEST(MandarinPinyinDict, LoadReadsBothFilesAndPassesFileErrorsThrough) {
    const orvanta::testing::TempDir dir;
    orvanta::testing::writeFile(dir / "pinyin_single.bin", single(0x597D, {"hǎo", "hào"}));
    orvanta::testing::writeFile(dir / "pinyin_phrases.bin", phrase("你好", {"nǐ", "hǎo"}));
    const Dict dict = Dict::load(dir / "pinyin_single.bin", dir / "pinyin_phrases.bin");
    EXPECT_EQ(dict.singles().at(0x597D).front(), "hǎo");
    EXPECT_EQ(dict.phrases().at("你好").size(), 2U);
    EXPECT_EQ(dict.maxPhraseCharCount(), 2);
    const std::string missing = errorText([&] { Dict::load(dir / "nothing.bin", dir / "pinyin_phrases.bin"); });
    EXPECT_EQ(missing.find("Mandarin G2P dict"), std::string::npos) << missing;
    // Needed beside the previous check, since a load that reported nothing would also lack the
    // dictionary prefix.
    EXPECT_NE(missing, "no error");
}

// The single-character table of Debian's go-pinyin package and the phrase
// list of mandarin_pinyin_dict.py, converted at test time, read back whole.
// How the pipeline reads with them is checked against spoken readings in
// MandarinSpokenReadingsTests.
TEST(MandarinPinyinDict, RealTablesLoadWithEveryReadingInFileOrder) {
    const orvanta::testing::TempDir dir;
    orvanta::testing::runTool({"/usr/bin/python3",
                               orvanta::testing::sourcePath("nimbrel/tests/support/mandarin_pinyin_dict.py").string(),
                               dir.path().string()});
    const Dict dict = Dict::load(dir / "pinyin_single.bin", dir / "pinyin_phrases.bin");
    // A lower bound rather than an exact size, so the test tolerates small changes in the
    // installed table.
    EXPECT_GT(dict.singles().size(), 40000U);
    EXPECT_EQ(dict.maxPhraseCharCount(), 4);

    // Polyphones keep every reading in file order, the default first.
    EXPECT_EQ(dict.singles().at(U'行'), (Readings{"xíng", "háng", "héng", "xìng", "hàng"}));
    EXPECT_EQ(dict.singles().at(U'重').front(), "zhòng");
    EXPECT_EQ(dict.singles().at(U'长'), (Readings{"zhǎng", "cháng"}));
    EXPECT_EQ(dict.phrases().at("银行"), (Readings{"yín", "háng"}));
    EXPECT_EQ(dict.phrases().at("重庆"), (Readings{"chóng", "qìng"}));
}

}  // namespace MandarinPinyinDictTests
