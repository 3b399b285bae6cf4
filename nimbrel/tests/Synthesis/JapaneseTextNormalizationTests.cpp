#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseNumberReader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace japaneseTextNormalizationTests {

using namespace nimbrel;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(JapaneseNumberReader, ReadsDigitStrings) {
    const Pairs cases{
        {"0", "ゼロ"},
        {"000", "ゼロ"},
        {"007", "なな"},
        {"10", "じゅう"},
        {"11", "じゅういち"},
        {"20", "にじゅう"},
        {"35", "さんじゅうご"},
        {"100", "ひゃく"},
        {"101", "ひゃくいち"},
        {"110", "ひゃくじゅう"},
        {"300", "さんびゃく"},
        {"650", "ろっぴゃくごじゅう"},
        {"800", "はっぴゃく"},
        {"1000", "せん"},
        {"1001", "せんいち"},
        {"3000", "さんぜん"},
        {"8010", "はっせんじゅう"},
        {"2345", "にせんさんびゃくよんじゅうご"},
        {"10000", "いちまん"},
        {"11000", "いちまんいっせん"},
        {"20000000", "にせんまん"},
        {"10000000", "いっせんまん"},
        {"100000000", "いちおく"},
        {"100010000", "いちおくいちまん"},
        {"300000001", "さんおくいち"},
        {"123456789", "いちおくにせんさんびゃくよんじゅうごまんろくせんななひゃくはちじゅうきゅう"},
        {"1,234", "せんにひゃくさんじゅうよん"},
        {"1234567890", "いちにさんよんごろくななはちきゅうゼロ"},
        {"", ""},
        {",", ""},
    };
    for (const auto& [digits, reading] : cases) EXPECT_EQ(JapaneseNumberReader::hiragana(digits), reading) << digits;
}

// A value the normaliser wrote in kanji, however long: grouped by 万, 億 and
// 兆, the glottal stop before ちょう; past sixteen digits, digit by digit.
TEST(JapaneseNumberReader, ReadsValuesTo兆) {
    const Pairs cases{
        {"1000000000", "じゅうおく"},
        {"1234567890", "じゅうにおくさんぜんよんひゃくごじゅうろくまんななせんはっぴゃくきゅうじゅう"},
        {"1000000000000", "いっちょう"},
        {"8000000000000", "はっちょう"},
        {"10000000000000", "じゅっちょう"},
        {"1200000000000", "いっちょうにせんおく"},
        {"3000000000001", "さんちょういち"},
        {"1000000000000000", "いっせんちょう"},
        {"12345", "いちまんにせんさんびゃくよんじゅうご"},
        {"0", "ゼロ"},
        {"12345678901234567", "いちにさんよんごろくななはちきゅうゼロいちにさんよんごろくなな"},
    };
    for (const auto& [digits, reading] : cases) EXPECT_EQ(JapaneseNumberReader::quantity(digits), reading) << digits;
}

TEST(JapaneseCutletNormalize, RangeMarksExtensionsCompatibilityFormsAndNumbers) {
    const Pairs cases{
        {"1〜3", " いちから さん"},
        {"1～3", " いちから さん"},
        {"〜だ", "〜だ"},
        {"終わり～", "終わり~"},
        {"ㇰ", "ク"},
        {"ㇷㇿ", "フロ"},
        {"3人", " さん人"},
        {"2024年", " にせんにじゅうよん年"},
        {"12345", " いちまんにせんさんびゃくよんじゅうご"},
        {"0", " ゼロ"},
        {"007", " なな"},
        {"1,000", " いち, ゼロ"},
        {"１０個", " じゅう個"},
        {"ｶﾞｷﾞ", "ガギ"},
        {"ＡＢＣ", "ABC"},
        // An enclosed number is a number of its own.
        {"①②", "  いち   に "},
        {"⑩と⑪", "  じゅう と  じゅういち "},
        {"手順⑵", "手順( に)"},
        {"3.14", " さん. じゅうよん"},
        {"a1\r\n2", "a いち\r\n に"},
        // Control and format characters say nothing and are left out; white space stays.
        {"文\u200B字\u200D\u200E\uFEFF", "文字"},
        {"制御\x01\x07文字\t", "制御文字\t"},
        {"", ""},
    };
    for (const auto& [text, normalized] : cases) EXPECT_EQ(JapaneseCutlet::normalize(text), normalized) << text;
}

// The marks written with numbers are read, whether the numbers are digits or
// the words the text normaliser writes for them; copied through they would
// reach the phonemes unsaid. A blank between two numbers parts them.
TEST(JapaneseCutletNormalize, MarksWrittenWithNumbersAreRead) {
    const Pairs cases{
        {"十二点五%増えた", "十二点五パーセント増えた"},
        {"５０％", " ごじゅうパーセント"},
        {"十:三十に", "十時三十分に"},
        {"十:零零から", "十時から"},
        {"九:零五", "九時五分"},
        {"10:30", " じゅう時 さんじゅう分"},
        // Ten past, 十 alone, kept apart from 分 (十分 is "enough").
        {"四:十", "四時十 分"},
        {"三/四の人", "四分の三の人"},
        {"気温は-五度", "気温はマイナス五度"},
        // A ratio is said 対; a range, a date and a word with a hyphen keep their marks.
        {"三:一", "三対一"},
        {"十六:九と十:三十", "十六対九と十時三十分"},
        // A colon after a word labels the time or ratio after it, or anything
        // else (a pause); one after a numeral is left.
        {"受付時間:九:零零から比率:一:二", "受付時間、九時から比率、一対二"},
        {"TEL:三と時間:と一:", "TEL、三と時間、と一:"},
        {"二:三:五", "二対三対五"},
        // To the second, the zeros that pad the parts unsaid.
        {"十:三十:十五と零:零零:零五と十二:十:十", "十時三十分十五秒と零時五秒と十二時十 分十秒"},
        {"三-五", "三-五"},
        {"二千/三/五", "二千/三/五"},
        {"A-五", "A-五"},
        // A range in the kanji the normaliser writes; a company written short.
        {"十時〜十一時", "十時から十一時"},
        // Open at its end after a time or a price; after kana it lengthens a word.
        {"十四時〜 と千円～。", "十四時から と千円から。"},
        {"ラーメン〜", "ラーメン〜"},
        {"(株)ミドリ商事と㈱アオイ", "株式会社ミドリ商事と株式会社アオイ"},
        {"(有)山田屋", "有限会社山田屋"},
        // The normaliser's zero in a number is a kanji like its digits; a 〇 apart is left.
        {"六点一〇.", "六点一零."},
        {"二〇二四年と〇〇さん、〇〇一", "二零二四年と〇〇さん、零零一"},
        // A trade mark's sign is not said.
        {"Windows™ と OS X® 以外", "Windows と OS X 以外"},
        // Plus and ampersand by their names.
        {"N+1台とC++、P&P、Ａ＆Ｂ", "Nプラス いち台とCプラスプラス、PアンドP、AアンドB"},
        // A minus sign spoken of, alone before a particle; a hyphen parting words stays.
        {"+ または - で始まる", "プラス または マイナス で始まる"},
        {"名前が\"-\" または「-」で", "名前が\"マイナス\" または「マイナス」で"},
        {"設定 - 表示 と a - b", "設定 - 表示 と a - b"},
        {"-で と x-で と -", "-で と x-で と -"},
        // An arrow between menu items a pause, between other words から, alone unsaid.
        {"[ゲーム]→[オプション]", "[ゲーム]、[オプション]"},
        {"「サーバー」→「クライアント」", "「サーバー」から「クライアント」"},
        {"→ 次へ", "  次へ"},
        // Numbers parted by a blank stay two (an address, then its floor); a word between them needs nothing.
        {"四の二の八 三階と一　二", "四の二の八、三階と一、二"},
        {"二千 行と十 円", "二千 行と十 円"},
        // Weekdays listed by ・ are named as at the ends of a range; other words so listed stay.
        {"月・水・金と土・日", "月曜日・水曜日・金曜日と土曜日・日曜日"},
        {"日・英と月・年", "日・英と月・年"},
        {"毎週火・木と隔週土〜日", "毎週火曜日・木曜日と隔週土曜日から日曜日"},
    };
    for (const auto& [text, normalized] : cases) EXPECT_EQ(JapaneseCutlet::normalize(text), normalized) << text;
}

TEST(JapaneseCutletNormalize, HalfWidthFoldingTouchesOnlyHalfWidthFormsAndTildesBeforeDigits) {
    const Pairs cases{
        {"ｶﾞｷﾞ", "ガギ"},
        {"ﾊﾟﾝと｢ｺﾞﾊﾝ｣", "パンと「ゴハン」"},
        {"～5", "〜5"},
        {"～５", "〜５"},
        {"～a", "～a"},
        {"～", "～"},
        {"ＡＢＣ", "ＡＢＣ"},
        {"ｱ～1", "ア〜1"},
    };
    for (const auto& [text, folded] : cases) EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms(text), folded) << text;
}

// Before the shared normaliser: what it would read as a count, a minus sign
// or a fraction, and what the voice cannot say as written.
TEST(JapaneseCutletNormalize, BeforeTheNormalizerPhoneNumbersDatesCapitalsAndFullWidthDigits) {
    const Pairs cases{
        {"090-1234-5678です", "ゼロキューゼロ、イチニーサンヨン、ゴーロクナナハチです"},
        {"03-1234-5678", "ゼロサン、イチニーサンヨン、ゴーロクナナハチ"},
        {"0120-123-456", "ゼロイチニーゼロ、イチニーサン、ヨンゴーロク"},
        {"03(1234)5678", "ゼロサン、イチニーサンヨン、ゴーロクナナハチ"},
        {"090 1234 5678", "ゼロキューゼロ、イチニーサンヨン、ゴーロクナナハチ"},
        // Not phone numbers: no leading zero, too few digits, a longer run,
        // two groups with a blank, a bracket left open.
        {"2024-03-05", "2024-03-05"},
        {"03-1234", "03の1234"},
        {"03 1234と0 123 456と0312(345678", "03 1234と0 123 456と0312(345678"},
        // AM and PM beside a clock time; elsewhere letters.
        {"AM10:00とPM 3時、3:30pm", "午前10:00と午後3時、午後3:30"},
        {"AMラジオとPM2.5", "エーエムラジオとピーエム2.5"},
        {"1-090-1234-5678", "1-090-1234-5678"},
        {"CRMとKPIの管理", "シーアールエムとケーピーアイの管理"},
        {"ＫＰＩは８５％", "ケーピーアイは85%"},
        {"٣٤万円と７", "34万円と7"},
        // Full-width marks in a number: thousands before three digits, a decimal point.
        {"９，６３７円と３．１４、１，２と１，２３４５", "9,637円と3.14、1，2と1，2345"},
        // A number of 兆 with its 兆, which the normaliser's grammar lacks; as many digits ungrouped, a code.
        {"1,200,000,000,000円と3,000,000,000,000と4901234567894", "1兆200000000000円と3兆とヨンキューゼロイチニーサンヨンゴーロクナナハチキューヨン"},
        {"12,34,567,890,123 と 1,234,567,890,123.5 と x1234567890123", "12,34,567,890,123 と 1,234,567,890,123.5 と エックス1234567890123"},
        {"手順①②", "手順 1  2 "},
        {"\xEF<\x10", "\xEF<\x10"},
        {"Aプラン", "エープラン"},
        // Words in Latin letters stay as they are, but for those unidic reads.
        {"SaaS型とZoom、ABCDEF", "SaaS型とズーム、ABCDEF"},
        {"1/15（水）の午後", "1月15日（水曜日）の午後"},
        {"12/3(金)", "12月3日(金曜日)"},
        {"2/3 (月・祝)", "2月3日 (月・祝)"},
        {"10分ほど、3時10分と110分", "10 分ほど、3時10 分と110 分"},
        {"20分", "20分"},
        {"1/3の量", "1/3の量"},
        {"13/5（水）", "13/5（水）"},
        {"ｶﾞｷﾞ", "ガギ"},
    };
    for (const auto& [text, before] : cases) EXPECT_EQ(JapaneseCutlet::beforeNormalizer(text), before) << text;
}

// A hyphen between two numbers is a range (から), not a minus sign; after a
// name spelled in capitals it joins the name to its number and is not said
// (UTF-8, EUI-64). Dates keep theirs; a postal code is said digit by digit,
// as a phone number is (after 〒 also with no hyphen); No. before a number is
// ナンバー.
TEST(JapaneseCutletNormalize, BeforeTheNormalizerRangesAndNamesWithNumbers) {
    const Pairs cases{
        {"オスマン (1500-1928)", "オスマン (1500から1928)"},
        {"10-20ページ", "10から20ページ"},
        {"9:00-17:00と9:00–12:30", "9:00から17:00と9:00から12:30"},
        {"1.5-2.0倍", "1.5から2.0倍"},
        {"UTF-8 ロケール", "ユーティーエフ 8 ロケール"},
        {"ジェネリックEUI-64", "ジェネリックイーユーアイ 64"},
        {"PC-98xx シリーズ", "ピーシー 98xx シリーズ"},
        {"2024-03-05", "2024-03-05"},
        {"〒123-4567", "〒イチニーサン、ヨンゴーロクナナ"},
        {"〒1234567と〒 1234567", "〒イチニーサン、ヨンゴーロクナナと〒 イチニーサン、ヨンゴーロクナナ"},
        {"〒12345678", "〒12345678"},
        // Month/day dates at the ends of a range; a fraction or a longer date is left.
        {"12/28〜1/4と4/1-4/30", "12月28日〜1月4日と4月1日〜4月30日"},
        {"1/2と2026/12/28〜2027/1/4", "1/2と2026/12/28〜2027/1/4"},
        // Before a word bounding a time too.
        {"3/31まで、4/1から、5/10必着", "3月31日まで、4月1日から、5月10日必着"},
        {"3/4の人と13/5まで", "3/4の人と13/5まで"},
        // A leading zero makes a code: its numbers parted by の, never a minus.
        {"01-20", "01の20"},
        {"2027-015 と 1-02", "2027の015 と 1の02"},
        // No. before a number is said ナンバー; elsewhere the letters stay.
        {"見積書No.2027-015 と No. 5、Ｎｏ．12", "見積書ナンバー2027の015 と ナンバー5、ナンバー12"},
        {"No.と CaseNo.5 と No", "No.と CaseNo.5 と No"},
        {"v1-2", "ブイ1-2"},
        {"x86-64", "エックス86-64"},
        {"-5度", "-5度"},
        {"ABCDEF-1", "ABCDEF-1"},
    };
    for (const auto& [text, before] : cases) EXPECT_EQ(JapaneseCutlet::beforeNormalizer(text), before) << text;
}

// The written forms of offices: a floor with F (and B below ground) is 階;
// after 丁目 two numbers are the lot and the house, not a range; "No." after
// a label belongs to it, so the number is read back digit by digit; "Ver."
// is バージョン, a minor part of two digits a whole number; a hyphen between
// capitals is not said, nor one inside a word unidic reads whole (Wi-Fi) or
// before a capital naming a kind (Type-C); the triangles of accounts are
// minus signs, and OFF after a share is オフ.
TEST(JapaneseCutletNormalize, BeforeTheNormalizerFloorsBlocksLabelsAndVersions) {
    const Pairs cases{
        {"3F", "3階"},
        {"ビル12F", "ビル12階"},
        {"B1F", "地下1階"},
        // A code's F, or a number too long for a floor, stays.
        {"1234F", "1234エフ"},
        {"3FL", "3エフエル"},
        {"A3F席", "エー3エフ席"},
        {"3F-1", "3エフ 1"},
        {"4丁目2-8", "4丁目2の8"},
        {"4丁目14-27", "4丁目14の27"},
        {"14-27", "14から27"},
        {"注文番号No.48213", "注文番号ナンバーヨンハチニーイチサン"},
        {"注文番号 No. 48213", "注文番号 ナンバーヨンハチニーイチサン"},
        {"Ver.2.10", "バージョン2テン10"},
        {"バージョン2.10", "バージョン2テン10"},
        {"ver 3", "バージョン3"},
        // A decimal's reading is the same for one digit, and kept for a padded part.
        {"Ver.2.5", "バージョン2.5"},
        {"Ver.2.05", "バージョン2.05"},
        {"USB-C", "ユーエスビーシー"},
        {"Wi-Fi 6", "ワイファイ 6"},
        {"Type-C", "タイプシー"},
        {"Ver2.0", "バージョン2.0"},
        {"前年比▲3%と△5", "前年比マイナス3%とマイナス5"},
        {"▲印", "▲印"},
        {"50%OFFと3割 OFF", "50%オフと3割 オフ"},
        {"OFFにする", "オーエフエフにする"},
        // A price's closing hyphen is not said; one before another amount makes a range of prices.
        {"合計¥12,345-と¥980-です", "合計¥12,345と¥980です"},
        {"¥1,000-2,000と¥500〜800", "¥1,000〜¥2,000と¥500〜¥800"},
        {"11:00〜14:00/17:00〜22:00", "11:00〜14:00、17:00〜22:00"},
    };
    for (const auto& [text, before] : cases) EXPECT_EQ(JapaneseCutlet::beforeNormalizer(text), before) << text;
}

// A number of three or more parts numbers a section or a version, read part
// by part, its dots in kana (点 would make the two parts around it one
// decimal); a name's small letter before its number is spelled with it; the
// double hyphen of a katakana name is a pause. Decimals, ranges and signs
// between other letters are left to the rules after.
TEST(JapaneseCutletNormalize, BeforeTheNormalizerSectionNumbersVersionNamesAndDoubleHyphens) {
    const Pairs cases{
        {"第 8.9.2 節", "第 8テン9テン2 節"},
        {"第 11.1.3 節と 8.10.4", "第 11テン1テン3 節と 8テン10テン4"},
        {"9.2.1.1.", "9テン2テン1テン1."},
        {"2.6.32 版", "2テン6テン32 版"},
        {"192.168.0.1", "192テン168テン0テン1"},
        // A year, a month and a day are a date; out of those ranges, parts.
        {"2015.12.28 に", "2015/12/28 に"},
        {"2024.3.5", "2024/3/5"},
        {"2015.13.28 と 2015.12.32 と 1850.1.1 と 2015.1.1.1", "2015テン13テン28 と 2015テン12テン32 と 1850テン1テン1 と 2015テン1テン1テン1"},
        {"1.5 倍と 10.6 節", "1.5 倍と 10.6 節"},
        {"1.2-1.3", "1.2から1.3"},
        {"IPv6 と IPv4、SOCKSv5", "アイピーブイ6 と アイピーブイ4、エスオーシーケーエスブイ5"},
        {"IPv と IPvx", "アイピーブイ と IPvx"},
        {"サン＝テティエンヌとレヴィ゠ストロース、ジャン=ポール", "サン・テティエンヌとレヴィ・ストロース、ジャン・ポール"},
        {"a=b と 1＝1、カ=1、1=カ", "a=b と 1＝1、カ=1、1=カ"},
    };
    for (const auto& [text, before] : cases) EXPECT_EQ(JapaneseCutlet::beforeNormalizer(text), before) << text;
}

// The number a label names (an account, a member, a car) is read back digit by
// digit; counts, dates, prices, versions and short numbers after a label keep
// their reading, as does a number after another number or in the next clause.
TEST(JapaneseCutletNormalize, BeforeTheNormalizerLabelledNumbersSpelled) {
    const Pairs cases{
        {"口座番号は普通預金の1234567です", "口座番号は普通預金のイチニーサンヨンゴーロクナナです"},
        {"会員ＩＤ：９０４８", "会員アイディー：キューゼロヨンハチ"},
        {"会員番号12-3456で", "会員番号イチニー、サンヨンゴーロクで"},
        {"車のナンバー 8012 と", "車のナンバー ハチゼロイチニー と"},
        {"番号の有効期限は2027年3月", "番号の有効期限は2027年3月"},
        {"番号は1,500円", "番号は1,500円"},
        {"番号は305です", "番号は305です"},
        {"番号は1.2.3です", "番号は1テン2テン3です"},
        {"番号はA-2026です", "番号はエー 2026です"},
        {"番号は12で、4567は", "番号は12で、4567は"},
        {"番号、1234567は", "番号、1234567は"},
        // A mail subject's reply and forward marks by their letters.
        {"件名は「Re: お見積りの件」", "件名は「アールイー  お見積りの件」"},
        {"FW:資料と Fwd: 議事録", "エフダブリュー 資料と エフダブリュー  議事録"},
        {"Core: と area: と Re:", "Core: と エリア: と アールイー "},
        // A code, a password, and groups parted by single blanks (a meeting's ID).
        {"ミーティングIDは812 3456 7890、パスコードは4821です", "ミーティングアイディーはハチイチニー、サンヨンゴーロク、ナナハチキューゼロ、パスコードはヨンハチニーイチです"},
        {"確認コード 0457 を", "確認コード ゼロヨンゴーナナ を"},
        {"番号は12 と 3456", "番号は12 と 3456"},
        // A count after a blank keeps its counter.
        {"ソースコード 2000 行と番号 1234 件", "ソースコード 2000 行と番号 1234 件"},
        {"1234567です", "1234567です"},
        // A car's plate: its number after the one kana is not a range.
        {"品川 500 さ 12-34", "品川 500 さ 12の34"},
        {"横浜 330 ね 7-08 と 10-20 ページ", "横浜 330 ね 7の08 と 10から20 ページ"},
        {"第 12 と 14-20 節", "第 12 と 14から20 節"},
    };
    for (const auto& [text, before] : cases) EXPECT_EQ(JapaneseCutlet::beforeNormalizer(text), before) << text;
}

// Signs and letters written with numbers, said as a reader says them: a
// unit's symbol by its name (only where no letter or digit follows it); a
// small letter standing alone by its name; the numbers of a code after a
// name parted by の; an en dash between numbers a range, and a hyphen before
// a smaller number or in a chain not led by a year parting the numbers of a
// code or an address; a weekday alone in brackets after a day its name.
TEST(JapaneseCutletNormalize, BeforeTheNormalizerUnitsLettersCodesAndWeekdays) {
    const Pairs cases{
        {"重さは2.5kgです", "重さは2.5キログラムです"},
        {"約300㎡と20m²", "約300平方メートルと20平方メートル"},
        {"100 MB と 3GHz、5W", "100メガバイト と 3ギガヘルツ、5ワット"},
        {"5 mice と 2 GBs と 5W1H", "5 mice と 2 GBs と 5ダブリュー1エイチ"},
        {"11pt と 0.4 pt、前年比3pt増、800px", "11ポイント と 0.4ポイント、前年比3ポイント増、800ピクセル"},
        {"s390x: IBM System z と m68k、i386", "エス390エックス: アイビーエム システム ゼット と エム68ケー、アイ386"},
        {"a=b と e-mail、Developer's、Raphaël", "a=b と e-mail、Developer's、Raphaël"},
        // Beside a plus too (an offset, keys pressed together).
        {"+m と x+y", "+エム と エックス+ワイ"},
        // Initials with the o of "of" or "over" among the capitals are spelled
        // whole; names so written are not initials.
        {"PoC と QoS、VoIP、IoT", "ピーオーシー と キューオーエス、ブイオーアイピー、アイオーティー"},
        {"SaaS と PoCs と iOS、TeX", "SaaS と PoCs と iOS、TeX"},
        {"ISO-8859-1 と POSIX.1", "アイエスオー 8859の1 と ピーオーエスアイエックス 1"},
        {"1–7 行目", "1から7 行目"},
        {"FIPS 151-2", "エフアイピーエス 151の2"},
        {"1.5-1.25 と 0.5-0.75 と 10-9", "1.5の1.25 と 0.5から0.75 と 10の9"},
        {"銀座4-6-1", "銀座4の6の1"},
        {"2024-3-5", "2024-3-5"},
        {"4月7日（月）と12日(金)", "4月7日（月曜日）と12日(金曜日)"},
        // Degrees and the units of circuits; a letter that goes on into a word is no unit.
        {"0° から 180°、90°回転", "0度 から 180度、90度回転"},
        {"1 kΩ と 100 uA と 5V、2A と 10mA", "1キロオーム と 100マイクロアンペア と 5ボルト、2アンペア と 10ミリアンペア"},
        {"5 Apples と 3Volts", "5 Apples と 3Volts"},
        // A bare A is amperes only beside another unit of circuits: else a seat, room or gate.
        {"座席12A、3A会議室、2A の充電器", "座席12エー、3エー会議室、2エー の充電器"},
        {"5V 2A の充電器", "5ボルト 2アンペア の充電器"},
        // A postal code digit by digit, as a phone number; not three and four digits among more.
        {"〒150-0041 渋谷区", "〒イチゴーゼロ、ゼロゼロヨンイチ 渋谷区"},
        {"150-0041-2 と 1150-0041 と 150-00412", "150-0041-2 と 1150の0041 と 150の00412"},
        {"7日（月・祝）と日（月）", "7日（月・祝）と日（月）"},
        // Capitals said as a word where unidic reads them so; the others spelled.
        {"RAID-4 と UNIX、JPEG と TOEIC", "レード 4 と ユニックス、ジェーペグ と トーイック"},
        {"DHCP と POSIX と UNIXv6", "ディーエイチシーピー と ピーオーエスアイエックス と ユーエヌアイエックスブイ6"},
    };
    for (const auto& [text, before] : cases) EXPECT_EQ(JapaneseCutlet::beforeNormalizer(text), before) << text;
    // Numbers past any machine number are compared as written.
    const std::string nines(400, '9');
    EXPECT_EQ(JapaneseCutlet::beforeNormalizer(nines + "-1"), nines + "の1");
    EXPECT_EQ(JapaneseCutlet::beforeNormalizer("1-" + nines), "1から" + nines);
}

// A Latin word that unidic reads is said in its katakana, whatever the case of
// its first letter; one it lacks, or joined to others by signs, stays.
TEST(JapaneseCutletNormalize, BeforeTheNormalizerLatinWordsUnidicReads) {
    const Pairs cases{
        {"Windows や Linux、book と article", "ウインドーズ や リナックス、ブック と アーティクル"},
        {"Tax1とTax2、(Return)。", "タックス1とタックス2、(リターン)。"},
        {"Book と linux. 次", "ブック と リナックス. 次"},
        {"Alt+Q と Shift+Tab", "エーエルティー+キュー と シフト+Tab"},
        // Two letters are mostly short forms (dl, id); a word in capitals is
        // not a word with a capital (FOUL is spelled, as capitals are).
        {"dl と id、hPa と FOUL", "dl と id、ヘクトパスカル と エフオーユーエル"},
        {"Memoir と ApJ、LyX と DocBook", "Memoir と ApJ、LyX と DocBook"},
        // Words run together, each with its capital, are said as their words are.
        {"PostScript と JavaScript、iPhone と YouTube", "ポストスクリプト と ジャバスクリプト、アイフォーン と ユーチューブ"},
        // An e-mail address as it is read out: its signs by name, words unidic
        // reads, other letters by name, digits one by one.
        {"sales@example.com まで", "セールスアットマークエグザンプルドットコム まで"},
        {"連絡先：t.tanaka-2@mail.co.jp宛て", "連絡先：ティードットティーエーエヌエーケーエーハイフンニーアットマークメールドットシーオードットジェーピー宛て"},
        {"(info_01@Example.org.)", "(インフォアンダーバーゼロイチアットマークエグザンプルドットオーアールジー.)"},
        {"a@b と @home と x@y. と me@", "a@b と @home と x@y. と me@"},
        {"e-mail、book's と 3book と example.jp", "e-mail、book's と 3book と example.jp"},
    };
    for (const auto& [text, before] : cases) EXPECT_EQ(JapaneseCutlet::beforeNormalizer(text), before) << text;
}

// A stand-in for the shared normaliser that, like its grammar on a long list,
// takes any text with more than two numbers for one name and leaves it whole;
// otherwise writes each digit as its kanji.
std::string refusingLongLists(std::string_view text) {
    int numbers = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] >= '0' && text[i] <= '9' && (i == 0 || text[i - 1] < '0' || text[i - 1] > '9')) ++numbers;
    if (numbers > 2) return std::string(text);
    static const char* const kanji[] = {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    std::string out;
    for (const char c : text) out += c >= '0' && c <= '9' ? kanji[c - '0'] : std::string(1, c);
    return out;
}

TEST(JapaneseCutletNormalize, NumbersTheNormalizerLeavesAreReadClauseByClauseThenAlone) {
    const Pairs cases{
        // Read whole when the normaliser reads it.
        {"値は8と9です。", "値は八と九です。"},
        // Clauses of at most two numbers each.
        {"1と2、3と4、5。", "一と二、三と四、五。"},
        // A clause of many numbers: each alone, with the marks inside a number kept with it.
        {"値は8と9と1,000と2.5と10:30です", "値は八と九と一,〇〇〇と二.五と一〇:三〇です"},
        // Marks that end no number stay; a line break ends a clause.
        {"1, 2, 3.\n4と5", "一, 二, 三.\n四と五"},
        {"数字なし、です。", "数字なし、です。"},
    };
    for (const auto& [text, read] : cases)
        EXPECT_EQ(JapaneseCutlet::normalizedInClauses(text, refusingLongLists), read) << text;
    // A normaliser that reads no number at all: the text is given back, not cut up.
    const auto refusing = [](std::string_view text) { return std::string(text); };
    EXPECT_EQ(JapaneseCutlet::normalizedInClauses("1と2、3と4。", refusing), "1と2、3と4。");
}

TEST(JapaneseCutletNormalize, ALongListOfNumbersIsReadByTheSharedNormalizer) {
    std::string list = "値は";
    for (int n = 8; n <= 21; ++n) list += std::to_string(n) + (n < 21 ? "、" : "です。");
    const std::string read = JapaneseCutlet::throughNormalizer(list);
    EXPECT_EQ(read.find_first_of("0123456789"), std::string::npos) << read;
    EXPECT_NE(read.find("八"), std::string::npos) << read;
    EXPECT_NE(read.find("二十一"), std::string::npos) << read;
}

TEST(JapaneseCutletNormalize, DecimalDigitsOfAnyScriptButOneScalarOnly) {
    for (const std::string digit : {"7", "７", "٣", "७"}) EXPECT_TRUE(JapaneseCutlet::isDecimalDigit(digit)) << digit;
    for (const std::string other : {"", "a", "三", "Ⅻ", "½", "7\u20E3", "12"})
        EXPECT_FALSE(JapaneseCutlet::isDecimalDigit(other)) << other;
}

}  // namespace japaneseTextNormalizationTests
