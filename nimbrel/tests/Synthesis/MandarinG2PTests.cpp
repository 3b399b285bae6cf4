#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/G2pwFixtures.hpp"
#include "platform/Foundation/Utf8.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace MandarinG2PTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
namespace t = orvanta::testing;
using Segment = MandarinG2P::Segment;
using Target = MandarinG2P::PolyphoneTarget;

// A small dictionary in the shape of the real one: tone-marked readings, the
// first single reading being the default.
MandarinPinyinDict smallDict() {
    MandarinPinyinDict::Phrases phrases{
        {"你好", {"nǐ", "hǎo"}}, {"世界", {"shì", "jiè"}}, {"玩儿", {"wán", "ér"}},
        {"女儿", {"nǚ", "ér"}},  {"银行", {"yín", "háng"}}, {"一行", {"yī", "háng"}}, {"一行人", {"yī", "xíng", "rén"}},
    };
    MandarinPinyinDict::Singles singles{
        {U'你', {"nǐ"}},  {U'好', {"hǎo", "hào"}}, {U'世', {"shì"}}, {U'界', {"jiè"}}, {U'一', {"yī"}},
        {U'些', {"xiē"}}, {U'行', {"xíng", "háng"}}, {U'我', {"wǒ"}}, {U'很', {"hěn"}}, {U'儿', {"ér"}},
        {U'中', {"zhōng", "zhòng"}}, {U'文', {"wén"}}, {U'嗯', {"ńg"}}, {U'空', {}}, {U'三', {"sān"}}, {U'他', {"tā"}}, {U'人', {"rén"}},
    };
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

MandarinCustomLexicon lexicon(const std::map<std::string, std::vector<std::string>>& entries) {
    return MandarinCustomLexicon::fromTokenStrings(entries);
}

std::string failure(const MandarinG2P& g2p, const std::string& text) {
    try {
        return "converted to " + g2p.phonemize(text);
    } catch (const KokoroAneError& e) {
        return e.what();
    }
}

// Labels: 0 ㄏㄠˇ, 1 ㄏㄠˋ, 2 ㄏㄤˊ, 3 ㄒㄧㄥˊ. The model reads 行 (id 4) as ㄏㄤˊ and
// 好 (id 5) as ㄏㄠˋ; 中 is polyphonic in the dictionary but not in the catalog.
class MandarinG2PModelTest : public ::testing::Test {
protected:
    MandarinG2PModelTest() {
        t::writeFile(dir / "vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n好\n中\n");
        t::writeFile(dir / "POLYPHONIC_CHARS.txt", "行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n好\tㄏㄠˇ\n好\tㄏㄠˋ\n");
    }
    std::shared_ptr<MandarinG2pwModel> model(std::vector<std::string> more = {}) const {
        std::vector<std::string> options{"labels=4", "cls=2", "sep=3", "pad=0", "byid=4:2=5;5:1=5"};
        options.insert(options.end(), more.begin(), more.end());
        return std::make_shared<MandarinG2pwModel>(ml::MLModel::load(testsupport::sharedG2pwModel(options)),
                                                   MandarinBertTokenizer::load(dir / "vocab.txt"),
                                                   MandarinPolyphoneCatalog::load(dir / "POLYPHONIC_CHARS.txt"),
                                                   MandarinBertTokenizer::defaultMaxLength);
    }
    const t::TempDir dir;
    testsupport::LogCapture capture;
};

TEST(MandarinG2PTest, SandhiOfYiFollowsTheWrittenContext) {
    MandarinPinyinDict::Phrases phrases{{"医院", {"yī", "yuàn"}}};
    MandarinPinyinDict::Singles singles{
        {U'一', {"yī"}}, {U'二', {"èr"}}, {U'三', {"sān"}}, {U'看', {"kàn"}}, {U'个', {"gè"}},
        {U'天', {"tiān"}}, {U'第', {"dì"}}, {U'医', {"yī"}}, {U'院', {"yuàn"}},
    };
    const MandarinG2P g2p(MandarinPinyinDict(std::move(phrases), std::move(singles)), std::nullopt, nullptr);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"一个", "ㄧ2ㄍㄜ4"},
        {"一天", "ㄧ4ㄊ言1"},
        {"一二三", "ㄧ1ㄦ4ㄙㄢ1"},
        {"看一看", "ㄎㄢ4ㄧ5ㄎㄢ4"},
        {"第一天", "ㄉㄧ4ㄧ1ㄊ言1"},
        {"医院", "ㄧ1元4"},
    };
    for (const auto& [text, phonemes] : cases) EXPECT_EQ(g2p.phonemize(text), phonemes) << text;
}

TEST(MandarinG2PTest, OrdinalYiKeepsTheFirstToneWithoutDi) {
    MandarinPinyinDict::Singles singles{
        {U'一', {"yī"}}, {U'月', {"yuè"}}, {U'号', {"hào"}}, {U'日', {"rì"}}, {U'楼', {"lóu"}},
        {U'年', {"nián"}}, {U'级', {"jí"}}, {U'个', {"gè"}},
    };
    const MandarinG2P g2p(MandarinPinyinDict({}, std::move(singles)), std::nullopt, nullptr);
    const auto read = [&](const std::string& text) { return g2p.phonemize(text); };
    const std::string yi1 = "ㄧ1", yi2 = "ㄧ2", yi4 = "ㄧ4";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"一月", yi1 + read("月")},
        {"一号", yi1 + read("号")},
        {"一楼", yi1 + read("楼")},
        {"一年级", yi1 + read("年级")},
        {"1月1号", yi1 + read("月") + yi1 + read("号")},
        {"一个月", yi2 + read("个月")},
        {"一年", yi4 + read("年")},
    };
    for (const auto& [text, phonemes] : cases) EXPECT_EQ(read(text), phonemes) << text;
}

TEST(MandarinG2PTest, PhonemizeWithTheDictionary) {
    const MandarinG2P g2p(smallDict(), std::nullopt, nullptr);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"你好，世界。", "ㄋㄧ2ㄏㄠ3,ㄕ十4ㄐㄝ4."},
        {"  你好 \n ", "ㄋㄧ2ㄏㄠ3"},
        // Latin text keeps its place; a space is kept punctuation.
        {"你好abc", "ㄋㄧ2ㄏㄠ3abc"},
        {"abc你好", "abcㄋㄧ2ㄏㄠ3"},
        {"abc 你好！", "abc ㄋㄧ2ㄏㄠ3!"},
        // The longest phrase wins.
        {"一行人", "ㄧ4ㄒ应2ㄖㄣ2"},
        {"一行", "ㄧ4ㄏㄤ2"},
        // Sandhi over single characters: 一 before a first tone, three third tones.
        {"一些", "ㄧ4ㄒㄝ1"},
        {"我很好", "我2ㄏㄣ2ㄏㄠ3"},
        // ... and across words within a stretch, but not across punctuation.
        {"我你好", "我2ㄋㄧ2ㄏㄠ3"},
        {"我，你好", "我3,ㄋㄧ2ㄏㄠ3"},
        // Erhua: 玩儿 merges, 女儿 is listed as a full syllable.
        {"玩儿", "万ㄦ2"},
        {"女儿", "ㄋㄩ3ㄦ2"},
        // A lone 儿 is judged with the characters before it: 我儿 is listed, 行儿 is not.
        {"我儿", "我3ㄦ2"},
        {"行儿", "ㄒ应ㄦ2"},
        // Characters the voice cannot say add nothing (they are named as
        // unread); symbols pass through unchanged.
        {"é😀你", "😀ㄋㄧ3"},
        {"空你", "ㄋㄧ3"},
        // An unencodable reading is dropped, the rest converts.
        {"嗯你", "ㄋㄧ3"},
        // Numbers are spelled out first.
        {"一些3", "ㄧ4ㄒㄝ1ㄙㄢ1"},
    };
    for (const auto& [text, phonemes] : cases) EXPECT_EQ(g2p.phonemize(text), phonemes) << text;
}

TEST(MandarinG2PTest, EmptyInputAndEmptyOutputFail) {
    const MandarinG2P g2p(smallDict(), std::nullopt, nullptr);
    EXPECT_EQ(failure(g2p, " \t\n\u3000 "), "KokoroAne input processing failed: (empty input)");
    EXPECT_EQ(failure(g2p, ""), "KokoroAne input processing failed: (empty input)");
    testsupport::LogCapture capture;
    EXPECT_EQ(failure(g2p, "嗯"), "KokoroAne input processing failed: Mandarin G2P produced no phonemes for input '嗯'");
    EXPECT_TRUE(capture.log->has("Mandarin G2P dropped untranslatable syllable 'ng2'"));
    try {
        g2p.phonemize("  ");
        FAIL() << "converted";
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(std::get<KokoroAneError::InputProcessingFailed>(e.kind()).reason, "(empty input)");
    }
}

// What passes through unread is named, so the manager can refuse to speak
// around it; Latin text, symbols and bopomofo are not left unread. Letters of
// other scripts are named by the word, Chinese characters one by one.
TEST(MandarinG2PTest, CharactersAndSyllablesWithoutPhonemesAreReported) {
    const MandarinG2P g2p(smallDict(), std::nullopt, nullptr);
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"你好，世界。", {}},
        {"abc 你好😀", {}},
        {"猫你好猫", {"猫"}},
        {"空你", {"空"}},
        {"嗯你", {"ng2"}},
        {"猫狗你", {"猫", "狗"}},
        {"你好Привет世界Привет", {"Привет"}},
        {"你ありがとう，你Ελλάδα", {"ありがとう", "Ελλάδα"}},
        {"你好 café", {"café"}},
        {"你ㄅㄆ好", {}},
        {"你\xff\xfe好", {"\uFFFD\uFFFD"}},
        {"你" + std::string(25, '3'), {}},
    };
    for (const auto& [text, expected] : cases) {
        std::vector<std::string> unread{"stale"};
        const std::string phonemes = g2p.phonemize(text, &unread);
        EXPECT_EQ(unread, expected) << text;
        EXPECT_TRUE(orvanta::platform::isValidUtf8(phonemes)) << text;
    }
    // However long, a run of digits is read.
    std::string threes;
    for (int k = 0; k < 25; ++k) threes += "ㄙㄢ1";
    EXPECT_EQ(g2p.phonemize("你" + std::string(25, '3')), "ㄋㄧ3" + threes);
    // Bopomofo of the user's lexicon, Han placeholders included, is read.
    const MandarinG2P withLexicon(smallDict(), lexicon({{"世界", {"@ㄕ十4ㄐㄝ4"}}}));
    std::vector<std::string> unread;
    EXPECT_EQ(withLexicon.phonemize("你世界", &unread), "ㄋㄧ3ㄕ十4ㄐㄝ4");
    EXPECT_TRUE(unread.empty());
}

// Text that is not Chinese: what the voice cannot say is named and never
// reaches the phonemes (other scripts, what stood for bytes that were not
// UTF-8); full-width Latin and digits read as their ASCII forms; format
// characters (zero-width space and joiner, direction marks) add nothing, and
// control characters read as blanks, as in every front end.
TEST(MandarinG2PTest, BadTextIsNamedOrFoldedNeverPassedOn) {
    const MandarinG2P g2p(smallDict(), std::nullopt, nullptr);
    const struct {
        std::string text;
        std::string phonemes;
        std::vector<std::string> unread;
    } cases[] = {
        {"你好Привет世界", "ㄋㄧ2ㄏㄠ3ㄕ十4ㄐㄝ4", {"Привет"}},
        // A Latin word with a letter nothing reads is named whole, not cut.
        {"你好café世界", "ㄋㄧ2ㄏㄠ3ㄕ十4ㄐㄝ4", {"café"}},
        {"Müller你好", "ㄋㄧ2ㄏㄠ3", {"Müller"}},
        {"你好 apt-get naïve OK", "ㄋㄧ2ㄏㄠ3 apt-get  OK", {"naïve"}},
        {"你好Straße和Ωmega", "ㄋㄧ2ㄏㄠ3", {"Straße", "和", "Ωmega"}},
        {"你好 مرحبا", "ㄋㄧ2ㄏㄠ3 ", {"مرحبا"}},
        {"你สวัสดี好", "ㄋㄧ3ㄏㄠ3", {"สวัสดี"}},
        {"你\xff\xfe好", "ㄋㄧ3ㄏㄠ3", {"\uFFFD\uFFFD"}},
        {"\xc0\xaf你", "ㄋㄧ3", {"\uFFFD\uFFFD"}},
        {"你ＡＢＣ好", "ㄋㄧ3ABCㄏㄠ3", {}},
        {"你ＡＢＣ３", "ㄋㄧ3ABCㄙㄢ1", {}},
        {"你\u200B好\u200D世\u200E界\uFEFF", "ㄋㄧ2ㄏㄠ3ㄕ十4ㄐㄝ4", {}},
        {"你\x01\x07好", "ㄋㄧ3 ㄏㄠ3", {}},
        {"你\t好", "ㄋㄧ3 ㄏㄠ3", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> unread;
        const std::string phonemes = g2p.phonemize(c.text, &unread);
        EXPECT_EQ(phonemes, c.phonemes) << c.text;
        EXPECT_EQ(unread, c.unread) << c.text;
        EXPECT_TRUE(orvanta::platform::isValidUtf8(phonemes)) << c.text;
    }
}

TEST(MandarinG2PTest, CustomLexiconComesFirstAndKeepsTextOrder) {
    const MandarinG2P g2p(smallDict(),
                          lexicon({{"中文", {"zhong1", "wen2"}},
                                   {"你好", {"ni3", "hao4"}},
                                   {"行行", {"@ㄓㄤ3", "hang2", "HANG2", "@ㄏㄤ2", "@,"}},
                                   {"a你", {"ni4", "ni4"}},
                                   {"玩", {"wan2"}},
                                   {",你", {"ni4", "ni4"}}}));
    const std::vector<std::pair<std::string, std::string>> cases = {
        // The character before the lexicon word comes first.
        {"我中文", "我3ㄓ中1文2"},
        // The lexicon wins over the phrase table.
        {"你好", "ㄋㄧ3ㄏㄠ4"},
        // Bopomofo pieces verbatim, pinyin runs encoded, in token order.
        {"行行", "ㄓㄤ3ㄏㄤ2ㄏㄤ2ㄏㄤ2,"},
        // A lexicon word ends the characters a later 儿 is judged with: 他玩儿 would merge.
        {"他玩儿", "ㄊㄚ1万2ㄦ2"},
        // Words beginning with ASCII or punctuation are never looked up.
        {"a你", "aㄋㄧ3"},
        {"，你", ",ㄋㄧ3"},
    };
    for (const auto& [text, phonemes] : cases) EXPECT_EQ(g2p.phonemize(text), phonemes) << text;
}

TEST(MandarinG2PTest, ReplacingTheLexiconAffectsLaterCalls) {
    MandarinG2P g2p(smallDict(), std::nullopt, nullptr);
    EXPECT_TRUE(g2p.customLexicon().isEmpty());
    EXPECT_EQ(g2p.phonemize("中文"), "ㄓ中1文2");
    g2p.setCustomLexicon(lexicon({{"中", {"zhong4"}}}));
    EXPECT_EQ(g2p.customLexicon().count(), 1u);
    EXPECT_EQ(g2p.phonemize("中文"), "ㄓ中4文2");
}

TEST(MandarinG2PTest, CallsOnSeveralThreadsWhileTheLexiconIsReplaced) {
    MandarinG2P g2p(smallDict(), std::nullopt, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int k = 0; k < 4; ++k) {
        readers.emplace_back([&] {
            while (!stop) {
                const auto out = g2p.phonemize("中文，你好");
                if (out != "ㄓ中1文2,ㄋㄧ2ㄏㄠ3" && out != "ㄓ中4文2,ㄋㄧ2ㄏㄠ3") ++wrong;
            }
        });
    }
    for (int k = 0; k < 200; ++k) g2p.setCustomLexicon(k % 2 == 0 ? lexicon({{"中", {"zhong4"}}}) : MandarinCustomLexicon());
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(wrong, 0);
}

TEST(MandarinG2PTest, SegmentRecordsPolyphoneTargets) {
    const MandarinG2P g2p(smallDict(), std::nullopt, nullptr);
    const auto result = g2p.segment({"行", "a", "b", "银", "行", "，", "中", "é", "好"});
    const std::vector<Segment> segments = {
        {Segment::Pinyin{{"xíng"}, "行"}},  {Segment::Literal{"ab"}}, {Segment::Pinyin{{"yín", "háng"}, "银行"}},
        {Segment::Literal{"，"}},            {Segment::Pinyin{{"zhōng"}, "中"}}, {Segment::Literal{"é"}},
        {Segment::Pinyin{{"hǎo"}, "好"}},
    };
    // The full-width comma is not kept punctuation until normalisation folds it.
    EXPECT_EQ(result.segments, segments);
    EXPECT_EQ(result.polyphoneTargets, (std::vector<Target>{{0, 0}, {4, 6}, {6, 8}}));

    std::vector<Segment> hit;
    MandarinG2P::emitLexiconHit(MandarinCustomLexicon::fromTokenStrings({{"x", {"a1", "@ㄅ", "@ㄆ", "o2", "e3"}}})
                                    .entries()
                                    .begin()
                                    ->second,
                                hit);
    ASSERT_EQ(hit.size(), 3u);
    EXPECT_EQ(hit[1], (Segment{Segment::Literal{"ㄅㄆ"}}));
    EXPECT_EQ(std::get<Segment::Syllables>(hit[2].value).syllables.size(), 2u);
}

TEST(MandarinG2PTest, NormalizeTextAndLooksLikeHanzi) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"你好，世界。", "你好,世界."},
        {" \t a \n\n b \u3000\u2028", "a b"},
        {"「引」『号』（括）／！？；：、", "\u201C引\u201D\u201C号\u201D(括)/!?;:,"},
        {"\r\n", ""},
        {"《授權條款》【已安裝】〔注〕", "\u201C授權條款\u201D\u201C已安裝\u201D(注)"},
        {"提示︰使用﹔比例∶一﹐二﹑三﹒", "提示:使用;比例:一,二,三."},
        {"回復⋯⋯位置错误――已跳过", "回復\u2026\u2026位置错误\u2014\u2014已跳过"},
        {"博卡斯·德尔托罗省", "博卡斯 德尔托罗省"},
        {"《詩經‧國風》馬克‧吐溫", "\u201C詩經 國風\u201D馬克 吐溫"},
    };
    for (const auto& [text, normalized] : cases) EXPECT_EQ(MandarinG2P::normalizeText(text), normalized) << text;

    EXPECT_FALSE(MandarinG2P::looksLikeHanzi(""));
    EXPECT_FALSE(MandarinG2P::looksLikeHanzi("plain ASCII text"));
    EXPECT_FALSE(MandarinG2P::looksLikeHanzi("ㄅㄆㄇ かな"));
    EXPECT_TRUE(MandarinG2P::looksLikeHanzi("room 〇"));
    EXPECT_TRUE(MandarinG2P::looksLikeHanzi("x\U00020000"));
    EXPECT_TRUE(MandarinG2P::looksLikeHanzi("ab中"));
    EXPECT_TRUE(MandarinG2P::looksLikeHanzi("\u3400"));
}

TEST_F(MandarinG2PModelTest, ResolvedPolyphonesAreVerbatimAndStopSandhi) {
    const MandarinG2P g2p(smallDict(), std::nullopt, model());
    const std::vector<std::pair<std::string, std::string>> cases = {
        // 好 resolved as hào: the two third tones before it still pair up, not with it.
        {"我很好", "我2ㄏㄣ3ㄏㄠ4"},
        {"行", "ㄏㄤ2"},
        // Phrases are not asked about; 中 has no catalog entry and keeps its first reading.
        {"银行中", "阴2ㄏㄤ2ㄓ中1"},
        {"一好", "ㄧ1ㄏㄠ4"},
    };
    for (const auto& [text, phonemes] : cases) EXPECT_EQ(g2p.phonemize(text), phonemes) << text;
    EXPECT_EQ(capture.log->count("g2pW"), 0u);
}

// The model reads at most 512 tokens: a long text goes to it in pieces, so a
// polyphone far into the text is resolved too, and pieces cut at sentence
// ends read as the sentences alone do.
TEST_F(MandarinG2PModelTest, LongTextIsReadInPiecesTheModelSeesWhole) {
    const MandarinG2P g2p(smallDict(), std::nullopt, model());
    std::string text, expected;
    for (int k = 0; k < 400; ++k) {
        text += "他好。";
        expected += "ㄊㄚ1ㄏㄠ4.";
    }
    EXPECT_EQ(g2p.phonemize(text), expected);
    // Without a sentence end the piece is cut at the bound; every character is still read.
    const MandarinG2P plain(smallDict(), std::nullopt, nullptr);
    std::string run, runExpected;
    for (int k = 0; k < 1'200; ++k) {
        run += "他";
        runExpected += "ㄊㄚ1";
    }
    EXPECT_EQ(plain.phonemize(run), runExpected);
}

TEST_F(MandarinG2PModelTest, ModelFailureFallsBackToTheDictionary) {
    const MandarinG2P g2p(smallDict(), std::nullopt, model({"name=scores"}));
    EXPECT_EQ(g2p.phonemize("我很好"), "我2ㄏㄣ2ㄏㄠ3");
    EXPECT_TRUE(capture.log->has(
        "g2pW disambiguation failed (g2pW model output 'logits' is missing) \u2014 falling back to dict pick"));
    // Without polyphones the model is not consulted at all.
    capture.log->clear();
    EXPECT_EQ(g2p.phonemize("你"), "ㄋㄧ3");
    EXPECT_EQ(capture.log->count("g2pW"), 0u);
}

}  // namespace MandarinG2PTests
