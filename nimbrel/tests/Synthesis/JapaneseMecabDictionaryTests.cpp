/*
 * Checks the reader of compiled MeCab dictionaries: lexicon lookup, features and readings,
 * character classes, connection costs and the rejection of malformed files. Most tests fill a
 * TinyDictionary, write it to a temporary folder and construct the dictionary from there; some
 * then overwrite single files with bytes built by hand to reach one particular check. Lookups go
 * from a key to its token records, and from a record's feature offset to the text columns. The
 * last test reads the dictionaries installed by Debian and is skipped where ipadic is missing.
 */
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/tests/support/JapaneseDictionaryFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <variant>

namespace japaneseMecabDictionaryTests {

using namespace nimbrel;
using namespace nimbrel::testing::japanese;
namespace fs = std::filesystem;
using Dictionary = JapaneseMecabDictionary;

// The description of the ModelNotLoaded error `f` throws.
std::string notLoaded(const std::function<void()>& f) {
    try {
        f();
    } catch (const KokoroAneError& e) {
        // Another kind of KokoroAneError has no name to return, so it comes back as marked text
        // and fails the comparison visibly. Exceptions of other types leave the helper.
        const auto* c = std::get_if<KokoroAneError::ModelNotLoaded>(&e.kind());
        return c ? c->name : std::string("other case: ") + e.what();
    }
    return "nothing thrown";
}

// Builds a lexicon header alone: ten 32-bit words and 32 zero bytes, 72 bytes in all. Counted from
// the start, the version is at byte 4, the context counts at 16 and 20, and the sizes of the trie,
// token and feature sections at 24, 28 and 32. Tests below patch these offsets directly.
std::string header(std::uint32_t version, std::uint32_t trie, std::uint32_t tokens, std::uint32_t features,
                   std::uint32_t left = 4, std::uint32_t right = 4) {
    std::string out;
    for (const std::uint32_t w : {0u, version, 0u, 1u, left, right, trie, tokens, features, 0u}) put32(out, w);
    return out.append(32, '\0');
}

// Every key that starts a text, from every byte, as a plain comparison of
// bytes finds them: keys that stop inside a character (only a damaged
// dictionary has them), texts cut inside one or ending with one, walks that
// die in a character or go on past it.
TEST(JapaneseMecabDictionary, LexiconFindsTheKeysAComparisonOfBytesFinds) {
    // Without and with keys that stop inside a text's first character.
    const std::vector<std::string> whole{"あ", "あい", "い", "かき", "a", "aあ", "漢字", "字\xE3"};
    // あ is the bytes E3 81 82, so with these extra keys a search at its start has to report
    // lengths 1, 2 and 3, where the whole keys give only 3.
    const std::vector<std::string> cut = [&] {
        std::vector<std::string> keys = whole;
        keys.insert(keys.end(), {"\xE3\x81", "\xE3", "か\xE3\x81"});
        return keys;
    }();
    const std::vector<std::string> texts{"あいかき", "かきあ", "aあい", "漢字", "あ", "か", "き", "\xE3\x81",
                                         "あ\xE3\x81", "かあ\xE3", "字\xE3\x81\x82", "\x81\x82い", "aa"};
    for (const std::vector<std::string>* keys : {&whole, &cut}) {
        const orvanta::testing::TempDir dir;
        TinyDictionary tiny;
        for (const std::string& key : *keys) tiny.words.push_back({key, 0, 0, 1, "x"});
        tiny.write(dir.path());
        const Dictionary dictionary(dir.path());
        for (const std::string& text : texts)
            for (std::size_t start = 0; start <= text.size(); ++start) {
                // The expected lengths come from testing each key against the rest of the text. At
                // start == text.size() the rest is empty and nothing matches, since no key is
                // empty.
                std::vector<std::int64_t> expected;
                for (const std::string& key : *keys)
                    if (std::string_view(text).substr(start).starts_with(key))
                        expected.push_back(static_cast<std::int64_t>(key.size()));
                // Only the expected side is sorted. The search result is compared as it comes, so
                // this also checks that shorter keys are reported first.
                std::sort(expected.begin(), expected.end());
                std::vector<std::int64_t> found;
                for (const auto& [value, length] : dictionary.system().commonPrefixSearch(text, start)) {
                    // The low byte of a trie value is the number of records for the key, here 1
                    // because no key is repeated.
                    EXPECT_EQ(value & 0xFF, 1);
                    found.push_back(length);
                }
                EXPECT_EQ(found, expected) << text << " from " << start << (keys == &cut ? ", cut keys" : "");
            }
    }
}

TEST(JapaneseMecabDictionary, LexiconFindsEveryPrefixShortestFirstWithItsRecordsAndFeatures) {
    const orvanta::testing::TempDir dir;
    TinyDictionary tiny;
    // 東京 is listed twice on purpose: one key with two records, told apart by their contexts and
    // costs.
    tiny.words = {{"東", 1, 2, -100, "名詞,トー,ヒガシ"},
                  {"東京", 2, 3, 300, "名詞,トーキョー,トウキョウ"},
                  {"東京", 3, 1, 400, "固有,*,トウキョウ"},
                  {"東京都", 1, 1, 10, "名詞"},
                  {"京", 0, 0, 7, "名詞,キョー"}};
    tiny.write(dir.path());
    const Dictionary dictionary(dir.path());
    const auto& lexicon = dictionary.system();

    const std::string text = "東京都庁";
    const auto found = lexicon.commonPrefixSearch(text, 0);
    // Three keys start the text: 東, 東京 and 東京都, at three bytes a character, so the lengths are 3,
    // 6 and 9. The search counts keys, whereas entries() below counts records and gives four.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].second, 3);
    EXPECT_EQ(found[1].second, 6);
    EXPECT_EQ(found[2].second, 9);
    EXPECT_EQ(found[1].first & 0xFF, 2);  // two records for 東京

    const auto entries = lexicon.entries(text, 0);
    ASSERT_EQ(entries.size(), 4u);
    // The fields are byte length, left context, right context, cost and feature offset. The offset
    // is compared with itself, as it depends on the file's layout; the feature() checks below show
    // that it leads to the right text.
    EXPECT_EQ(entries[0], (Dictionary::Entry{3, 1, 2, -100, entries[0].featureOffset}));
    EXPECT_EQ(entries[1].byteLength, 6);
    EXPECT_EQ(entries[1].cost, 300);
    // The second record of 東京, so records of one key keep the order in which they were listed.
    EXPECT_EQ(entries[2].leftID, 3);
    EXPECT_EQ(entries[3].byteLength, 9);

    EXPECT_EQ(lexicon.entries(text, 3).size(), 1u);        // 京 from the middle
    EXPECT_TRUE(lexicon.entries(text, 9).empty());         // 庁 is not listed
    EXPECT_TRUE(lexicon.entries(std::string("\xe6"), 0).empty());  // a cut-off byte
    // Without a start position the whole text must be a key: 東京 gives its two records but not the
    // one for 東, and 東京都庁 gives nothing although three keys start it.
    EXPECT_EQ(lexicon.entries(std::string_view("東京")).size(), 2u);
    EXPECT_TRUE(lexicon.entries(std::string_view("東京都庁")).empty());

    // Columns 2 and 3; "*" and absent columns are empty; offsets past the end give nothing.
    EXPECT_EQ(lexicon.feature(entries[0].featureOffset), (Dictionary::Feature{"名詞", "トー", "ヒガシ"}));
    EXPECT_EQ(lexicon.feature(entries[2].featureOffset), (Dictionary::Feature{"固有", "", "トウキョウ"}));
    EXPECT_EQ(lexicon.feature(entries[3].featureOffset), (Dictionary::Feature{"名詞", "", ""}));
    EXPECT_EQ(lexicon.feature(lexicon.entries(std::string_view("京"))[0].featureOffset),
              (Dictionary::Feature{"名詞", "キョー", ""}));
    // An offset far beyond this small feature section.
    EXPECT_EQ(lexicon.feature(1 << 20), Dictionary::Feature{});
}

// The tokenizer reads only the two reading columns; they must be what the
// whole feature gives, damaged bytes repaired alike.
TEST(JapaneseMecabDictionary, ReadingsAreTheFeaturesSecondAndThirdColumns) {
    const orvanta::testing::TempDir dir;
    TinyDictionary tiny;
    // Features with more columns than needed, with too few, with empty ones, with "*" alone or
    // beside other characters, and with invalid or cut-off UTF-8 inside and around the two reading
    // columns.
    const std::vector<std::string> features = {
        "名詞,トー,ヒガシ", "名詞,トー,ヒガシ,ひがし,東", "固有,*,トウキョウ", "名詞", "名詞,キョー", "名詞,,",
        "名詞,*,*", "\xff,\xe3\x83,\xe3\x82\xa2\xff,x", "a,b\xe3,c\x80\x80", "*,**,*x"};
    const std::vector<std::string> keys = {"あ", "い", "う", "え", "お", "か", "き", "く", "け", "こ"};
    // Each feature gets a key of its own, so the lookup below finds exactly one record and k names
    // the failing case.
    for (std::size_t k = 0; k < features.size(); ++k) tiny.words.push_back({keys[k], 1, 1, 0, features[k]});
    tiny.write(dir.path());
    const Dictionary dictionary(dir.path());
    const auto& lexicon = dictionary.system();
    // Filled beforehand and reused in every round: readings() has to overwrite both strings, also
    // when a column is missing or the offset lies past the end.
    std::string pron = "stale", kana = "stale";
    for (std::size_t k = 0; k < features.size(); ++k) {
        SCOPED_TRACE(k);
        const auto entries = lexicon.entries(std::string_view(keys[k]));
        ASSERT_EQ(entries.size(), 1u);
        const auto whole = lexicon.feature(entries[0].featureOffset);
        lexicon.readings(entries[0].featureOffset, pron, kana);
        EXPECT_EQ(pron, whole.pron);
        EXPECT_EQ(kana, whole.kana);
    }
    lexicon.readings(1 << 20, pron, kana);
    EXPECT_EQ(pron, "");
    EXPECT_EQ(kana, "");
}

TEST(JapaneseMecabDictionary, RecordsPastTheTokenSectionAreSkipped) {
    const orvanta::testing::TempDir dir;
    TinyDictionary tiny;
    // Two records under one key, so the trie value says there are two. Only the token section is
    // shortened below; the trie keeps its count.
    tiny.words = {{"あ", 0, 0, 1, "a,ア,ア"}, {"あ", 0, 0, 2, "b,ア,ア"}};
    tiny.write(dir.path());
    // Cut the second record away and shrink the header to match.
    std::string bytes = lexiconBytes(tiny.words, 4, 4);
    std::uint32_t trie = 0;
    // The trie size is stored with its lowest byte first, so it is put together from byte 27 down
    // to byte 24.
    for (int i = 3; i >= 0; --i) trie = trie << 8 | static_cast<unsigned char>(bytes[24 + i]);
    // A token record is 16 bytes. The records start after the 72-byte header and the trie, so the
    // second one begins 16 bytes further on.
    bytes.erase(72 + trie + 16, 16);
    // Sets the token section's size to 16. File and header shrink by the same amount, so the check
    // of the file's length still passes. The explicit length 4 is needed because the literal
    // contains zero bytes.
    bytes.replace(28, 4, std::string("\x10\0\0\0", 4));
    writeFile(dir / "sys.dic", bytes);

    const Dictionary dictionary(dir.path());
    const auto entries = dictionary.system().entries(std::string_view("あ"));
    // The trie promises two records, but only the one inside the section is returned.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].cost, 1);
    EXPECT_EQ(dictionary.system().tokenCount(), 1);
}

TEST(JapaneseMecabDictionary, MalformedFilesAreRejectedWithTheirMeasures) {
    const orvanta::testing::TempDir dir;
    // A well-formed lexicon with one word. One byte more makes its length differ from what the
    // header implies, and nothing else is wrong with it.
    const std::string good = lexiconBytes({{"a", 0, 0, 0, "x"}}, 4, 4);
    std::string longer = good + "!";
    std::uint32_t trie = 0;
    for (int i = 3; i >= 0; --i) trie = trie << 8 | static_cast<unsigned char>(good[24 + i]);
    const std::string implied = std::to_string(good.size());

    // Each row reaches one check. Two lexicon rows have lengths that agree with their headers, yet
    // 12 bytes of trie are no whole number of 8-byte units and 24 bytes of tokens no whole number
    // of 16-byte records; both are reported as an empty section. The matrix of 2×3 contexts needs
    // 4 + 6 × 2 = 16 bytes and has 14.
    const struct {
        const char* name;
        std::string bytes;
        std::string message;
    } lexicons[] = {
        {"sys.dic", std::string(71, '\0'), "MeCab dictionary sys.dic is truncated"},
        {"sys.dic", header(0, 0, 0, 0).substr(0, 4) + std::string(68, '\0'),
         "MeCab dictionary sys.dic has version 0, expected 102"},
        {"unk.dic", header(101, 8, 16, 4), "MeCab dictionary unk.dic has version 101, expected 102"},
        {"sys.dic", header(102, 0, 0, 0), "MeCab dictionary sys.dic has an empty section"},
        {"sys.dic", header(102, 12, 16, 4) + std::string(32, '\0'), "MeCab dictionary sys.dic has an empty section"},
        {"sys.dic", header(102, 8, 24, 4) + std::string(36, '\0'), "MeCab dictionary sys.dic has an empty section"},
        {"sys.dic", header(102, 8, 16, 4, 0), "MeCab dictionary sys.dic has an empty section"},
        {"unk.dic", longer, "MeCab dictionary unk.dic is " + std::to_string(longer.size()) + " bytes, header implies " + implied},
        {"char.bin", std::string(3, '\0'), "MeCab char.bin is truncated"},
        {"char.bin", std::string(262144, '\0'), "MeCab char.bin is 262144 bytes with 0 categories"},
        {"char.bin", std::string("\x01\0\0\0", 4) + std::string(262144, '\0'),
         "MeCab char.bin is 262148 bytes with 1 categories"},
        {"matrix.bin", std::string(3, '\0'), "MeCab matrix.bin is truncated"},
        {"matrix.bin", std::string(4, '\0'), "MeCab matrix.bin is 4 bytes for 0\u00D70 contexts"},
        {"matrix.bin", std::string("\x02\0\x03\0", 4) + std::string(10, '\0'),
         "MeCab matrix.bin is 14 bytes for 2\u00D73 contexts"},
        {"ja_words.txt", "", "Japanese G2P asset ja_words.txt is empty"},
    };
    for (const auto& c : lexicons) {
        // The file on disk is called "asset" throughout: the name passed in, not the path, selects
        // the check and appears in the message.
        writeFile(dir / "asset", c.bytes);
        EXPECT_EQ(notLoaded([&] { Dictionary::validateAsset(c.name, dir / "asset"); }), c.message) << c.message;
    }

    // Good files of every kind pass, and a missing one is a file-system error.
    TinyDictionary tiny;
    tiny.write(dir / "good");
    for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"}) {
        // validateAsset refuses an empty word list, so this one is given a line first.
        if (std::string(name) == "ja_words.txt") writeFile(dir / "good" / name, "東京都\n");
        EXPECT_NO_THROW(Dictionary::validateAsset(name, dir / "good" / name)) << name;
    }
    EXPECT_THROW(Dictionary::validateAsset("sys.dic", dir / "missing"), fs::filesystem_error);

    // The dictionary itself runs the same checks, naming the lexicon's file.
    writeFile(dir / "good" / "unk.dic", std::string(71, '\0'));
    // Only unk.dic was replaced, so the message has to name that file and not sys.dic.
    EXPECT_EQ(notLoaded([&] { Dictionary d(dir / "good"); }), "MeCab dictionary unk.dic is truncated");
}

TEST(JapaneseMecabDictionary, ContextCountsMustMatchTheMatrix) {
    const orvanta::testing::TempDir dir;
    TinyDictionary tiny;
    tiny.write(dir.path());
    // Five left contexts against the matrix's four. The file is well formed in itself; only the
    // comparison between files can refuse it.
    writeFile(dir / "unk.dic", lexiconBytes(tiny.unknown, 5, 4));
    EXPECT_EQ(notLoaded([&] { Dictionary d(dir.path()); }),
              "MeCab dictionary contexts 5\u00D74 do not match matrix.bin 4\u00D74");
    // unk.dic still disagrees from the step before, but the message now gives the numbers of
    // sys.dic: the system lexicon is compared first.
    writeFile(dir / "sys.dic", lexiconBytes({{"語", 0, 0, 0, "x"}}, 4, 3));
    EXPECT_EQ(notLoaded([&] { Dictionary d(dir.path()); }),
              "MeCab dictionary contexts 4\u00D73 do not match matrix.bin 4\u00D74");
    // Both lexicons still disagree with the matrix, yet the missing file is what gets reported, so
    // the matrix is opened before the counts are compared.
    std::filesystem::remove(dir / "matrix.bin");
    EXPECT_THROW(Dictionary d(dir.path()), fs::filesystem_error);
}

TEST(JapaneseMecabDictionary, CharacterClassesAndConnectionCosts) {
    const orvanta::testing::TempDir dir;
    TinyDictionary tiny;
    // Gives U+0000 a record of its own with category 3, so that characters falling back to it can
    // be told from those with another record.
    tiny.ranges.push_back({0, 0, 3, true, false, 5});
    tiny.contexts = 3;
    // The first number of each pair is the right context of the left word, the second the left
    // context of the right word. Cells not listed are expected to be 0.
    tiny.costs = {{{2, 1}, -7}, {{1, 2}, 300}};
    // The matrix is now 3×3, so the unknown-word entries are moved to context 0, which exists in
    // it.
    for (auto& t : tiny.unknown) t.left = t.right = 0;
    tiny.write(dir.path());
    const Dictionary d(dir.path());

    EXPECT_EQ(d.categoryNames(), categoryNames());
    const auto kana = d.charInfo(U'か');
    EXPECT_EQ(kana.defaultType(), 6u);
    EXPECT_EQ(kana.length(), 2u);
    EXPECT_FALSE(kana.group());
    EXPECT_FALSE(kana.invoke());
    // Membership is tested by category number: か belongs to its default category 6 and not to 7.
    EXPECT_TRUE(kana.isKindOf(6));
    EXPECT_FALSE(kana.isKindOf(7));
    EXPECT_TRUE(d.charInfo(U'ア').group());
    EXPECT_TRUE(d.charInfo(U'ア').invoke());
    // U+FFFF and everything above read the record of U+0000.
    EXPECT_EQ(d.charInfo(U'\U0001F600').raw, d.charInfo(0).raw);
    EXPECT_EQ(d.charInfo(0xFFFF).raw, d.charInfo(0).raw);
    EXPECT_EQ(d.charInfo(0).defaultType(), 3u);
    // U+FFFE is the last character with a record of its own; the fallback starts one above it.
    EXPECT_NE(d.charInfo(0xFFFE).raw, d.charInfo(0).raw);

    // Right context of the left word first; negative costs keep their sign.
    EXPECT_EQ(d.connectionCost(2, 1), -7);
    EXPECT_EQ(d.connectionCost(1, 2), 300);
    EXPECT_EQ(d.connectionCost(1, 1), 0);
    // With three contexts the valid numbers are 0 to 2. A context of 3 on either side costs 0
    // instead of reading outside the matrix.
    EXPECT_EQ(d.connectionCost(3, 0), 0);
    EXPECT_EQ(d.connectionCost(0, 3), 0);

    // A row per left context reads the same cells; one outside the matrix is all zeros.
    for (std::int64_t left = -1; left <= 4; ++left)
        for (std::int64_t right = 0; right < 3; ++right)
            EXPECT_EQ(d.connectionRow(left).cost(right), d.connectionCost(right, left)) << right << " " << left;
}

TEST(JapaneseMecabDictionary, ReadsDebianCompiledDictionaries) {
    const fs::path ipadic = "/var/lib/mecab/dic/ipadic-utf8";
    // Needs an installed system dictionary, so it is skipped, not failed, on machines without one.
    if (!fs::exists(ipadic / "sys.dic")) GTEST_SKIP() << "mecab-ipadic-utf8 is not installed";
    const Dictionary d(ipadic);
    EXPECT_EQ(d.leftSize(), 1316);
    EXPECT_EQ(d.categoryNames().front(), "DEFAULT");
    EXPECT_EQ(d.categoryNames()[6], "HIRAGANA");
    EXPECT_EQ(d.charInfo(U'あ').defaultType(), 6u);
    EXPECT_EQ(d.charInfo(U'カ').defaultType(), 7u);
    EXPECT_EQ(d.charInfo(U'漢').defaultType(), 2u);
    // ipadic's feature: part of speech, then its two subdivisions.
    const auto entries = d.system().entries(std::string_view("東京"));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(d.system().feature(entries[0].featureOffset).firstColumn, "名詞");
    // The unknown-word lexicon is keyed by category names instead of words, hence the lookup of
    // "KATAKANA".
    EXPECT_FALSE(d.unknown().entries(std::string_view("KATAKANA")).empty());
    for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"})
        EXPECT_NO_THROW(Dictionary::validateAsset(name, ipadic / name)) << name;

    const fs::path unidic = "/var/lib/mecab/dic/unidic";
    // A plain return, because the ipadic checks above have already run and their result should
    // count.
    if (!fs::exists(unidic / "sys.dic")) return;
    const Dictionary u(unidic);
    // The two context counts differ here, so mixing up left and right would be noticed.
    EXPECT_EQ(u.leftSize(), 15626);
    EXPECT_EQ(u.rightSize(), 15388);
    EXPECT_FALSE(u.system().entries(std::string_view("天気")).empty());
}

}  // namespace japaneseMecabDictionaryTests
