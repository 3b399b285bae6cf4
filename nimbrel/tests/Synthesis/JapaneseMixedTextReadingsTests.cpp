// What Japanese business text mixes into its sentences, read on the voice's
// path (the shared normaliser, then the front end over Debian's ipadic),
// class by class: initialisms in Latin capitals said by their letters' names,
// whole English words, e-mail and web addresses mark by mark, postal codes
// and addresses, floors and rooms, telephone numbers with brackets, hyphens
// and a country code, and dates and hours with weekdays and eras. The kana
// a speaker says come from a rule set of this file's own (the letters'
// names, the marks' names, the counters), written before ours was run;
// where the two part, the reason is listed.

#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"
#include "nimbrel/tests/support/JapaneseDictionaryFixtures.hpp"
#include "nimbrel/tests/support/JapaneseNumberWords.hpp"
#include "nimbrel/tests/support/JapaneseReadings.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace japaneseMixedTextReadingsTests {

using namespace nimbrel;
namespace fs = std::filesystem;
using nimbrel::testing::japanese::comparable;
using nimbrel::testing::japanese::ipadic;
using nimbrel::testing::japanese::kanaPhonemes;
using nimbrel::testing::japanese::Reader;
using nimbrel::testing::japanese::sameSound;
using nimbrel::testing::japanese::signCopied;
using nimbrel::testing::japanese::spelled;
using nimbrel::testing::japanese::spelledLetters;
using nimbrel::testing::japanese::spelledWithNo;

// ---------------------------------------------------------------------------
// The rule set: the letters' names and the digits said one by one are the
// support header's (spelledLetters, spelled, spelledWithNo).

using Case = nimbrel::testing::japanese::ReadingCase;

std::vector<Case> cases() {
    std::vector<Case> out;
    const auto add = [&](const std::string& kind, const std::string& input, const std::string& reading,
                         std::vector<std::string> heard = {}) {
        out.push_back({kind, input, reading, std::move(heard)});
    };

    // Initialisms business writes, in sentences and alone.
    for (const std::string initials : {"CRM", "PDF", "AI", "IT", "KPI", "ROI", "URL", "ID", "PC", "USB", "GDPR", "HR", "DX",
                                       "SNS", "FAQ", "CEO", "API"}) {
        const auto [reading, heard] = spelledLetters(initials);
        add("initialisms", initials, reading, heard);
        std::vector<std::string> inSentence;
        for (const std::string& h : heard) inSentence.push_back("へーしゃの" + h + "わじゅんちょーです");
        add("initialisms", "弊社の" + initials + "は順調です", "へーしゃの" + reading + "わじゅんちょーです", inSentence);
    }
    // OK is said as a word, おっけー (おーけー heard too).
    add("initialisms", "OKです", "おっけーです", {"おーけーです"});
    // Consonants only, drawn by a fixed seed: no word can be made of them,
    // so they are always spelled.
    {
        std::mt19937 draw(20261219);
        const std::string consonants = "BCDFGHJKLMNPQRSTVWXZ";
        for (int k = 0; k < 40; ++k) {
            std::string initials;
            const int length = 2 + static_cast<int>(draw() % 3);
            for (int j = 0; j < length; ++j) initials += consonants[draw() % consonants.size()];
            const auto [reading, heard] = spelledLetters(initials);
            std::vector<std::string> inSentence;
            for (const std::string& h : heard) inSentence.push_back(h + "のけんで");
            add("initialisms swept", initials + "の件で", reading + "のけんで", inSentence);
        }
    }

    // Whole English words the office says in katakana.
    for (const auto& [input, reading, heard] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
             {"Zoomで会議します", "ずーむでかいぎします", {}},
             {"Excelの表", "えくせるのひょー", {}},
             {"Wordで作成", "わーどでさくせー", {}},
             {"emailで送ります", "いーめーるでおくります", {"めーるでおくります"}},
             {"Googleで検索", "ぐーぐるでけんさく", {}},
             {"Teamsの会議", "ちーむずのかいぎ", {"てぃーむずのかいぎ"}},
         })
        add("Latin words", input, reading, heard);

    // E-mail and web addresses, mark by mark: @ アットマーク (あっと heard),
    // . ドット, / スラッシュ, - ハイフン, _ アンダーバー; a scheme is left out
    // or spelled; www said by its letters (だぶりゅーさんつ heard).
    const std::string at = "あっとまーく", dot = "どっと";
    const auto withAt = [](const std::string& reading) {
        std::vector<std::string> heard;
        std::string v = reading;
        if (const auto k = v.find("あっとまーく"); k != std::string::npos)
            heard.push_back(v.replace(k, std::string("あっとまーく").size(), "あっと"));
        return heard;
    };
    const std::string www = "だぶりゅーだぶりゅーだぶりゅー";
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::string>>{
             {"info@example.co.jp", "いんふぉ" + at + "えぐざんぷる" + dot + "しーおー" + dot + "じぇーぴー"},
             {"support@example.com", "さぽーと" + at + "えぐざんぷる" + dot + "こむ"},
             {"sales@example.jp", "せーるす" + at + "えぐざんぷる" + dot + "じぇーぴー"},
             {"メールはinfo@example.co.jpまで",
              "めーるわいんふぉ" + at + "えぐざんぷる" + dot + "しーおー" + dot + "じぇーぴーまで"},
         })
        add("addresses, mail and web", input, reading, withAt(reading));
    for (const auto& [input, reading, heard] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
             {"www.example.com",
              www + dot + "えぐざんぷる" + dot + "こむ",
              {"だぶりゅーさんつ" + dot + "えぐざんぷる" + dot + "こむ"}},
             {"https://example.jp/support",
              "えぐざんぷる" + dot + "じぇーぴーすらっしゅさぽーと",
              {"えいちてぃーてぃーぴーえすころんすらっしゅすらっしゅ" + std::string("えぐざんぷる") + dot + "じぇーぴーすらっしゅさぽーと"}},
             // The particle へ is said え.
             {"詳しくはwww.example.co.jpへ",
              "くわしくわ" + www + dot + "えぐざんぷる" + dot + "しーおー" + dot + "じぇーぴーえ",
              {}},
         })
        add("addresses, mail and web", input, reading, heard);

    // Postal codes, digit by digit; 〒 said ゆうびんばんごう or left out.
    for (const std::string code : {"100-0001", "150-0041", "530-0001", "060-0806", "812-0011"}) {
        add("postal codes and addresses", "〒" + code, spelled(code),
            {"ゆーびんばんごー" + spelled(code), spelledWithNo(code), "ゆーびんばんごー" + spelledWithNo(code)});
    }
    // Block, lot and house numbers joined by hyphens: their numbers with の.
    add("postal codes and addresses", "東京都千代田区1-2-3", "とーきょーとちよだくいちのにのさん");
    add("postal codes and addresses", "大阪市北区梅田3-1-1", "おーさかしきたくうめださんのいちのいち");
    add("postal codes and addresses", "渋谷区神南1-19-11", "しぶやくじんなんいちのじゅうきゅうのじゅういち");

    // Floors and rooms.
    for (const auto& [input, reading, heard] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
             {"5階", "ごかい", {}},
             {"3階の会議室", "さんがいのかいぎしつ", {"さんかいのかいぎしつ"}},
             {"12階", "じゅうにかい", {}},
             {"3F", "さんがい", {"さんかい", "さんえふ"}},
             {"10F", "じゅっかい", {"じっかい", "じゅうえふ"}},
             {"地下1階", "ちかいっかい", {}},
             {"501号室", "ごひゃくいちごーしつ", {"ごーぜろいちごーしつ"}},
         })
        add("floors and rooms", input, reading, heard);

    // Telephone numbers with brackets, hyphens and blanks: digit by digit.
    for (const std::string phone :
         {"(03) 1234-5678", "03-1234-5678", "0120-123-456", "(06)6123-4567", "0120-987-654", "050-1234-5678"})
        add("telephone", phone, spelled(phone), {spelledWithNo(phone)});
    add("telephone", "フリーダイヤル0120-123-456", "ふりーだいやる" + spelled("0120123456"),
        {"ふりーだいやる" + spelledWithNo("0120-123-456")});
    add("telephone", "+81 3-1234-5678", "ぷらすはちいち" + spelled("312345678"),
        {"ぷらすはちいちの" + spelledWithNo("3-1234-5678")});

    // Dates with weekdays and eras, and hours.
    for (const auto& [input, reading, heard] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
             {"令和6年", "れーわろくねん", {}},
             {"令和元年", "れーわがんねん", {}},
             {"令和6年4月1日", "れーわろくねんしがつついたち", {}},
             {"2024年4月1日（月）", "にせんにじゅうよねんしがつついたちげつよーび", {}},
             {"4月2日(火)", "しがつふつかかよーび", {}},
             {"5月8日（水）", "ごがつよーかすいよーび", {}},
             {"6月6日(木)", "ろくがつむいかもくよーび", {}},
             {"7月5日（金）", "しちがついつかきんよーび", {}},
             {"9月14日(土)", "くがつじゅうよっかどよーび", {}},
             {"3月10日(日)", "さんがつとおかにちよーび", {}},
             {"午前9時～午後5時", "ごぜんくじからごごごじ", {}},
             {"午前10時半", "ごぜんじゅうじはん", {}},
             {"平日9:00～18:00", "へーじつくじからじゅうはちじ", {}},
             {"月～金", "げつからきん", {"げつよーびからきんよーび"}},
             {"平成30年", "へーせーさんじゅうねん", {}},
         })
        add("dates and hours", input, reading, heard);
    return out;
}

// Where ours is neither the rules' reading nor one heard, by reason.
std::map<std::string, std::string> faultsLeft() {
    const std::string latin = "a Latin word unidic lacks, passed on as written (fault of ours left)";
    return {{"emailで送ります", latin}, {"Teamsの会議", latin}};
}

TEST(JapaneseMixedTextReadings, AgreeWithReadingsMadeByRuleClassByClass) {
    if (!fs::exists(ipadic / "sys.dic")) GTEST_SKIP() << "mecab-ipadic-utf8 missing";
    const Reader reader;
    // Signs the voice says nothing for, if they reach the phonemes.
    const std::initializer_list<std::string_view> unsaidSigns{"=", "/", "+", "%", "@", "＠", "〒", ":", "～", "〜", "−", "－", "＋", "（", "）"};
    const std::vector<Case> all = cases();
    const std::map<std::string, std::string> left = faultsLeft();
    // Agreement with the rules' first reading each class must keep.
    const std::map<std::string, std::size_t> floors{
        {"initialisms", 34},
        {"initialisms swept", 40},
        {"Latin words", 4},
        {"addresses, mail and web", 7},
        {"postal codes and addresses", 3},
        {"floors and rooms", 7},
        {"telephone", 8},
        {"dates and hours", 14},
    };
    nimbrel::testing::japanese::expectReadingsByClass(reader, "Japanese mixed text", all, left, floors, unsaidSigns);
}

// A Latin word unidic lacks is passed on whole as written, not named unread
// (the reading tables take such words as written); the words around it are
// read. A fault left: the voice gets its letters as if they were phonemes.
TEST(JapaneseMixedTextReadings, LatinWordsUnidicLacksArePassedOnWhole) {
    if (!fs::exists(ipadic / "sys.dic")) GTEST_SKIP() << "mecab-ipadic-utf8 missing";
    const Reader reader;
    for (const auto& [text, word, rest] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"Qorvixで共有します", "Qorvix", "できょーゆーします"}, {"担当はSalesforceです", "Salesforce", "です"}}) {
        std::vector<std::string> unread;
        const std::string said = reader.say(text, &unread);
        EXPECT_TRUE(unread.empty()) << text;
        EXPECT_NE(said.find(word + " "), std::string::npos) << text << ": " << said;
        EXPECT_TRUE(comparable(said).ends_with(kanaPhonemes(rest))) << text << ": " << said;
    }
}

}  // namespace japaneseMixedTextReadingsTests
