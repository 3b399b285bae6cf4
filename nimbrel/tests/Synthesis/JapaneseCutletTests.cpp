#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"
#include "nimbrel/tests/support/JapaneseDictionaryFixtures.hpp"
#include "platform/Foundation/Utf8.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace japaneseCutletTests {

using namespace nimbrel;
using namespace nimbrel::testing::japanese;
using Word = JapaneseCutlet::Word;
using Token = JapaneseCutlet::Token;
using Pairs = std::vector<std::pair<std::string, std::string>>;
namespace fs = std::filesystem;

std::string kana(const std::string& hira) { return JapaneseCutlet::romajiWord(Word{hira, hira, 6}); }

TEST(JapaneseCutlet, KanaTableAsTranscribed) {
    const auto& table = JapaneseCutlet::kanaTable();
    EXPECT_EQ(table.size(), 189u);
    const Pairs spot{{"が", "\u0261a"}, {"ゔゅ", "bʲɨ"}, {"ゔょ", "bʲo"}, {"くぁ", "k\u1D5Da"}, {"・", " "},
                     {"\u3099", ""},   {"～", "—"},      {"«", "“"},       {"ヺ", "vo"},         {"つぃ", "ʦʲi"}};
    for (const auto& [k, v] : spot) EXPECT_EQ(table.at(k), v) << k;
    // No ASCII g anywhere: the voiced velar is U+0261.
    for (const auto& [k, v] : table) EXPECT_EQ(v.find('g'), std::string::npos) << k;
}

TEST(JapaneseCutlet, KanaReadingsMapWithTheirContext) {
    const Pairs cases{
        {"かった", "kaʔta"},       {"さんぽ", "sampo"},     {"ぎんこう", "ɡʲiŋkoɯ"},   {"こんにちは", "koɲɲiʨiha"},
        {"こんにちわ", "koɲɲiʨiβa"}, {"らーめん", "ɾaːmeɴ"},  {"きょう", "kʲoɯ"},       {"みぇ", "mʲe"},
        {"きんえん", "kʲiɴeɴ"},     {"せんせい", "seɴsei"},  {"あんない", "annai"},     {"しんじ", "ɕiɲʥi"},
        {"こゝ", "koko"},          {"すゞ", "sɨzɨ"},        {"すヾ", "sɨzɨ"},          {"ゝあ", "a"},
        {"ゞ", ""},                {"々", ""},              {"ちゃっと", "ʨaʔto"},     {"っゃ", ""},
        {"ふぁいる", "ɸaiɾɯ"},      {"ゔぁ", "va"},          {"か\u3099", "ɡa"},        {"は\u309A", "pa"},
    };
    for (const auto& [hira, phonemes] : cases) EXPECT_EQ(kana(hira), phonemes) << hira;
    EXPECT_EQ(JapaneseCutlet::katakanaToHiragana("ラーメンヴヶヷ・ァ"), "らーめんゔゖヷ・ぁ");
}

TEST(JapaneseCutlet, WordsByClass) {
    EXPECT_EQ(JapaneseCutlet::romajiWord(Word{"OK", "おーけー", 5}), "OK");
    EXPECT_EQ(JapaneseCutlet::romajiWord(Word{"a\r\nb", "", 0}), "a\r\nb");
    EXPECT_EQ(JapaneseCutlet::romajiWord(Word{"漢", "漢", 2}), "");
    EXPECT_EQ(JapaneseCutlet::romajiWord(Word{"。「☆」", "", 3}), ".“☆”");
}

TEST(JapaneseCutlet, TokensJoinListedWordsAndSpaceAroundMarks) {
    const JapaneseCutlet::DictionaryWords listed({"ちゃっと", "あいう"});
    auto tokens = [&](std::vector<Word> words) { return JapaneseCutlet::romajiTokens(words, listed); };
    // Two words forming a listed surface become one; a third of the same class stays apart.
    EXPECT_EQ(tokens({{"ちゃ", "ちゃ", 6}, {"っと", "っと", 6}, {"か", "か", 6}}),
              (std::vector<Token>{{"ʨaʔto", true}, {"ka", true}}));
    // Only runs of one class are joined.
    EXPECT_EQ(tokens({{"あい", "あい", 6}, {"う", "う", 3}}), (std::vector<Token>{{"ai", true}, {"ɯ", true}}));
    EXPECT_EQ(tokens({{"あ", "あ", 6}, {"い", "い", 6}, {"う", "う", 6}}), (std::vector<Token>{{"aiɯ", true}}));
    // Opening marks take the space before them, closing marks give it up.
    EXPECT_EQ(tokens({{"あ", "あ", 6}, {"「", "「", 6}, {"か", "か", 6}, {"」", "」", 6}, {"。", "。", 6}}),
              (std::vector<Token>{{"a", true}, {"“", false}, {"ka", false}, {"”", false}, {".", true}}));
    EXPECT_EQ(tokens({{"・", "・", 6}, {"っ", "っ", 6}}), (std::vector<Token>{{" ", false}, {"ʔ", true}}));
    // A small tsu copied through as a symbol is dropped.
    EXPECT_EQ(tokens({{"☆っ", "", 3}}), (std::vector<Token>{{"☆", true}}));
}

TEST(JapaneseCutlet, GlottalStopTakesNoSpacesExceptAfterPunctuationOrBeforeOpeningQuotes) {
    const Pairs cases{
        {"a ʔ b", "aʔb"},  {", ʔ b", ", ʔb"}, {"a ʔ “b", "aʔ “b"}, {"a ʔ «b", "aʔ «b"},
        {"a ʔ ", "aʔ"},    {" ʔ", " ʔ"},      {"… ʔ", "… ʔ"},      {"a b", "a b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(JapaneseCutlet::removingSpacesAroundGlottalStop(in), out) << in;
}

TEST(JapaneseCutlet, PhonemizesThroughTheTokenizer) {
    const orvanta::testing::TempDir dir;
    TinyDictionary tiny;
    tiny.words = {{"今日", 0, 0, 100, "名詞,キョー,キョウ"},      {"は", 0, 0, 100, "助詞,ワ,ハ"},
                  {"こんにちは", 0, 0, 100, "感動詞,コンニチワ,コンニチハ"}, {"行っ", 0, 0, 100, "動詞,イッ,イッ"},
                  {"た", 0, 0, 100, "助動詞,タ,タ"},            {"東", 0, 0, 100, "名詞,ヒガシ,ヒガシ"},
                  {"口", 0, 0, 100, "名詞,*,グチ"},             {"ねこ", 0, 0, 100, "名詞"}};
    tiny.write(dir.path());
    const JapaneseTokenizer tokenizer{std::make_shared<const JapaneseMecabDictionary>(dir.path())};
    const JapaneseCutlet::DictionaryWords listed({"東口"});
    const Pairs cases{
        {"今日は", "kʲoː βa"},
        {"こんにちは", "koɲɲiʨiβa"},  // the pronunciation beats the reading
        {"行った", "iʔta"},            // split at the small tsu, joined again
        {"東口", "çiɡaɕiɡɯʨi"},        // listed in the word list
        {"「テスト」", "“tesɨto”"},
        {"（テスト）", "«tesɨto»"},
        {"OK、今日は。", "OK, kʲoː βa."},
        {"ラーメン3杯", "ɾaːmeɴ saɴ"},  // an unknown kanji says nothing
        {"ねこ", "neko"},              // a word without readings reads its surface
        {"", ""},
    };
    for (const auto& [text, phonemes] : cases)
        EXPECT_EQ(JapaneseCutlet::phonemize(text, tokenizer, listed), phonemes) << text;

    // What says nothing is named: the unknown kanji, not the symbols or Latin letters.
    const std::vector<std::pair<std::string, std::vector<std::string>>> unreadCases{
        {"ラーメン3杯", {"杯"}},
        {"OK、今日は。", {}},
        {"「テスト」☆", {}},
    };
    for (const auto& [text, expected] : unreadCases) {
        std::vector<std::string> unread{"stale"};
        JapaneseCutlet::phonemize(text, tokenizer, listed, &unread);
        EXPECT_EQ(unread, expected) << text;
    }
}

// An e-row kana followed by い inside one word is a long e, whether or not
// the dictionary's pronunciation spells it so; い that starts the next word
// (even one joined through the word list) stays i, and so do katakana words,
// which spell their long vowels.
TEST(JapaneseCutlet, LongEInsideSinoJapaneseWords) {
    TinyDictionary tiny;
    tiny.words = {{"先生", 0, 0, 100, "名詞,センセイ,センセイ"}, {"映画", 0, 0, 100, "名詞,エイガ,エイガ"},
                  {"敬意", 0, 0, 100, "名詞,ケイイ,ケイイ"},     {"丁寧", 0, 0, 100, "名詞,テイネイ,テイネイ"},
                  {"時計", 0, 0, 100, "名詞,*,トケイ"},         {"れい", 0, 0, 100, "名詞"},
                  {"見せ", 0, 0, 100, "動詞,ミセ,ミセ"},         {"見", 0, 0, 100, "動詞,ミ,ミ"},
                  {"て", 0, 0, 100, "助詞,テ,テ"},              {"いる", 0, 0, 100, "動詞,イル,イル"},
                  {"言い", 0, 0, 100, "動詞,イイ,イイ"},         {"書い", 0, 0, 100, "動詞,カイ,カイ"},
                  {"メイン", 0, 0, 100, "名詞,メイン,メイン"}};
    const Pairs cases{
        {"先生", "seɴseː"},
        {"映画", "eːɡa"},
        {"敬意", "keːi"},          // the second い follows the long mark
        {"丁寧", "teːneː"},
        {"時計", "tokeː"},         // from the reading column
        {"れい", "ɾeː"},           // from the surface
        {"見せいる", "mʲise iɾɯ"},  // い begins the next word
        {"見ている", "mʲi teiɾɯ"},  // ... also when the word list joins them
        {"言い", "ii"},
        {"書いて", "kai te"},
        {"メイン", "meiɴ"},
    };
    const orvanta::testing::TempDir dir;
    tiny.write(dir.path());
    const JapaneseTokenizer tokenizer{std::make_shared<const JapaneseMecabDictionary>(dir.path())};
    const JapaneseCutlet::DictionaryWords listed({"ている"});
    for (const auto& [text, phonemes] : cases)
        EXPECT_EQ(JapaneseCutlet::phonemize(text, tokenizer, listed), phonemes) << text;

    // A dictionary whose pronunciations write the long e itself is followed
    // where it keeps い, as across the parts of a native compound.
    tiny.words = {{"先生", 0, 0, 100, "名詞,センセー,センセイ"}, {"手入れ", 0, 0, 100, "名詞,テイレ,テイレ"},
                  {"映画", 0, 0, 100, "名詞,エーガ,エイガ"}, {"の", 0, 0, 100, "助詞,ノ,ノ"}};
    const orvanta::testing::TempDir spelled;
    tiny.write(spelled.path());
    const JapaneseTokenizer own{std::make_shared<const JapaneseMecabDictionary>(spelled.path())};
    const JapaneseCutlet::DictionaryWords none;
    EXPECT_EQ(JapaneseCutlet::phonemize("先生の手入れ映画", own, none), "seɴseː no teiɾe eːɡa");
}

// Where the dictionary writes the spelling (セイ for 先生), the long e is
// decided by the word's parts: an い that begins a part the dictionary lists
// after a part ending in e (手|入れ, 毛|糸, 亀|井, and 受|入 with the
// okurigana of 受け and 入れ left out) stays i; inside one kanji's reading
// (先生, 映画, 経済, the first い of 敬意) it is long.
TEST(JapaneseCutlet, LongEOnlyInsideOnePart) {
    TinyDictionary tiny;
    tiny.words = {{"手入れ", 0, 0, 100, "名詞,テイレ,テイレ"}, {"手", 0, 0, 500, "名詞,テ,テ"},
                  {"入れ", 0, 0, 500, "動詞,イレ,イレ"},     {"毛糸", 0, 0, 100, "名詞,ケイト,ケイト"},
                  {"毛", 0, 0, 500, "名詞,ケ,ケ"},           {"糸", 0, 0, 500, "名詞,イト,イト"},
                  {"亀井", 0, 0, 100, "名詞,カメイ,カメイ"}, {"亀", 0, 0, 500, "名詞,カメ,カメ"},
                  {"井", 0, 0, 500, "名詞,イ,イ"},           {"受入", 0, 0, 100, "名詞,ウケイレ,ウケイレ"},
                  {"受け", 0, 0, 500, "動詞,ウケ,ウケ"},     {"先生", 0, 0, 100, "名詞,センセイ,センセイ"},
                  {"先", 0, 0, 500, "名詞,セン,セン"},       {"生", 0, 0, 500, "名詞,セイ,セイ"},
                  {"映画", 0, 0, 100, "名詞,エイガ,エイガ"}, {"映", 0, 0, 500, "名詞,エイ,エイ"},
                  {"画", 0, 0, 500, "名詞,ガ,ガ"},           {"経済", 0, 0, 100, "名詞,ケイザイ,ケイザイ"},
                  {"経", 0, 0, 500, "動詞,ヘ,ヘ"},           {"済", 0, 0, 500, "名詞,ザイ,ザイ"},
                  {"敬意", 0, 0, 100, "名詞,ケイイ,ケイイ"}, {"敬", 0, 0, 500, "名詞,ケイ,ケイ"},
                  {"意", 0, 0, 500, "名詞,イ,イ"},           {"絵", 0, 0, 500, "名詞,エ,エ"},
                  {"絵入り", 0, 0, 100, "名詞,エイリ,エイリ"}};
    const orvanta::testing::TempDir dir;
    tiny.write(dir.path());
    const JapaneseTokenizer tokenizer{std::make_shared<const JapaneseMecabDictionary>(dir.path())};
    const JapaneseCutlet::DictionaryWords none;
    // Native and Sino-Japanese words side by side.
    const Pairs cases{
        {"手入れ", "teiɾe"}, {"毛糸", "keito"}, {"亀井", "kamei"}, {"受入", "ɯkeiɾe"},
        {"先生", "seɴseː"},  {"映画", "eːɡa"},  {"経済", "keːʣai"}, {"敬意", "keːi"},
        // 入り is not listed: 絵入り has no second part to begin with い.
        {"絵入り", "eːɾʲi"},
    };
    for (const auto& [text, phonemes] : cases)
        EXPECT_EQ(JapaneseCutlet::phonemize(text, tokenizer, none), phonemes) << text;
    // Without a dictionary every e-row kana before い is long.
    EXPECT_EQ(JapaneseCutlet::saidReading("手入れ", "ていれ", nullptr), "てーれ");
    EXPECT_EQ(JapaneseCutlet::saidReading("手入れ", "ていれ", tokenizer.dictionary.get()), "ていれ");
}

// Bytes that are not UTF-8 never reach the phonemes and are named; long text
// reads as its pieces do, whatever it is made of.
TEST(JapaneseCutlet, BadBytesAndLongText) {
    TinyDictionary tiny;
    tiny.words = {{"ねこ", 0, 0, 100, "名詞,ネコ,ネコ"}, {"。", 0, 0, 100, "記号,。,。"}};
    // U+FFFD among the symbols, which are copied as written.
    tiny.ranges.push_back({0xFFFD, 0xFFFD, 3, true, true, 0});
    const orvanta::testing::TempDir dir;
    tiny.write(dir.path());
    const JapaneseTokenizer tokenizer{std::make_shared<const JapaneseMecabDictionary>(dir.path())};
    const JapaneseCutlet::DictionaryWords none;
    const std::vector<std::pair<std::string, std::vector<std::string>>> bad{
        {"ねこ\xFFねこ", {"\uFFFD"}},  // a lone byte between words
        {"ねこ\xE3\x81", {"\uFFFD"}},  // a sequence cut short at the end
        {"「\xC0\xAF」", {"「\uFFFD\uFFFD」"}},  // an overlong form among symbols
    };
    for (const auto& [text, unread] : bad) {
        std::vector<std::string> named;
        const std::string out = JapaneseCutlet::phonemize(text, tokenizer, none, &named);
        EXPECT_TRUE(orvanta::platform::isValidUtf8(out)) << out;
        EXPECT_EQ(out.find("\uFFFD"), std::string::npos) << out;
        EXPECT_EQ(named.size(), 1u) << out;
        if (!named.empty()) {
            EXPECT_NE(named.front().find("\uFFFD"), std::string::npos) << named.front();
        }
    }

    // Long text: sentences, one unbroken run of kana and a long digit run
    // give what their pieces give, and an unread word is named once.
    std::string sentences, kana;
    for (int k = 0; k < 900; ++k) sentences += "ねこ。";
    for (int k = 0; k < 1500; ++k) kana += "ねこ";
    std::string sentencesOut;
    for (int k = 0; k < 900; ++k) sentencesOut += k == 0 ? "neko." : " neko.";
    EXPECT_EQ(JapaneseCutlet::phonemize(sentences, tokenizer, none), sentencesOut);
    const std::string kanaOut = JapaneseCutlet::phonemize(kana, tokenizer, none);
    std::string kanaJoined;
    for (const char c : kanaOut)
        if (c != ' ') kanaJoined += c;
    std::string kanaExpected;
    for (int k = 0; k < 1500; ++k) kanaExpected += "neko";
    EXPECT_EQ(kanaJoined, kanaExpected);
    // Past nine digits a run is read digit by digit (いち each), also where
    // a piece's end falls inside it; a shorter part would read as a number.
    std::string nearEnd;
    for (int k = 0; k < 497; ++k) nearEnd += "ねこ";
    nearEnd += "ね";  // the piece's bound falls after the fifth digit
    for (const auto& [text, ones] : std::vector<std::pair<std::string, std::size_t>>{
             {std::string(1003, '1'), 1003}, {std::string(2500, '1'), 2500}, {nearEnd + std::string(20, '1'), 20}}) {
        std::string out;
        for (const char c : JapaneseCutlet::phonemize(text, tokenizer, none))
            if (c != ' ') out += c;
        std::size_t count = 0;
        for (auto at = out.find("iʨi"); at != std::string::npos; at = out.find("iʨi", at + 1)) ++count;
        EXPECT_EQ(count, ones) << text.size();
        EXPECT_EQ(out.find("ma"), std::string::npos) << text.size();
        EXPECT_EQ(out.find("seɴ"), std::string::npos) << text.size();
    }
    std::vector<std::string> named;
    JapaneseCutlet::phonemize(sentences + "漢" + sentences + "漢", tokenizer, none, &named);
    EXPECT_EQ(named, std::vector<std::string>{"漢"});
}

// Debian's ipadic, converted once for the tests that read with it; null
// when it is not installed.
const JapaneseTokenizer* ipadicTokenizer() {
    static const orvanta::testing::TempDir dir;
    static const std::unique_ptr<const JapaneseTokenizer> tokenizer = []() -> std::unique_ptr<const JapaneseTokenizer> {
        const fs::path ipadic = "/var/lib/mecab/dic/ipadic-utf8";
        if (!fs::exists(ipadic / "sys.dic")) return nullptr;
        convertDebianDictionary(ipadic, dir / "ipadic", 8, 7);
        return std::make_unique<const JapaneseTokenizer>(
            JapaneseTokenizer{std::make_shared<const JapaneseMecabDictionary>(dir / "ipadic")});
    }();
    return tokenizer.get();
}

struct KanaCase {
    const char* text;
    const char* kana;
};

// Each text said with ipadic and no word list as its kana (blanks aside).
void expectSaidAs(const JapaneseTokenizer& ipadic, std::initializer_list<KanaCase> cases) {
    const JapaneseCutlet::DictionaryWords none;
    for (const auto& c : cases) {
        std::string said;
        for (const char ch : JapaneseCutlet::phonemize(c.text, ipadic, none))
            if (ch != ' ') said += ch;
        const std::string kana = c.kana;
        EXPECT_EQ(said, JapaneseCutlet::romajiWord({kana, kana, 6})) << c.text;
    }
}

TEST(JapaneseCutlet, PhonemizesRealSentencesWithIpadic) {
    const JapaneseTokenizer* const ipadic = ipadicTokenizer();
    if (ipadic == nullptr) GTEST_SKIP() << "mecab-ipadic-utf8 missing";
    const JapaneseTokenizer& tokenizer = *ipadic;
    const JapaneseCutlet::DictionaryWords none;
    const Pairs cases{
        {"今日は良い天気ですね。", "kʲoː βa joi teŋkʲi desɨ ne."},
        {"東京に行った。", "toːkʲoː ɲi iʔta."},
        // The dictionary spells 先生 and 映画 セイ and エイ; they are said long.
        {"先生と映画を見ました。", "seɴseː to eːɡa o mʲi maɕi ta."},
        {"コンピューターシステムを学ぶことは新しい外国語を学ぶことに似ていると考えます。",
         "kompʲɨːtaː ɕisɨtemɯ o manabɯ koto βa ataɾaɕii ɡaikokɯ ɡo o manabɯ koto ɲi ɲi te iɾɯ to kaŋɡae masɨ."},
        // The dictionary reads 年 and 人 after the number words as トシ and ジン.
        {"2024年に3人で行きました！", "ɲi seɴ ɲi ʥɨː joɴ toɕi ɲi saɴ ʥiɴ de ikʲi maɕi ta!"},
    };
    for (const auto& [text, phonemes] : cases) EXPECT_EQ(JapaneseCutlet::phonemize(text, tokenizer, none), phonemes) << text;

    // Every kana of every reading of the Debian Reference's sentences maps to phonemes.
    std::size_t left = 0;
    for (const auto& s : debianJapaneseSentences()) {
        const std::string out = JapaneseCutlet::phonemize(s, tokenizer, none);
        if (containsKana(out) && ++left <= 5) ADD_FAILURE() << s << " -> " << out;
        EXPECT_EQ(out.find("  "), std::string::npos) << out;
    }
    EXPECT_EQ(left, 0u);
}

// Words the dictionary reads alike in kana, said apart: a native compound
// keeps the い that begins its second part, a Sino-Japanese word lengthens
// its e (毛色 and 経路 are both ケイロ in ipadic).
TEST(JapaneseCutlet, NativeAndSinoJapaneseWordsSideBySideWithIpadic) {
    const JapaneseTokenizer* const ipadic = ipadicTokenizer();
    if (ipadic == nullptr) GTEST_SKIP() << "mecab-ipadic-utf8 missing";
    const JapaneseTokenizer& tokenizer = *ipadic;
    const JapaneseCutlet::DictionaryWords none;
    const Pairs cases{
        {"毛色", "keiɾo"},   {"経路", "keːɾo"},  {"目医者", "meiɕa"},         {"名刺", "meːɕi"},
        {"手痛い", "teitai"}, {"携帯", "keːtai"}, {"寝息", "neikʲi"},          {"冷静", "ɾeːseː"},
        {"絵入り", "eiɾʲi"},  {"英語", "eːɡo"},   {"迎え入れる", "mɯkaeiɾeɾɯ"}, {"丁寧", "teːneː"},
        // 々 repeats the kanji before it; a second part may be written in kana.
        {"家々", "ieie"},     {"営々", "eːeː"},   {"負けいくさ", "makeikɯsa"},  {"軋めい", "kʲiɕimeː"},
    };
    for (const auto& [text, phonemes] : cases) EXPECT_EQ(JapaneseCutlet::phonemize(text, tokenizer, none), phonemes) << text;
}

// Numbers in the kanji the shared normaliser writes are one word with the
// counter after them, said with the sound changes of both (ipadic reads each
// kanji alone: 三 千 is saɴ seɴ); the auxiliary う lengthens the o before it.
TEST(JapaneseCutlet, KanjiNumbersWithTheirCountersWithIpadic) {
    const JapaneseTokenizer* const ipadic = ipadicTokenizer();
    if (ipadic == nullptr) GTEST_SKIP() << "mecab-ipadic-utf8 missing";
    expectSaidAs(*ipadic, {
        {"三千九百八十円", "さんぜんきゅーひゃくはちじゅーえん"},
        {"六百万円", "ろっぴゃくまんえん"},
        {"八千八百", "はっせんはっぴゃく"},
        {"一点五万円", "いってんごまんえん"},
        {"二点一", "にてんいち"},
        {"第一回", "だいいっかい"},
        {"一個と六個と十個", "いっことろっことじゅっこ"},
        {"一週間", "いっしゅーかん"},
        {"三階", "さんがい"},
        {"三本", "さんぼん"},
        {"一本", "いっぽん"},
        {"十四時三十分", "じゅーよじさんじゅっぷん"},
        {"三分", "さんぷん"},
        {"四分", "よんぷん"},
        {"五分", "ごふん"},
        {"九時", "くじ"},
        {"七時", "しちじ"},
        {"四月一日", "しがつついたち"},
        {"一月三日", "いちがつみっか"},
        {"二十日", "はつか"},
        {"十五日", "じゅーごにち"},
        {"一人と二人", "ひとりとふたり"},
        {"四人", "よにん"},
        {"五人", "ごにん"},
        {"四年", "よねん"},
        {"二名", "にめー"},
        {"百一号", "ひゃくいちごー"},
        // Months counted, each spelling; the percent sign.
        {"一ヶ月と六か月と十カ月と三ヶ月", "いっかげつとろっかげつとじゅっかげつとさんかげつ"},
        {"八十パーセントと一パーセントと五パーセント", "はちじゅっぱーせんとといっぱーせんととごぱーせんと"},
        {"いかがでしょうか", "いかがでしょーか"},
        {"行きましょう", "いきましょー"},
    });
}

// ipadic lists 分の (ぶんの) whole, for a fraction; with no number after it
// the number before counts minutes and の is a particle, a word of its own
// (its ん said ɴ before it).
TEST(JapaneseCutlet, MinutesBeforeTheParticleNoWithIpadic) {
    const JapaneseTokenizer* const ipadic = ipadicTokenizer();
    if (ipadic == nullptr) GTEST_SKIP() << "mecab-ipadic-utf8 missing";
    const JapaneseCutlet::DictionaryWords none;
    const KanaCase cases[] = {
        {"十五分の予定", "じゅーごふん のよてー"},
        {"三十分の会議と三分の一", "さんじゅっぷん のかいぎと さん ぶんのいち"},
        {"四分の三", "よん ぶんのさん"},
    };
    for (const auto& c : cases) {
        std::string said;
        for (const char ch : JapaneseCutlet::phonemize(c.text, *ipadic, none))
            if (ch != ' ') said += ch;
        std::string expected;
        const std::string kana = c.kana;
        for (std::size_t at = 0; at <= kana.size();) {
            const std::size_t end = std::min(kana.find(' ', at), kana.size());
            const std::string word = kana.substr(at, end - at);
            expected += JapaneseCutlet::romajiWord({word, word, 6});
            at = end + 1;
        }
        EXPECT_EQ(said, expected) << c.text;
    }
}

// The counters of technical text take the same sound changes: a digit
// count (一桁 and 二桁 native), layers, bases, lines, seconds, kinds.
TEST(JapaneseCutlet, CountersOfTechnicalTextWithIpadic) {
    const JapaneseTokenizer* const ipadic = ipadicTokenizer();
    if (ipadic == nullptr) GTEST_SKIP() << "mecab-ipadic-utf8 missing";
    expectSaidAs(*ipadic, {
        {"一桁", "ひとけた"},          {"二桁", "ふたけた"},         {"四十桁", "よんじゅっけた"},
        {"六桁", "ろっけた"},          {"三桁", "さんけた"},         {"七層", "ななそー"},
        {"一層", "いっそー"},          {"八進数", "はっしんすー"},   {"十六進数", "じゅーろくしんすー"},
        {"十進数", "じゅっしんすー"},  {"三行目", "さんぎょーめ"},   {"十行", "じゅーぎょー"},
        {"十秒", "じゅーびょー"},      {"三匹", "さんびき"},         {"一匹", "いっぴき"},
        {"十通", "じゅっつー"},        {"六箇所", "ろっかしょ"},     {"三十二文字", "さんじゅーにもじ"},
        {"八種類", "はっしゅるい"},    {"十週", "じゅっしゅー"},
        {"十進", "じゅっしん"},        {"八進", "はっしん"},         {"十六進", "じゅーろくしん"},
        {"一種です", "いっしゅです"},  {"三種の色", "さんしゅのいろ"}, {"八種", "はっしゅ"},
        // A name's numeral.
        {"八世", "はっせー"},          {"一世と三世", "いっせーとさんせー"}, {"十四世", "じゅーよんせー"},
        // Numbers ipadic lists whole with their counter, read as idioms or
        // names (八文字 はちもんじ, 一行 いっこう, 八分 はちぶ), also after more
        // digits.
        {"百二十八文字", "ひゃくにじゅーはちもじ"}, {"八文字", "はちもじ"},
        {"一行と五行と百行", "いちぎょーとごぎょーとひゃくぎょー"},
        {"三十日", "さんじゅーにち"},  {"八分", "はっぷん"},         {"九分", "きゅーふん"},
        // Ways (一通り and 二通り native), blocks of an address, and 百 before
        // a counter in k or h, which takes the glottal stop as 六 does.
        {"一通りと二通りと三通り", "ひととーりとふたとーりとさんとーり"},
        {"一丁目と八丁目と十丁目と三丁目", "いっちょーめとはっちょーめとじゅっちょーめとさんちょーめ"},
        {"百個", "ひゃっこ"},          {"百本", "ひゃっぽん"},       {"三百回と六百件", "さんびゃっかいとろっぴゃっけん"},
        {"百点", "ひゃくてん"},        {"百人", "ひゃくにん"},
        {"十一月八日", "じゅーいちがつよーか"},
        // A day in nine is く; nine days alone ここのか.
        {"二月二十九日と十九日", "にがつにじゅーくにちとじゅーくにち"}, {"九日", "ここのか"},
        // The native counter つ, also where a blank parts it from its number.
        {"二 つの", "ふたつの"},       {"一 つ", "ひとつ"},          {"三 つ", "みっつ"},
        {"九 つ", "ここのつ"},
        // ... and before the ordinal め, where ipadic reads つめ as a nail.
        {"二つめは", "ふたつめわ"},    {"三つめの", "みっつめの"},    {"一つ目", "ひとつめ"},
        // ... and before の, where ipadic reads つの as a horn.
        {"二つの良く似た", "ふたつのよくにた"},
        // Minutes as a span, boxes and sets (one and two native).
        {"九十分間", "きゅーじゅっぷんかん"}, {"四分間", "よんぷんかん"}, {"三分間", "さんぷんかん"},
        {"一分間", "いっぷんかん"},    {"十五分間", "じゅーごふんかん"},
        {"一箱と二箱と三箱と六箱", "ひとはことふたはことさんぱことろっぱこ"},
        {"一組と二組と八組", "ひとくみとふたくみとはっくみ"},
    });
    // 十分 listed whole is "enough", not a number of minutes.
    EXPECT_EQ(JapaneseCutlet::phonemize("十分です", *ipadic, JapaneseCutlet::DictionaryWords{}), "ʥɨːbɯɴ desɨ");
}

// A number the normaliser wrote with a leading zero (015 as 零十五) is a
// code, said digit by digit; read as a quantity its zeros and tens were lost.
TEST(JapaneseCutlet, NumbersWithALeadingZeroAreCodesWithIpadic) {
    const JapaneseTokenizer* const ipadic = ipadicTokenizer();
    if (ipadic == nullptr) GTEST_SKIP() << "mecab-ipadic-utf8 missing";
    expectSaidAs(*ipadic, {
        {"零十五", "ぜろいちごー"},     {"零零七号室", "ぜろぜろななごーしつ"}, {"零五と零零", "ぜろごーとぜろぜろ"},
        {"二千二十七の零十五", "にせんにじゅーななのぜろいちごー"},
        // Zeros before a number in hundreds or thousands (0457, 0120).
        {"零四百五十七", "ぜろよんごーなな"},  {"零千二百", "ぜろいちにーぜろぜろ"},
        // A lone zero and a decimal's zeros are left to the readings before.
        {"零と十五", "ぜろとじゅーご"},  {"一点零五", "いってんぜろご"},
        // A clock's or a date's zero only pads its number.
        {"零九時零五分", "くじごふん"},  {"零零時", "ぜろじ"},          {"零三月零一日", "さんがつついたち"},
    });
}

// Readings ipadic's costs choose for a word standing alone that current
// writing does not say it with: 行 as くだり (a line is ぎょう), 値 as ね
// (a value is あたい), 正しく as まさしく, 後 as のち. Compounds keep theirs.
TEST(JapaneseCutlet, CurrentReadingsOfWordsStandingAloneWithIpadic) {
    const JapaneseTokenizer* const ipadic = ipadicTokenizer();
    if (ipadic == nullptr) GTEST_SKIP() << "mecab-ipadic-utf8 missing";
    expectSaidAs(*ipadic, {
        {"無効な値です", "むこーなあたいです"},         {"それぞれの行の終わり", "それぞれのぎょーのおわり"},
        {"行番号を表示", "ぎょーばんごーおひょーじ"},   {"名前が正しくありません", "なまえがただしくありません"},
        {"値段", "ねだん"},  {"値上げ", "ねあげ"},     {"戻り値と設定値", "もどりちとせってーち"},
        {"銀行へ行く", "ぎんこーえいく"},               {"改行", "かいぎょー"},
        {"空白行で", "くーはくぎょーで"},               {"連結行と現在行", "れんけつぎょーとげんざいぎょー"},
        {"東京行きの便", "とーきょーいきのびん"},
        // 後 after a verb or a noun is あと; its compounds keep theirs.
        {"選択した後", "せんたくしたあと"},             {"再起動の後", "さいきどーのあと"},
        {"後ほど", "のちほど"},                         {"最後に", "さいごに"},
        // 子 after a Sino-Japanese noun the dictionary lacks with it is the
        // suffix し (演算子, 記述子); before a noun it is a child (子テーブル).
        {"被演算子として", "ひえんざんしとして"},       {"ファイル記述子の複製", "ふぁいるきじゅつしのふくせー"},
        {"拡張子は", "かくちょーしわ"},                 {"継承子テーブル", "けーしょーこてーぶる"},
        {"新しい子", "あたらしいこ"},                   {"女の子", "おんなのこ"},
        // 他 before a particle or a stop is ほか, before a noun the prefix た;
        // 色 after a katakana loan is いろ, after kanji the suffix しょく; 間
        // alone is a span, あいだ.
        {"他の方法と他言語", "ほかのほーほーとたげんご"},   {"他に", "ほかに"},
        {"その他の設定", "そのたのせってー"},               {"レイヤー色と背景色", "れいやーいろとはいけーしょく"},
        {"千個の間で", "せんこのあいだで"},                 {"間に合う", "まにあう"},
        // 朝 after a katakana name is a dynasty; a morning elsewhere.
        {"アケメネス朝とロマノフ朝", "あけめねすちょーとろまのふちょー"}, {"毎朝と朝の", "まいあさとあさの"},
        // 空 said of what holds data is empty; elsewhere the sky.
        {"空のファイルと空の場合", "からのふぁいるとからのばあい"}, {"空でなければ空にする", "からでなければからにする"},
        {"値が空です", "あたいがからです"},                 {"空の色と空に浮かぶ雲", "そらのいろとそらにうかぶくも"},
        // 毎 opening a phrase is the prefix まい; after what it counts ごと.
        {"ファイル毎に", "ふぁいるごとに"},
        // Nouns written without their okurigana, ipadic cutting them or not
        // knowing them; those it lists keep theirs.
        {"仕入先と未払", "しいれさきとみはらい"},           {"読込時に埋込オブジェクト", "よみこみじにうめこみおぶじぇくと"},
        {"書込権限", "かきこみけんげん"},                   {"引落日", "ひきおとしび"},
        {"仕入れ先と見積書", "しいれさきとみつもりしょ"},   {"仕方", "しかた"},
        // A kanji ipadic lacks takes no numeral of the number after it with it.
        {"税抜価格は税抜一万二千円", "ぜーぬきかかくわぜーぬきいちまんにせんえん"},
        {"年払いと月払いの年払プラン", "ねんばらいとつきばらいのねんばらいぷらん"},
        // 年 before a number is a rate per year; 種 after この or その a kind.
        {"年一回と年三パーセント", "ねんいっかいとねんさんぱーせんと"},   {"年が明ける", "としがあける"},
        {"この種の計算", "このしゅのけーさん"},  {"その種の", "そのしゅの"},  {"種をまく", "たねおまく"},
    });
    // 分 after a letter standing for a number counts minutes; a share stays.
    const JapaneseCutlet::DictionaryWords none;
    EXPECT_EQ(JapaneseCutlet::phonemize("エム 分待機した", *ipadic, none), "emɯ ɸɯɴ taikʲi ɕi ta");
    EXPECT_EQ(JapaneseCutlet::phonemize("自分の分", *ipadic, none), "ʥibɯɴ no bɯɴ");
    // 毎 opening a phrase before a loan is the prefix まい.
    EXPECT_EQ(JapaneseCutlet::phonemize("（毎ターン研究", *ipadic, none), "«mai taːɴ keŋkʲɨː");
}

// A compound verb joins a native stem and 入る or 入れる at the い, whether
// the dictionary lists it in kana or with kanji; a Sino-Japanese stem keeps
// its long e before する, じる or another verb. Nouns read as before.
TEST(JapaneseCutlet, CompoundVerbsKeepTheirJoinWithIpadic) {
    const JapaneseTokenizer* const ipadic = ipadicTokenizer();
    if (ipadic == nullptr) GTEST_SKIP() << "mecab-ipadic-utf8 missing";
    const JapaneseMecabDictionary* dictionary = ipadic->dictionary.get();
    const struct {
        const char* surface;
        const char* reading;
        const char* said;
    } cases[] = {
        {"うけいれる", "ウケイレル", "うけいれる"}, {"おそれいり", "オソレイリ", "おそれいり"},
        {"なげいれる", "ナゲイレル", "なげいれる"}, {"ねいっ", "ネイッ", "ねいっ"},
        {"受けいれる", "ウケイレル", "うけいれる"}, {"滅入る", "メイル", "めいる"},
        {"制する", "セイスル", "せーする"},         {"命じる", "メイジル", "めーじる"},
        {"銘打つ", "メイウツ", "めーうつ"},         {"精出す", "セイダス", "せーだす"},
        {"経営", "ケイエイ", "けーえー"},           {"手入れ", "テイレ", "ていれ"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JapaneseCutlet::saidReading(c.surface, JapaneseCutlet::katakanaToHiragana(c.reading), dictionary), c.said)
            << c.surface;
}

// Section, version and address numbers of three or more parts through the
// shared normaliser: each part a whole number (8.12.4 is not 8.12 and 4 read
// as a decimal, はってんいちに), a counter after the last one still a counter;
// a decimal stays a decimal.
TEST(JapaneseCutlet, NumbersOfThreePartsReadPartByPartThroughTheNormalizer) {
    const JapaneseTokenizer* const ipadic = ipadicTokenizer();
    if (ipadic == nullptr) GTEST_SKIP() << "mecab-ipadic-utf8 missing";
    const JapaneseCutlet::DictionaryWords none;
    const KanaCase cases[] = {
        {"第 8.12.4 節", "だいはち てん じゅーに てん よんせつ"},
        {"3.11.2 版", "さん てん じゅーいち てん にはん"},
        {"192.168.0.1", "ひゃくきゅーじゅーに てん ひゃくろくじゅーはち てん ぜろ てん いち"},
        {"IPv6 と IPv4", "あいぴーぶいろくとあいぴーぶいよん"},
        {"1.5 倍", "いってんごばい"},
        {"2015.12.28 に公開", "にせんじゅーごねん じゅーにがつ にじゅーはちにち にこーかい"},
    };
    for (const auto& c : cases) {
        const std::string normalized = JapaneseCutlet::throughNormalizer(c.text);
        std::string said;
        for (const char ch : JapaneseCutlet::phonemize(normalized, *ipadic, none))
            if (ch != ' ') said += ch;
        // Blanks part words: a word's final ん is said ɴ whatever follows.
        std::string expected;
        const std::string kana = c.kana;
        for (std::size_t at = 0; at <= kana.size();) {
            const std::size_t end = std::min(kana.find(' ', at), kana.size());
            const std::string word = kana.substr(at, end - at);
            expected += JapaneseCutlet::romajiWord({word, word, 6});
            at = end + 1;
        }
        EXPECT_EQ(said, expected) << c.text;
    }
}

}  // namespace japaneseCutletTests
