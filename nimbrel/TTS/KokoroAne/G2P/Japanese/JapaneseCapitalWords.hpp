/*
 * Looks up how a run of Latin capitals is pronounced as a word, by binary search over a constexpr
 * table of string pairs. spelledCapitals passes in whole runs of at most five capitals and reads
 * an empty answer as the signal to spell the run with letterNames, so a missing word still gets
 * spoken. latinWordsSaid runs earlier in beforeNormalizer, so capitals it has already turned into
 * katakana do not arrive here. The table is constant and shared by every includer through inline,
 * so a lookup allocates nothing and needs no locking.
 */
#pragma once

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

namespace nimbrel {

// Three to five Latin capitals said as a word, not letter by letter (RAID
// レード, UNIX ユニックス), with the pronunciation Debian's unidic-mecab gives
// them: the words whose every entry there is an acronym with one
// pronunciation, not made of the letters' names. Sorted; made by
// nimbrel/tests/support/japanese_dictionary_fixtures.py capital-words, and
// checked against unidic where it is installed.
inline constexpr std::pair<std::string_view, std::string_view> japaneseCapitalWords[] = {
    {"AAAI", "トリプルエーアイ"}, {"ADEOS", "アデオス"}, {"AIDE", "エイド"}, {"AIDS", "エイズ"}, {"ALGOL", "アルゴル"}, {"AMEX", "アメックス"},
    {"AMOS", "エーモス"}, {"ANOVA", "アノーバ"}, {"ANSI", "アンシー"}, {"ANZUS", "アンザス"}, {"APEC", "エーペック"}, {"APGAR", "アプガー"},
    {"ARMA", "アルマ"}, {"ASAT", "エーサット"}, {"ASEAN", "アセアン"}, {"ASME", "アスメ"}, {"ASPAC", "アスパック"}, {"ASROC", "アスロック"},
    {"ASTA", "アスタ"}, {"ASTEM", "アステム"}, {"ATIS", "エーティス"}, {"ATOK", "エートック"}, {"ATRAC", "アトラック"}, {"AWACS", "エイワックス"},
    {"AWK", "オーク"}, {"BADGE", "バッジ"}, {"BASIC", "ベーシック"}, {"BILOG", "バイログ"}, {"BIOS", "バイオス"}, {"BOOCS", "ブックス"},
    {"CAD", "キャド"}, {"CAIP", "ケープ"}, {"CALIS", "ケーリス"}, {"CAPIC", "キャピック"}, {"CART", "カート"}, {"CELP", "セルプ"},
    {"CERN", "セルン"}, {"CHAID", "チェード"}, {"CHATR", "チャター"}, {"CIAIR", "シーアイエアー"}, {"CISC", "シスク"}, {"CMOS", "シーモス"},
    {"COBOL", "コボル"}, {"COCOM", "ココム"}, {"COML", "コムル"}, {"CON", "コン"}, {"CORBA", "コルバ"}, {"DAF", "ダフ"},
    {"DAM", "ダム"}, {"DARPA", "ダーパ"}, {"DEF", "デフ"}, {"DEFF", "デフ"}, {"DEMOS", "デモス"}, {"DEP", "デプ"},
    {"DIALS", "ダイアルス"}, {"DIC", "ディク"}, {"DINKS", "ディンクス"}, {"DION", "ディオン"}, {"DIP", "ディップ"}, {"DOM", "ドム"},
    {"DORA", "ドラ"}, {"DOS", "ドス"}, {"DRAM", "ディーラム"}, {"DRESS", "ドレス"}, {"DSIU", "デシュー"}, {"ECAFE", "エカフェ"},
    {"ECPAT", "エクパット"}, {"EDICT", "イーディクト"}, {"EDVAC", "エドバック"}, {"EFTA", "エフタ"}, {"ELEC", "エレック"}, {"ELISA", "エライザ"},
    {"ELRA", "エルラ"}, {"EMBO", "エンボ"}, {"ENIAC", "エニアック"}, {"ESA", "イーサ"}, {"ESCAP", "エスカップ"}, {"FEAL", "フィール"},
    {"FEDEX", "フェデックス"}, {"FIFA", "フィファ"}, {"FLOPS", "フロップス"}, {"FOIL", "フォイル"}, {"FOMA", "フォーマ"}, {"FUNE", "フネ"},
    {"GATT", "ガット"}, {"GEMS", "ジェムズ"}, {"GLAPS", "グラプス"}, {"GLAY", "グレー"}, {"GLOBE", "グローブ"}, {"GMAT", "ジーマット"},
    {"GREX", "ジーレックス"}, {"GSAT", "ジーサット"}, {"HACCP", "ハサップ"}, {"HATS", "ハッツ"}, {"HEP", "ヘップ"}, {"HERAS", "ヘラス"},
    {"HITS", "ヒッツ"}, {"HOPE", "ホープ"}, {"HUGO", "ヒューゴ"}, {"IBU", "イブ"}, {"ICLE", "イクル"}, {"ICMAS", "イクマス"},
    {"IPAL", "アイパル"}, {"IREX", "アイレックス"}, {"ISCA", "イスカ"}, {"JACET", "ジャセット"}, {"JAF", "ジャフ"}, {"JAFL", "ジャフル"},
    {"JAIST", "ジャイスト"}, {"JAL", "ジャル"}, {"JAMP", "ジャンプ"}, {"JAS", "ジャス"}, {"JAXA", "ジャクサ"}, {"JEFLL", "ジェッフル"},
    {"JETRO", "ジェトロ"}, {"JICA", "ジャイカ"}, {"JIS", "ジス"}, {"JNAS", "ジェーナス"}, {"JOIS", "ジョイス"}, {"JOMO", "ジョモ"},
    {"JPEG", "ジェーペグ"}, {"JSAPI", "ジェーサピ"}, {"JTAG", "ジェータグ"}, {"JUMAN", "ジュマン"}, {"JUSE", "ジュース"}, {"KADS", "カッズ"},
    {"KANU", "カヌ"}, {"KAUS", "カウス"}, {"KEDO", "ケドー"}, {"KOK", "コク"}, {"LAN", "ラン"}, {"LEC", "レック"}, {"LISP", "リスプ"},
    {"LIV", "リブ"}, {"LOFT", "ロフト"}, {"LON", "ロン"}, {"LORAN", "ロラン"}, {"LTAG", "エルタグ"}, {"LUMO", "ルモ"},
    {"MABC", "マビック"}, {"MARV", "マーブ"}, {"MAU", "マウ"}, {"MELP", "メルプ"}, {"MIDI", "ミディ"}, {"MIG", "ミグ"},
    {"MIPRO", "ミプロ"}, {"MIPS", "ミップス"}, {"MIRV", "マーブ"}, {"MODY", "モディ"}, {"MOE", "モエ"}, {"MOMA", "モマ"},
    {"MOP", "モップ"}, {"MOSS", "モス"}, {"MOUS", "マウス"}, {"MOX", "モックス"}, {"MPEG", "エムペグ"}, {"MTSAT", "エムティーサット"},
    {"MUSE", "ミューズ"}, {"NACS", "ナックス"}, {"NAFL", "ナフル"}, {"NAFTA", "ナフタ"}, {"NAIS", "ナイス"}, {"NAIST", "ナイスト"},
    {"NALA", "ナラ"}, {"NASA", "ナサ"}, {"NASDA", "ナスダ"}, {"NAT", "ナット"}, {"NATO", "ナトー"}, {"NEEDS", "ニーズ"},
    {"NICS", "ニックス"}, {"NIES", "ニーズ"}, {"NISAN", "ニーサン"}, {"NOAA", "ノア"}, {"NOFX", "ノーエフエックス"}, {"NORAD", "ノラド"},
    {"NOTAM", "ノータム"}, {"NTCIR", "エンティサイル"}, {"NTV", "ネヌティーブイ"}, {"NUMLK", "ナムエルケー"}, {"NUMMI", "ヌミ"},
    {"OAPEC", "オアペック"}, {"OISCA", "オイスカ"}, {"ONION", "オニオン"}, {"OPAC", "オーパック"}, {"OPEC", "オペック"}, {"PADI", "パディ"},
    {"PAM", "パム"}, {"PARC", "パーク"}, {"PAST", "パースト"}, {"PECC", "ペック"}, {"POC", "ポック"}, {"POS", "ポス"}, {"POSA", "ポサ"},
    {"PSOLA", "ピーソーラ"}, {"RAC", "ラック"}, {"RAE", "レイ"}, {"RAID", "レード"}, {"RASTA", "ラスタ"}, {"REIT", "リート"},
    {"RISC", "リスク"}, {"ROM", "ロム"}, {"SAARC", "サーク"}, {"SAGE", "セージ"}, {"SALT", "ソルト"}, {"SAM", "サム"},
    {"SAMPA", "サンパ"}, {"SAPI", "サピ"}, {"SARS", "サーズ"}, {"SAW", "ソー"}, {"SEATO", "シアトー"}, {"SELA", "セラ"},
    {"SETI", "セティ"}, {"SINK", "シンク"}, {"SIPRI", "シプリ"}, {"SLAPI", "スラッピー"}, {"SLUNG", "スラング"}, {"SMON", "スモン"},
    {"SOHO", "ソーホー"}, {"SOM", "サム"}, {"SPECT", "スペクト"}, {"START", "スタート"}, {"STAT", "スタット"}, {"STNET", "エスティーネット"},
    {"STOL", "エストール"}, {"SWAPO", "スワポ"}, {"TACAN", "タカン"}, {"TAO", "タオ"}, {"TEMAX", "テマックス"}, {"TEPCO", "テプコ"},
    {"TESOL", "テッスル"}, {"TIMIT", "ティミット"}, {"TIPS", "ティップス"}, {"TOEFL", "トーフル"}, {"TOEIC", "トーイック"},
    {"TOPIX", "トピックス"}, {"TREC", "トレック"}, {"TRON", "トロン"}, {"UFO", "ユーフォー"}, {"UNDOF", "アンドフ"}, {"UNEF", "ユネフ"},
    {"UNEP", "ユネップ"}, {"UNIDO", "ユニード"}, {"UNIX", "ユニックス"}, {"UNRWA", "アンルワ"}, {"UNTAC", "アンタック"}, {"UPOV", "ウポブ"},
    {"VAF", "バフ"}, {"VAL", "バル"}, {"VICS", "ビックス"}, {"VISTA", "ビスタ"}, {"VTOL", "ブイトール"}, {"WAIS", "ウェース"},
    {"WAM", "ワム"}, {"WAN", "ワン"}, {"WANO", "ワノ"}, {"WASP", "ワスプ"}, {"WID", "ウィッド"}, {"WIPO", "ワイポ"}, {"WOC", "ウオック"},
    {"WOWOW", "ワウワウ"}, {"YAG", "ヤグ"}, {"YCAM", "ワイカム"}, {"YONDA", "ヨンダ"},
};

// The katakana pronunciation of `capitals` said as a word; empty where it is spelled.
inline std::string_view japaneseCapitalWordReading(std::string_view capitals) {
    // One past the last entry, and also what the search gives for a key sorting after the whole
    // table: "ZIP" is greater than the last key "YONDA", so there is no entry to read. It is kept
    // in a variable because the result is compared with it before being dereferenced.
    const auto* end = std::end(japaneseCapitalWords);
    // The search relies on the keys being in byte order, where a prefix comes before the longer
    // word (DEF, DEFF; SAM, SAMPA). An entry added out of place can hide itself and also steer the
    // search away from neighbours that are correctly placed, with no error raised. lower_bound
    // calls the comparison with the entry first and the key second, which is why the two
    // parameters have different types.
    const auto* it = std::lower_bound(std::begin(japaneseCapitalWords), end, capitals,
                                      [](const auto& entry, std::string_view key) { return entry.first < key; });
    // lower_bound stops at the first key not less than the one sought, which may be another word:
    // "RAI" stops at "RAID" and "AI" at "AIDE", so only an exact match counts. Empty input stops
    // at "AAAI" and fails the same test. Case matters too: "Raid" finds nothing. The view returned
    // points into a string literal, so it stays valid after the call and does not depend on the
    // storage behind `capitals`.
    return it != end && it->first == capitals ? it->second : std::string_view();
}

}  // namespace nimbrel
