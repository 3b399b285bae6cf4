#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseCapitalWords.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseLatinWords.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"
#include "nimbrel/tests/support/JapaneseDictionaryFixtures.hpp"
#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace japaneseRealTextTests {

using namespace nimbrel;
using namespace nimbrel::testing::japanese;
namespace fs = std::filesystem;

std::string show(const std::vector<ReferenceWord>& words) {
    std::string out;
    for (const auto& w : words) out += w.surface + "/" + w.pron + "/" + w.kana + " ";
    return out;
}

std::string show(const std::vector<JapaneseTokenizer::Word>& words) {
    std::string out;
    for (const auto& w : words) out += w.surface + "/" + w.pron + "/" + w.kana + " ";
    return out;
}

struct Comparison {
    std::size_t same = 0;
    std::vector<std::string> differences;
};

Comparison compare(const fs::path& ours, const fs::path& reference, int pron, int kana,
                   const std::vector<std::string>& sentences) {
    const auto expected = mecabReference(reference, sentences, pron, kana);
    EXPECT_EQ(expected.size(), sentences.size());
    const JapaneseTokenizer tokenizer{std::make_shared<const JapaneseMecabDictionary>(ours)};
    Comparison result;
    for (std::size_t i = 0; i < sentences.size() && i < expected.size(); ++i) {
        const auto words = tokenizer.tokenize(sentences[i]);
        bool same = words.size() == expected[i].size();
        for (std::size_t k = 0; same && k < words.size(); ++k)
            same = words[k].surface == expected[i][k].surface && words[k].pron == expected[i][k].pron &&
                   words[k].kana == expected[i][k].kana;
        if (same)
            ++result.same;
        else
            result.differences.push_back(sentences[i] + "\n  ours:  " + show(words) + "\n  mecab: " + show(expected[i]));
    }
    return result;
}

void expectIdentical(const Comparison& result, std::size_t total) {
    std::cout << result.same << " of " << total << " sentences identical\n";
    EXPECT_EQ(result.same, total);
    for (std::size_t i = 0; i < result.differences.size() && i < 20; ++i) ADD_FAILURE() << result.differences[i];
}

const fs::path ipadic = "/var/lib/mecab/dic/ipadic-utf8";
const fs::path unidic = "/var/lib/mecab/dic/unidic";

// Text that stresses the character classes: long Latin runs, emoji (past
// U+FFFF), half- and full-width forms, Greek and Cyrillic, tabs, digits.
const std::vector<std::string> constructed{
    "https://www.debian.org/doc/manuals/debian-reference/index.ja.html を参照してください。",
    "絵文字😀を含む文😀😀です。",
    "ｶﾀｶﾅの半角文字とＡＢＣの全角英字。",
    "１２３４５６７８９０番の電話、123-4567 と 3.14 も。",
    "ΑΒΓ と АБВ の文字。",
    "タブ\t区切り\tの\t文",
    " 先頭と末尾の空白 ",
    "東京都庁へ行きました。すもももももももものうち。",
    "ヴァイオリンとウィスキーとフィルム。",
};

TEST(JapaneseRealText, TokenizerSegmentsAndReadsLikeMecabWithIpadic) {
    const auto sentences = debianJapaneseSentences();
    if (!fs::exists(ipadic / "sys.dic") || sentences.empty()) GTEST_SKIP() << "mecab-ipadic-utf8 or debian-reference-ja missing";
    // Pronunciation (column 8) and reading (column 7) moved to where the front end reads them.
    const orvanta::testing::TempDir dir;
    convertDebianDictionary(ipadic, dir / "ipadic", 8, 7);
    expectIdentical(compare(dir / "ipadic", ipadic, 8, 7, sentences), sentences.size());
    expectIdentical(compare(dir / "ipadic", ipadic, 8, 7, constructed), constructed.size());
}

TEST(JapaneseRealText, TokenizerSegmentsLikeMecabWithUnidic) {
    const auto sentences = debianJapaneseSentences();
    if (!fs::exists(unidic / "sys.dic") || sentences.empty()) GTEST_SKIP() << "unidic-mecab or debian-reference-ja missing";
    // As installed: columns 2 and 3 are part-of-speech subdivisions, often empty.
    expectIdentical(compare(unidic, unidic, 1, 2, sentences), sentences.size());
    expectIdentical(compare(unidic, unidic, 1, 2, constructed), constructed.size());
    // Pronunciation (column 9) and reading (column 20) moved to where the front end reads them.
    const orvanta::testing::TempDir dir;
    convertDebianDictionary(unidic, dir / "unidic", 9, 20);
    expectIdentical(compare(dir / "unidic", unidic, 9, 20, sentences), sentences.size());

    // Its readings phonemise whole: no kana is left unmapped.
    const JapaneseTokenizer tokenizer{std::make_shared<const JapaneseMecabDictionary>(dir / "unidic")};
    const JapaneseCutlet::DictionaryWords none;
    EXPECT_EQ(JapaneseCutlet::phonemize("今日は良い天気ですね。", tokenizer, none), "kʲoː βa joi teŋkʲi desɨ ne.");
    // It writes the long e where it is said (センセー) and keeps テイレ, two words joined.
    EXPECT_EQ(JapaneseCutlet::phonemize("先生の手入れ", tokenizer, none), "seɴseː no teiɾe");
    std::size_t left = 0;
    for (const auto& s : sentences) {
        const std::string out = JapaneseCutlet::phonemize(s, tokenizer, none);
        if (containsKana(out) && ++left <= 5) ADD_FAILURE() << s << " -> " << out;
    }
    EXPECT_EQ(left, 0u);
}

// Where the command differs by design: every White_Space character,
// U+3000 included, is stepped over rather than looked up; and a run of one
// character class becomes one unknown word however long it is, where the
// command stops proposing it past 24 characters.
TEST(JapaneseRealText, SpacesAndLongRunsFollowTheirOwnRules) {
    if (!fs::exists(ipadic / "sys.dic")) GTEST_SKIP() << "mecab-ipadic-utf8 missing";
    const JapaneseTokenizer tokenizer{std::make_shared<const JapaneseMecabDictionary>(ipadic)};
    auto surfaces = [&](const std::string& text) {
        std::vector<std::string> out;
        for (const auto& w : tokenizer.tokenize(text)) out.push_back(w.surface);
        return out;
    };
    EXPECT_EQ(surfaces("\u3000全角\u3000\u3000"), (std::vector<std::string>{"全角"}));
    const std::string run = "supercalifragilisticexpialidociousness";
    EXPECT_EQ(surfaces(run + "と書く"), (std::vector<std::string>{run, "と", "書く"}));
}

// ipadic writes the long e as spelt (センセイ); unidic writes it as said
// (センセー) and keeps テイレ. On the words of ipadic that unidic lists whole
// with the same reading, the long e is decided as unidic writes it at each
// e-row kana before い: nearly always where it is long, and at most of the
// native joins. The words are split by a hash of the surface; the figures of
// the held-out quarter are the ones reported.
TEST(JapaneseRealText, LongEAgreesWithUnidicOnIpadicWords) {
    const fs::path ipadicSource = "/usr/share/mecab/dic/ipadic", unidicSource = "/usr/share/mecab/dic/unidic/lex_3_1.csv";
    if (!fs::exists(ipadic / "sys.dic") || !fs::exists(ipadicSource / "Noun.csv") || !fs::exists(unidicSource))
        GTEST_SKIP() << "mecab-ipadic, mecab-ipadic-utf8 or unidic-mecab missing";
    const orvanta::testing::TempDir dir;
    convertDebianDictionary(ipadic, dir / "ipadic", 8, 7);
    orvanta::testing::runTool({"/usr/bin/python3", fixtureScript().string(), "long-e", ipadicSource.string(),
                               unidicSource.string(), (dir / "long-e.tsv").string()});
    const JapaneseMecabDictionary dictionary(dir / "ipadic");
    struct Tally {
        std::size_t longKept = 0, longs = 0, shortKept = 0, shorts = 0;
        std::vector<std::string> misses;
    };
    std::map<std::string, Tally> parts;
    std::ifstream in(dir / "long-e.tsv", std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cols;
        for (std::size_t at = 0;;) {
            const std::size_t tab = line.find('\t', at);
            cols.push_back(line.substr(at, tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        ASSERT_EQ(cols.size(), 4u) << line;
        const auto reading = characterStrings(JapaneseCutlet::katakanaToHiragana(cols[1]));
        const auto said = characterStrings(
            JapaneseCutlet::saidReading(cols[0], JapaneseCutlet::katakanaToHiragana(cols[1]), &dictionary));
        const auto expected = characterStrings(JapaneseCutlet::katakanaToHiragana(cols[2]));
        ASSERT_EQ(said.size(), reading.size()) << line;
        Tally& tally = parts[cols[3]];
        for (std::size_t k = 1; k < reading.size() && k < expected.size(); ++k) {
            if (reading[k] != "い" || (k + 1 < reading.size() && reading[k + 1] == "ぇ")) continue;
            static const std::set<std::string> eRow{"え", "け", "げ", "せ", "ぜ", "て", "で", "ね", "へ", "べ", "ぺ", "め", "れ"};
            if (!eRow.contains(reading[k - 1])) continue;
            const bool isLong = expected[k] == "ー", madeLong = said[k] == "ー";
            (isLong ? tally.longs : tally.shorts)++;
            if (isLong == madeLong)
                (isLong ? tally.longKept : tally.shortKept)++;
            else if (tally.misses.size() < 12)
                tally.misses.push_back(cols[0] + " " + cols[1] + "/" + cols[2]);
        }
    }
    for (const auto& [part, t] : parts) {
        std::cout << part << ": long e " << t.longKept << " of " << t.longs << ", e + i " << t.shortKept << " of "
                  << t.shorts << "; e.g. missed:";
        for (const auto& m : t.misses) std::cout << " " << m;
        std::cout << "\n";
    }
    for (const std::string part : {"dev", "held"}) {
        const Tally& t = parts[part];
        ASSERT_GT(t.longs, 500u) << part;
        ASSERT_GT(t.shorts, 50u) << part;
        // Before, every e + i was made long: 0 of the native joins kept.
        EXPECT_GE(static_cast<double>(t.longKept) / static_cast<double>(t.longs), 0.99) << part;
        // Before compound verbs were read by their part of speech, 48 of 77 held out.
        EXPECT_GE(static_cast<double>(t.shortKept) / static_cast<double>(t.shorts), 0.85) << part;
    }
}

// The word table the fixture script draws from unidic with `mode`: word,
// then reading, one pair a line.
std::vector<std::pair<std::string, std::string>> drawnFromUnidic(const fs::path& unidicSource, const std::string& mode) {
    const orvanta::testing::TempDir dir;
    const fs::path out = dir / (mode + ".tsv");
    orvanta::testing::runTool({"/usr/bin/python3", fixtureScript().string(), mode, unidicSource.string(), out.string()});
    std::vector<std::pair<std::string, std::string>> drawn;
    std::ifstream in(out, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        EXPECT_NE(tab, std::string::npos) << line;
        if (tab == std::string::npos) continue;
        drawn.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return drawn;
}

// The capitals said as a word are the ones unidic reads so, every one of
// them: the table in the front end is what the fixture script draws from it.
TEST(JapaneseRealText, CapitalWordsAreThoseUnidicReadsAsWords) {
    const fs::path unidicSource = "/usr/share/mecab/dic/unidic/lex_3_1.csv";
    if (!fs::exists(unidicSource)) GTEST_SKIP() << "unidic-mecab missing";
    const auto drawn = drawnFromUnidic(unidicSource, "capital-words");
    std::vector<std::pair<std::string, std::string>> table;
    for (const auto& [capitals, word] : japaneseCapitalWords) table.emplace_back(capitals, word);
    EXPECT_GT(drawn.size(), 200u);
    EXPECT_EQ(table, drawn);
    for (const auto& [capitals, word] : table) EXPECT_EQ(japaneseCapitalWordReading(capitals), word) << capitals;
    for (const std::string spelled : {"DHCP", "POSIX", "CRM", "RAI", "RAIDS", ""})
        EXPECT_TRUE(japaneseCapitalWordReading(spelled).empty()) << spelled;
}

// The Latin words said in katakana are the ones unidic reads, every one of
// them: the table in the front end is what the fixture script draws from it.
TEST(JapaneseRealText, LatinWordsAreThoseUnidicReads) {
    const fs::path unidicSource = "/usr/share/mecab/dic/unidic/lex_3_1.csv";
    if (!fs::exists(unidicSource)) GTEST_SKIP() << "unidic-mecab missing";
    const auto drawn = drawnFromUnidic(unidicSource, "latin-words");
    std::vector<std::pair<std::string, std::string>> table;
    for (const auto& [word, reading] : japaneseLatinWords) table.emplace_back(word, reading);
    EXPECT_GT(drawn.size(), 2000u);
    EXPECT_EQ(table, drawn);
    for (const auto& [word, reading] : table) EXPECT_EQ(japaneseLatinWordReading(word), reading) << word;
    for (const std::string unread : {"Memoir", "PostScript", "x", ""}) EXPECT_TRUE(japaneseLatinWordReading(unread).empty()) << unread;
}

}  // namespace japaneseRealTextTests
