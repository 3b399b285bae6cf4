#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.hpp"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

namespace nimbrel {

namespace {

constexpr std::array<const char*, 10> kHanDigits = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
// Ten thousand 亿 is 万亿, as the mainland says it: 兆 is a million there.
constexpr std::array<const char*, 4> kGroupMarks = {"", "万", "亿", "万亿"};

// The number with decimal digits of any script (full-width ones above all)
// written as ASCII digits, its optional leading sign kept; nothing when
// anything else is in it or no digit is.
std::optional<std::string> asciiNumber(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    bool digits = false;
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), at, length, c);
        if (out.empty() && (c == '+' || c == '-')) {
            out += static_cast<char>(c);
            continue;
        }
        const std::int32_t digit = c < 0 ? -1 : u_charDigitValue(c);
        if (digit < 0 || digit > 9) return std::nullopt;
        out += static_cast<char>('0' + digit);
        digits = true;
    }
    if (!digits) return std::nullopt;
    return out;
}

std::optional<std::int64_t> parseNumberInt64(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parse with the sign attached so the most negative value fits.
    std::string signedText = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (error != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
    return value;
}

// The reading of a non-negative magnitude; unsigned so that the magnitude of
// the most negative 64-bit value is representable.
std::string cardinalMagnitude(std::uint64_t value) {
    if (value == 0) return kHanDigits[0];
    std::vector<std::int64_t> groups;
    for (std::uint64_t rest = value; rest > 0; rest /= 10000) groups.push_back(static_cast<std::int64_t>(rest % 10000));
    if (groups.size() > 4) return MandarinNumberNormalizer::digitString(std::to_string(value));
    std::string out;
    bool first = true, skipped = false;
    for (std::size_t k = groups.size(); k-- > 0;) {
        const std::int64_t group = groups[k];
        if (group == 0) {
            skipped = !out.empty();
            continue;
        }
        // One zero where places are skipped: a group's leading zeros or a
        // whole group of them (一亿零五千); none for a group's last ones.
        if (!out.empty() && (group < 1000 || skipped)) out += kHanDigits[0];
        skipped = false;
        // Two of a large unit is 两 when it leads (两万, 两亿); 二十万 keeps 二.
        out += first && group == 2 && k > 0 ? "两" : MandarinNumberNormalizer::fourDigitChunk(group, first);
        out += kGroupMarks[k];
        first = false;
    }
    return out;
}

struct NumberRule {
    const char* pattern;
    MandarinNumberNormalizer::Transform transform;
};

std::string readNumberDate(const std::vector<std::string>& g) {
    return MandarinNumberNormalizer::digitString(g[1]) + "年" + MandarinNumberNormalizer::intToHanzi(g[2]) + "月" +
           MandarinNumberNormalizer::intToHanzi(g[3]) + "日";
}

// An amount of money: two of a currency is 两 (两元, 两美元); cents of
// zeros are not said (¥5.00 is 五元); a large unit written after it comes
// before the currency (¥1.5万 is 一点五万元).
std::string amount(const std::string& number, const std::string& unit = {}) {
    std::string_view whole = number;
    if (const auto point = whole.find('.'); point != std::string_view::npos &&
                                            whole.find_first_not_of('0', point + 1) == std::string_view::npos)
        whole = whole.substr(0, point);
    const std::string read = MandarinNumberNormalizer::decimal(whole);
    return (read == "二" ? std::string("两") : read) + unit;
}

// The name of a currency written as its code.
std::string currencyName(const std::string& code) {
    static const std::map<std::string, std::string> names = {{"USD", "美元"}, {"EUR", "欧元"},   {"HKD", "港币"},
                                                             {"JPY", "日元"}, {"GBP", "英镑"},   {"RMB", "人民币"},
                                                             {"CNY", "人民币"}};
    return names.at(code);
}

// The hour of a clock time: two o'clock is 两点.
std::string clockHour(const std::string& hour) {
    const std::string read = MandarinNumberNormalizer::intToHanzi(hour);
    return read == "二" ? "两" : read;
}

// A code read back: its digits one by one, its letters and marks as written.
// Digits said one by one, a hyphen or a blank between groups a pause
// (138 0013 8000, 010-6552 3388).
std::string digitGroups(std::string_view digits) {
    std::string read;
    for (const char c : digits) read += c == '-' || c == ' ' ? std::string(" ") : MandarinNumberNormalizer::digitString(std::string(1, c));
    return read;
}

std::string spelledCode(const std::string& code) {
    std::string read;
    for (const char c : code) read += c >= '0' && c <= '9' ? MandarinNumberNormalizer::digitString(std::string(1, c)) : std::string(1, c);
    return read;
}

const std::vector<NumberRule>& numberRules() {
    using N = MandarinNumberNormalizer;
    static const std::string counters =
        "(?:[千万亿个位只本张件条天岁块元辆台双杯瓶碗份家种点周倍句遍趟场部首篇棵间所口头匹把支套项道节封片颗粒根斤克米秒页頁章段栏箱盒袋轮批幅晚枚艘架串束朵株尊扇顶盏滴卷册款副桌餐顿群堆]|"
        "组(?![合成件织建装])|列(?![表举出])|行(?![业为為动政驶李情使走程星人])|笔(?!记)|次(?!方)|"
        "年(?!级)|分钟|小时|星期|公里|公斤|千米|千克|名(?![次单额])|门|人(?!民)|"
        // Dimes (两毛, 两角钱), and floors a building has (两层楼; 2层 alone names one).
        "毛(?![巾衣笔毯线病])|角(?![度落色形])|层(?=楼)|"
        // Cents and points (两分钱, 得了两分), not a clock's minutes (十点二分)
        // nor a fraction (2分之1); tenths (两成).
        "分(?![之钟鐘])(?<![点點时時:]2分)|成(?![功为為绩績本员員立果交长長年人熟型品])|"
        // Units of measure and currencies of more than one character (两厘米, 两美元).
        "[厘毫微]米|毫[克升]|升|平方米|立方米|[美欧]元|英镑|港币|公顷|吨)";
    static const std::string twoCounted =
        "(?<![\\dA-Za-z.第])2(?![\\d.])(?=" + counters + "|[到至]\\d{1,4}(?![\\d.])" + counters + ")";
    static const std::vector<NumberRule> rules = {
        // An account number in the international form (DE89 3704 0044 0532 0130 00):
        // a code, each digit said, its first two after the country too.
        // The patterns here begin with what they look for, not a lookbehind, so
        // that the matcher skips to it rather than trying every character.
        {"[A-Z](?<![A-Za-z0-9][A-Z])[A-Z]\\d{2}(?: ?[A-Z0-9]{4}){2,7}(?: ?[A-Z0-9]{1,3})?(?![A-Za-z0-9])",
         [](const auto& g) { return spelledCode(g[0]); }},
        // A code opening with a letter, its digit groups joined by hyphens
        // (A2023-0457, ISO-8859-1), says each digit; one group alone is a
        // number (COVID-19), and a range of lengths (5km-10km) opens with one.
        {"[A-Za-z](?<![A-Za-z0-9.\\-][A-Za-z])[A-Za-z0-9]*(?:-[A-Za-z0-9]+)+(?![A-Za-z0-9.\\-])",
         [](const auto& g) {
             std::size_t runs = 0;
             for (std::size_t at = 0; at < g[0].size(); ++at) {
                 const char c = g[0][at];
                 if (c >= '0' && c <= '9' && (at == 0 || g[0][at - 1] < '0' || g[0][at - 1] > '9')) ++runs;
             }
             return runs >= 2 ? spelledCode(g[0]) : g[0];
         }},
        // A ticket's number after its sign (#48213).
        {"#(?<![A-Za-z0-9&]#)(\\d{3,})(?!\\d)", [](const auto& g) { return N::digitString(g[1]); }},
        // A sign quoted to name it ("+" 按钮) is said by its name.
        {"([+\\-*=#/@%_])(?<=[\"“'‘「『(（\\[][+\\-*=#/@%_])(?=[\"”'’」』)）\\]])",
         [](const auto& g) {
             static const std::map<std::string, std::string> names = {{"+", "加号"}, {"-", "减号"}, {"*", "星号"},
                                                                      {"=", "等号"}, {"#", "井号"}, {"/", "斜杠"},
                                                                      {"@", "艾特"}, {"%", "百分号"}, {"_", "下划线"}};
             return names.at(g[1]);
         }},
        // A range between two lengths or weights of one unit (5km-10km): the
        // dash is 到, not the minus of the second.
        {"(\\d)(km|kg|cm|mm|ml|m|g)\\s?[-~～–—]\\s?(?=\\d+(?:\\.\\d+)?\\s?\\2(?![A-Za-z]))",
         [](const auto& g) { return g[1] + g[2] + "到"; }},
        // Units written after a number, in words (30℃, 120㎡, 5km, 65kg). The
        // ohm and micro signs are no letters the voice says: a resistance
        // (1kΩ, 4.7MΩ) or a length in microns left to them would lose its unit.
        // A speed is per hour or second (100km/h). A metre, a gram and a litre
        // alone (5m, 3g, 2L) are a small letter or L after a number and before
        // no letter. Bytes (12GB) keep their letters, as the reading tables say them.
        {"(?<=\\d)\\s?(km/h|m/s|℃|°C|㎡|m²|m³|㎞|km|㎏|kg|cm|mm|mg|ml|mL|°|[kMm]?[ΩΩ]|[μµ]m|m|g|L)(?![A-Za-z])",
         [](const auto& g) {
             static const std::map<std::string, std::string> words = {
                 {"℃", "摄氏度"}, {"°C", "摄氏度"}, {"㎡", "平方米"}, {"m²", "平方米"}, {"㎞", "公里"}, {"km", "公里"},
                 {"㎏", "公斤"},   {"kg", "公斤"},   {"cm", "厘米"},   {"mm", "毫米"},   {"ml", "毫升"}, {"°", "度"},
                 {"μm", "微米"},   {"µm", "微米"},   {"km/h", "公里每小时"}, {"m/s", "米每秒"}, {"m³", "立方米"},
                 {"mg", "毫克"},   {"mL", "毫升"},   {"m", "米"},     {"g", "克"},     {"L", "升"}};
             if (const auto word = words.find(g[1]); word != words.end()) return word->second;
             static const std::map<char, std::string> prefixes = {{'k', "千"}, {'M', "兆"}, {'m', "毫"}};
             const auto prefix = prefixes.find(g[1].front());
             return (prefix == prefixes.end() ? std::string() : prefix->second) + "欧";
         }},
        // Thousands separators: 1,200 is one number. Past what a cardinal
        // reads it is read here, digit by digit, so that no long run is left
        // to the patterns below.
        // A comma after the number ends the clause (￥3,980, 第二年…).
        {"(?<![\\d.])(?<!\\d,)\\d{1,3}(?:,\\d{3})+(?:\\.\\d+)?(?!\\d|,\\d)",
         [](const auto& g) {
             std::string joined;
             for (const char c : g[0])
                 if (c != ',') joined += c;
             return joined.size() > N::kLongestCardinal ? N::decimal(joined) : joined;
         }},
        // A currency's code before or after an amount is said as its name
        // (RMB 500, USD 100, 100 USD); the voice would spell the letters.
        {"(?:RMB|CNY)(?<![A-Za-z](?:RMB|CNY))\\s?(?=\\d)", [](const auto&) { return std::string("人民币"); }},
        {"(USD|EUR|HKD|JPY|GBP)(?<![A-Za-z][A-Z]{3})\\s?(\\d+(?:\\.\\d+)?)(万亿|[万亿]?)(?![\\d.])",
         [](const auto& g) { return amount(g[2], g[3]) + currencyName(g[1]); }},
        {"(\\d(?<![\\d.]\\d)\\d*(?:\\.\\d+)?)(万亿|[万亿]?)\\s?(USD|EUR|HKD|JPY|GBP|RMB|CNY)(?![A-Za-z])",
         [](const auto& g) { return amount(g[1], g[2]) + currencyName(g[3]); }},
        // The years of a copyright (© 2010, 版权所有 1998-2002) are years.
        {"(©|版权所有|版權所有|版权|版權|[Cc]opyright)(\\s*)((?:1[89]|20)\\d{2})(?:\\s*[-~～–—]\\s*((?:1[89]|20)\\d{2}))?(?!\\d)",
         [](const auto& g) {
             return g[1] + g[2] + N::digitString(g[3]) + (g[4].empty() ? std::string() : "到" + N::digitString(g[4]));
         }},
        // A year is four digits of their own: 12000年 counts twelve thousand years.
        {"(\\d(?<!\\d\\d)\\d{3})年(\\d{1,2})月(\\d{1,2})[日号]", readNumberDate},
        {"(\\d(?<!\\d\\d)\\d{3})年(\\d{1,2})月",
         [](const auto& g) { return N::digitString(g[1]) + "年" + N::intToHanzi(g[2]) + "月"; }},
        // The date's end is where its digits end: a word boundary would miss
        // the hanzi a blank was taken from (2024-03-05星期二).
        {"(\\d(?<!\\d\\d)\\d{3})[-/](\\d{1,2})[-/](\\d{1,2})(?!\\d)", readNumberDate},
        // A date with points (2024.03.05), its month and day of two digits, so
        // that a version (2.6.32, 2023.1.2) stays one.
        {"((?:1[89]|20)(?<![\\d.A-Za-z]\\d\\d)\\d{2})\\.(0[1-9]|1[0-2])\\.(0[1-9]|[12]\\d|3[01])(?![\\d.]|\\.\\d)", readNumberDate},
        {"(\\d(?<!\\d\\d)\\d{3})[-~～–—](\\d{4})年", [](const auto& g) { return N::digitString(g[1]) + "到" + N::digitString(g[2]) + "年"; }},
        {"(\\d(?<!\\d\\d)\\d{3})年", [](const auto& g) { return N::digitString(g[1]) + "年"; }},
        // After dates, numbers that name rather than count are said digit by
        // digit: phone numbers (a mobile's eleven digits, groups joined by
        // hyphens, what follows 电话, 拨打 or 号), room numbers, and codes with a
        // leading zero.
        // An area code in brackets before the local number ((010) 6234 5678,
        // (021)62345678), and a country code after + (+86 138 0013 8000,
        // +86-10-12345678, said 加 and its digits): the digits one by one, where
        // the local number was read as a count and the hyphens as ranges.
        {"[(（](0\\d{2,3})[)）] ?(\\d{3,4}[- ]?\\d{4})(?![\\d.-])",
         [](const auto& g) {
             return N::digitString(g[1]) + " " + digitGroups(g[2]);
         }},
        {"\\+(?<![A-Za-z0-9+]\\+)(\\d{1,3})[- ]((?:\\d{1,4}[- ]){1,3}\\d{3,8}|1[3-9]\\d{9}|\\d{7,8})(?![\\d.-])",
         [](const auto& g) {
             return "加" + N::digitString(g[1]) + " " + digitGroups(g[2]);
         }},
        // The local number after an area code may be parted by a blank (010-6552 3388).
        {"(?<![\\d.,-])(?:0\\d{2,3}|1[3-9]\\d|[48]00)-(?:\\d{3,4}[- ])?\\d{4,8}(?![\\d.-])",
         [](const auto& g) {
             return digitGroups(g[0]);
         }},
        // Digit groups parted by spaces are a phone number or a meeting's
        // code (138 0013 8000, 852 0123 4567, 0755 12345678).
        {"(?<!\\d)(?<!\\d[.,])(?:\\d{3,4}(?: \\d{3,4}){2,3}|0\\d{2,3} \\d{7,8})(?!\\d|[.,]\\d)",
         [](const auto& g) {
             return digitGroups(g[0]);
         }},
        // A postcode after 邮编 too, and after a full-width colon.
        // So is a code after the words for one (验证码, 密码; a page's 页码
        // counts), its groups parted by blanks (730 518), and an extension
        // after a number and 转.
        {"(?<=电话|手机|号码|號碼|编码|編碼|验证码|驗證碼|密码|密碼|代码|代碼|条码|條碼|邀请码|提取码|取件码|校验码|识别码|"
         "授权码|激活码|优惠码|拨打|热线|分机|号|QQ|邮编|郵編|[\\d零一二三四五六七八九]转|[\\d零一二三四五六七八九]轉)"
         "([是为:：]?)(\\d+(?: \\d+)*)(?![\\d.])",
         [](const auto& g) {
             return g[1] + digitGroups(g[2]);
         }},
        {"(?<![\\d.])1[3-9]\\d{9}(?![\\d.])", [](const auto& g) { return N::digitString(g[0]); }},
        // So is a service line's ten digits opening 400 or 800 (4008001234).
        {"[48](?<![\\d.,][48])00(?!0{7})\\d{7}(?![\\d.])", [](const auto& g) { return N::digitString(g[0]); }},
        // And an emergency line after what it is for (火警119, 报警110).
        {"1(?<=(?:火警|匪警|报警|報警|急救|交警)1)[12]\\d(?![\\d.])", [](const auto& g) { return N::digitString(g[0]); }},
        // Or before it (110报警, 12345热线, 95588客服).
        {"(?:1(?<![\\d.]1)\\d{2,4}|9(?<![\\d.]9)\\d{4})(?![\\d.])(?=热线|熱線|报警|報警|急救|求助|客服|投诉|投訴)",
         [](const auto& g) { return N::digitString(g[0]); }},
        // A service's short number called (打110, 拨12345, 打95588): what
        // follows is no count (打5折, 打100分 are).
        {"(?:1(?<=[打拨撥]1)\\d{2,4}|9(?<=[打拨撥]9)\\d{4})(?![\\d.])(?=[报求急叫查电热或和转，。、；！？,.;!?\\s]|$)",
         [](const auto& g) { return N::digitString(g[0]); }},
        // A generation by its birth years (90后, 00后, 95后) is said digit by digit;
        // 后 that goes on to a word (10后面, 20后续) is "after".
        {"\\d(?<![\\d.:]\\d)[05](?=[后後](?![天年月日面来來续續期台臺端边邊方门門者]))",
         [](const auto& g) { return N::digitString(g[0]); }},
        {"(?<![\\d.])\\d{3,4}(?=房间|室|号房)", [](const auto& g) { return N::digitString(g[0]); }},
        // And after it (房间1201).
        {"\\d(?<=房间\\d|房間\\d)\\d{2,3}(?![\\d.])", [](const auto& g) { return N::digitString(g[0]); }},
        // So is a flat's number after its staircase or block (2单元1101, A座1203),
        // where nothing it could count follows.
        {"\\d(?<=单元\\d|單元\\d|[栋棟幢座]\\d|号楼\\d|號樓\\d)\\d{2,3}(?![\\d.]|\\p{Han}(?<![室号號房]))",
         [](const auto& g) { return N::digitString(g[0]); }},
        {"(?<![\\d.:/])0\\d+(?![\\d.:/])", [](const auto& g) { return N::digitString(g[0]); }},
        // Letters and three or more digits make a code, a name said digit by
        // digit (IEC958, GB2312, KWD-910); two digits are read as a number (Win10).
        // A standard's or a codec's number after a letter and a point (X.509,
        // H.264) is such a code too, its point said.
        // A section numbered after a letter (an appendix's B.2.2) says each of
        // its parts as a number, its points too.
        {"\\.(?<=[A-Za-z]\\.)(\\d+)((?:\\.\\d+)*)(?!\\d|\\.\\d)",
         [](const auto& g) {
             if (g[2].empty()) return "点" + N::digitString(g[1]);
             std::string read;
             const std::string parts = g[1] + g[2];
             for (std::size_t at = 0; at <= parts.size();) {
                 const std::size_t end = std::min(parts.find('.', at), parts.size());
                 const std::string part = parts.substr(at, end - at);
                 read += "点" + (part.size() > 2 ? N::digitString(part) : N::intToHanzi(part));
                 at = end + 1;
             }
             return read;
         }},
        {"(?<=[A-Za-z]|[A-Za-z]-)\\d{3,}(?![\\d.])", [](const auto& g) { return N::digitString(g[0]); }},
        // So is a dash after a day, a month or a numbered place and before the
        // next number (3月5日—7日, 5号-8号).
        {"[-~～–—](?<=\\d[日号號月点點][-~～–—]|\\d[日号號月点點]\\s[-~～–—])\\s?(?=\\d)", [](const auto&) { return std::string("到"); }},
        // A range between two numbers (3-5天, 1~2个, 100-200元) is 到; the
        // numbers are read by the rules below (一到两个).
        // After a percentage too (10%-20%): the dash is no minus of the second.
        // In a sum written out (5-3=2, 2+3=5, 10÷2=5) the signs are said: a
        // dash before a number and an equals sign is minus, not a range.
        // Each opens with its sign, so that the matcher skips to it.
        // A time zone's offset (UTC-5, GMT−3) is minus, 减, as its plus is 加.
        {"[-−](?<=(?:UTC|GMT)[-−]|(?:UTC|GMT)\\s[-−])\\s?(?=\\d)", [](const auto&) { return std::string("减"); }},
        // A lone 1 after a label or a letter and before a word no number counts
        // (方式1中, 选项1已完成, 方案1和方案2) names an item: yī. Written 壹, which
        // reads yī and takes no sandhi; the sandhi would count with 一 (yì).
        {"1(?<=[A-Za-z\\p{Han}]1)(?<![第周初]1)(?=[的和与跟及或了都也还就中已于是])", [](const auto&) { return std::string("壹"); }},
        {"[-−](?<=\\d[-−]|\\d\\s[-−])(?=\\s?\\d+(?:\\.\\d+)?\\s?[=＝])\\s?", [](const auto&) { return std::string("减"); }},
        {"÷(?<=\\d÷|\\d\\s÷)\\s?(?=\\d)", [](const auto&) { return std::string("除以"); }},
        {"[=＝](?<=\\d[=＝]|\\d\\s[=＝])\\s?(?=[-−]?\\d)", [](const auto&) { return std::string("等于"); }},
        // Plus or minus before a number (±5, ±0.5mm).
        {"±\\s?(?=\\d)", [](const auto&) { return std::string("正负"); }},
        {"(?<=\\d|\\d[%％])\\s?[-~～–—]\\s?(?=\\d)", [](const auto&) { return std::string("到"); }},
        // A score or ratio (3:2); a clock time has two digits of minutes.
        {"(?<![\\d:])(\\d{1,3}):(\\d)(?![\\d:])", [](const auto& g) { return g[1] + "比" + g[2]; }},
        {"(?<=\\d)\\s?[×x*]\\s?(?=\\d)", [](const auto&) { return std::string("乘"); }},
        // The multiplication sign itself between a word and a number or two words
        // (1024×每英寸点数, NUMBER × 1024, 长×宽); alone it is a symbol.
        {"(?<=[\\dA-Za-z\\p{Han}])\\s?×\\s?(?=[\\dA-Za-z\\p{Han}])", [](const auto&) { return std::string("乘"); }},
        // A plus joining two words or numbers (N+2, IP+ICMP, Ctrl+C) is said; one
        // ending a name (C++, GPLv3+) is of the name. An ampersand by hanzi is 和.
        // The sign comes first in these two patterns (a digit in the version rule),
        // so that the matcher skips to it rather than trying every character.
        {"\\+(?<=[\\dA-Za-z\\p{Han}]\\+)(?=[\\dA-Za-z\\p{Han}])", [](const auto&) { return std::string("加"); }},
        // A key combination ending in a sign key says its plus and the sign's
        // name (Ctrl+Alt+<, Ctrl++); the voice has no sound for the signs.
        {"\\+(?<=[A-Za-z]\\+)(?<=(?i:ctrl|alt|shift|super|meta|cmd|fn)\\+)([<>,.;/=\\-+\\[\\]'`\\\\])(?![A-Za-z0-9])",
         [](const auto& g) {
             static const std::map<std::string, std::string> names = {
                 {"<", "小于号"}, {">", "大于号"}, {",", "逗号"},   {".", "句号"},   {";", "分号"},
                 {"/", "斜杠"},   {"=", "等号"},   {"-", "减号"},   {"+", "加号"},   {"[", "左方括号"},
                 {"]", "右方括号"}, {"'", "单引号"}, {"`", "反引号"}, {"\\", "反斜杠"}};
             return "加" + names.at(g[1]);
         }},
        {"\\s?&\\s?(?:(?<=\\p{Han}&)|(?<=\\p{Han}\\s&)|(?<=\\p{Han}&\\s)|(?<=\\p{Han}\\s&\\s)|(?=\\p{Han}))", [](const auto&) { return std::string("和"); }},
        // One o'clock in digits is an hour, 一点钟, as 1:00 is: 一点 alone is
        // "a little". Before 半, 钟, 整, minutes or 多 the hour is plain; after
        // a word of degree or change it is a little or a point (快1点, 上涨1点).
        {"1(?<![\\d.第这這那早晚快慢多少大小好高低涨漲跌升降加减減差]1)点(?![\\d零一二三四五六七八九十半钟鐘整多過过])",
         [](const auto&) { return std::string("一点钟"); }},
        {"(\\d{1,2}):(\\d{2}):(\\d{2})",
         [](const auto& g) {
             return N::intToHanzi(g[1]) + "点" + N::intToHanzi(g[2]) + "分" + N::intToHanzi(g[3]) + "秒";
         }},
        // On the hour it is said without minutes (八点); one o'clock takes 钟,
        // since 一点 alone is "a little".
        {"(\\d{1,2}):(\\d{2})",
         [](const auto& g) {
             const std::string hour = clockHour(g[1]);
             if (g[2] == "00") return hour + (hour == "一" ? "点钟" : "点");
             return hour + "点" + N::intToHanzi(g[2]) + "分";
         }},
        // A blank may follow the sign (¥ 50), as typed on a keyboard.
        {"[¥￥]\\s?(\\d+(?:\\.\\d+)?)(万亿|[万亿]?)", [](const auto& g) { return amount(g[1], g[2]) + "元"; }},
        // A dollar named by its country: NT$ of Taiwan, HK$ of Hong Kong.
        {"(NT|HK|US)\\$\\s?(\\d+(?:\\.\\d+)?)(万亿|[万亿]?)",
         [](const auto& g) {
             static const std::map<std::string, std::string> names = {{"NT", "新台币"}, {"HK", "港币"}, {"US", "美元"}};
             return amount(g[2], g[3]) + names.at(g[1]);
         }},
        {"\\$\\s?(\\d+(?:\\.\\d+)?)(万亿|[万亿]?)", [](const auto& g) { return amount(g[1], g[2]) + "美元"; }},
        {"€\\s?(\\d+(?:\\.\\d+)?)(万亿|[万亿]?)", [](const auto& g) { return amount(g[1], g[2]) + "欧元"; }},
        {"£\\s?(\\d+(?:\\.\\d+)?)(万亿|[万亿]?)", [](const auto& g) { return amount(g[1], g[2]) + "英镑"; }},
        // A version or a section number (2.6.32, 第 9.3.9 节, 192.168.0.1): each
        // part is said, 点 between; a part of three digits or more digit by digit.
        {"\\d(?<![\\d.]\\d)\\d*(?:\\.\\d+){2,}(?!\\.?\\d)",
         [](const auto& g) {
             std::string read;
             for (std::size_t at = 0; at <= g[0].size();) {
                 const std::size_t end = std::min(g[0].find('.', at), g[0].size());
                 const std::string part = g[0].substr(at, end - at);
                 read += (read.empty() ? "" : "点") + (part.size() > 2 ? N::digitString(part) : N::intToHanzi(part));
                 at = end + 1;
             }
             return read;
         }},
        // A blank may stand before the sign (100 %), as French typography has it.
        {"(?<![A-Za-z\\d])-(\\d+(?:\\.\\d+)?)\\s?[%％]", [](const auto& g) { return "负百分之" + N::decimal(g[1]); }},
        {"(\\d+(?:\\.\\d+)?)\\s?[%％]", [](const auto& g) { return "百分之" + N::decimal(g[1]); }},
        {"(\\d+(?:\\.\\d+)?)\\s?‰", [](const auto& g) { return "千分之" + N::decimal(g[1]); }},
        // A month and a day after a weekday (周三（3/12）, 星期五 3/14) are a date.
        // The pattern opens with the month's digits and looks back for the
        // weekday only once a slash has followed them.
        {"(1[0-2]|0?[1-9])/(3[01]|[12]\\d|0?[1-9])(?![\\d/])"
         "(?<=(?:[周週]|星期|禮拜|礼拜)[一二三四五六日天][（(]?\\s?\\d{1,2}/\\d{1,2})",
         [](const auto& g) { return N::intToHanzi(g[1]) + "月" + N::intToHanzi(g[2]) + "日"; }},
        // A fraction written as one sign (½, ¾), after a whole number too (2½ is 二又二分之一).
        // A digit run is tried from its first digit only.
        {"(\\d(?<!\\d\\d)\\d*)?([½⅓⅔¼¾⅕⅖⅗⅘⅙⅚⅛⅜⅝⅞])",
         [](const auto& g) {
             static const std::map<std::string, std::pair<const char*, const char*>> parts = {
                 {"½", {"1", "2"}}, {"⅓", {"1", "3"}}, {"⅔", {"2", "3"}}, {"¼", {"1", "4"}}, {"¾", {"3", "4"}},
                 {"⅕", {"1", "5"}}, {"⅖", {"2", "5"}}, {"⅗", {"3", "5"}}, {"⅘", {"4", "5"}}, {"⅙", {"1", "6"}},
                 {"⅚", {"5", "6"}}, {"⅛", {"1", "8"}}, {"⅜", {"3", "8"}}, {"⅝", {"5", "8"}}, {"⅞", {"7", "8"}}};
             const auto& [numerator, denominator] = parts.at(g[2]);
             return (g[1].empty() ? std::string() : N::intToHanzi(g[1]) + "又") + N::intToHanzi(denominator) + "分之" +
                    N::intToHanzi(numerator);
         }},
        // A price or a rate per unit (5000元/月, 2元/斤, 3次/天): the slash is 每.
        {"/(?<=[元块塊次个個件米斤克吨噸升]/)(?=[月年天日周週晚斤克次人件个個台份箱瓶张張位间間]|平方?米|小时|小時|公斤|公里|千克)",
         [](const auto&) { return std::string("每"); }},
        {"(\\d+)/(\\d+)", [](const auto& g) { return N::intToHanzi(g[2]) + "分之" + N::intToHanzi(g[1]); }},
        // A minus sign not joining Latin words or numbers (3-5, A-1) makes a negative number.
        {"(?<![A-Za-z\\d])-(\\d+(?:\\.\\d+)?)", [](const auto& g) { return "负" + N::decimal(g[1]); }},
        // A version says its zeros (8.60 版 is 八点六零, Python 3.10, 版本2.10),
        // as a quantity does not.
        {"(\\d+)\\.(\\d+)(?=\\s?版)|(?<=[A-Za-z]\\s?|版本\\s?|版本号\\s?)(\\d+)\\.(\\d+)(?![\\d.])",
         [](const auto& g) {
             const bool before = !g[1].empty();
             return N::intToHanzi(before ? g[1] : g[3]) + "点" + N::digitString(before ? g[2] : g[4]);
         }},
        {"\\d+\\.\\d+", [](const auto& g) { return N::decimal(g[0]); }},
        // A lone 2 counted with a measure word or a large unit is 两 (两个,
        // 两年, 两万, 两人); as a name of a place in a series it stays 二 (第2名,
        // 2号, 2楼, 2年级).
        // So is 2 opening a range whose end counts so (2-3天, 2到5个).
        {twoCounted.c_str(), [](const auto&) { return std::string("两"); }},
        {"\\d+", [](const auto& g) { return N::intToHanzi(g[0]); }},
    };
    return rules;
}

// Compiled once per pattern; matchers are made per call, so this is shared safely.
const icu::RegexPattern& compiledNumberPattern(std::string_view pattern) {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<icu::RegexPattern>, std::less<>> compiled;
    const std::lock_guard guard(lock);
    if (const auto hit = compiled.find(pattern); hit != compiled.end()) return *hit->second;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> made(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))), 0,
        parseError, status));
    if (U_FAILURE(status) || !made) {
        std::fprintf(stderr, "MandarinNumberNormalizer: invalid regex %.*s\n", static_cast<int>(pattern.size()),
                     pattern.data());
        std::abort();
    }
    return *compiled.emplace(std::string(pattern), std::move(made)).first->second;
}

std::string numberUtf8Of(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string MandarinNumberNormalizer::fourDigitChunk(std::int64_t n, bool isHighest) {
    if (n < 0 || n > 9999) throw std::out_of_range("MandarinNumberNormalizer: group " + std::to_string(n) + " is not 0 to 9999");
    const std::int64_t thousands = n / 1000, hundreds = n / 100 % 10, tens = n / 10 % 10, ones = n % 10;
    std::string out;
    // Thousands are counted with 两 (两千, 一万两千).
    if (thousands != 0) out += std::string(thousands == 2 ? "两" : kHanDigits[thousands]) + "千";
    if (hundreds != 0) out += std::string(kHanDigits[hundreds]) + "百";
    if (tens != 0) {
        if (thousands != 0 && hundreds == 0) out += kHanDigits[0];
        if (n >= 10 && n <= 19 && isHighest) out += "十";
        else out += std::string(kHanDigits[tens]) + "十";
    }
    if (ones != 0) {
        if (tens == 0 && (thousands != 0 || hundreds != 0)) out += kHanDigits[0];
        out += kHanDigits[ones];
    }
    return out;
}

std::string MandarinNumberNormalizer::cardinal(std::int64_t value) {
    if (value < 0) return "负" + cardinalMagnitude(0U - static_cast<std::uint64_t>(value));
    return cardinalMagnitude(static_cast<std::uint64_t>(value));
}

std::string MandarinNumberNormalizer::digitString(std::string_view text) {
    std::string out;
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), at, length, c);
        if (c == '-') {
            out += "负";
        } else if (c == '.') {
            out += "点";
        } else if (c >= 0) {
            const std::int32_t digit = u_charDigitValue(c);
            if (digit >= 0 && digit <= 9) out += kHanDigits[static_cast<std::size_t>(digit)];
        }
    }
    return out;
}

std::string MandarinNumberNormalizer::intToHanzi(std::string_view text) {
    const auto number = asciiNumber(text);
    if (!number) return std::string(text);
    const std::size_t digits = number->size() - (number->front() == '+' || number->front() == '-' ? 1 : 0);
    if (digits <= kLongestCardinal) {
        if (const auto value = parseNumberInt64(*number)) return cardinal(*value);
    }
    // Past what a cardinal reads: digit by digit as written, leading zeros too.
    return digitString(*number);
}

std::string MandarinNumberNormalizer::decimal(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view integerPart = text.substr(0, point);
    const std::string integerReading = asciiNumber(integerPart) ? intToHanzi(integerPart) : digitString(integerPart);
    if (point == std::string_view::npos) return integerReading;
    std::string_view fraction = text.substr(point + 1);
    while (fraction.size() >= 2 && fraction.back() == '0') fraction.remove_suffix(1);
    // A written fraction of zeros is said (3.0 is 三点零), as versions and scores are.
    if (!fraction.empty()) return integerReading + "点" + digitString(fraction);
    return integerReading;
}

std::string MandarinNumberNormalizer::apply(std::string_view pattern, const Transform& transform, std::string_view to) {
    const icu::RegexPattern& compiled = compiledNumberPattern(pattern);
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(to.data(), static_cast<int32_t>(to.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled.matcher(text, status));
    if (U_FAILURE(status) || !matcher) return std::string(to);
    icu::UnicodeString out;
    int32_t copiedUpTo = 0;
    bool matched = false;
    while (matcher->find(status) && U_SUCCESS(status)) {
        matched = true;
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        std::vector<std::string> groups;
        for (int32_t g = 0; g <= matcher->groupCount(); ++g) {
            groups.push_back(matcher->start(g, status) < 0 ? std::string() : numberUtf8Of(matcher->group(g, status)));
        }
        out.append(text, copiedUpTo, start - copiedUpTo);
        out.append(icu::UnicodeString::fromUTF8(transform(groups)));
        copiedUpTo = end;
    }
    if (!matched) return std::string(to);
    out.append(text, copiedUpTo, text.length() - copiedUpTo);
    return numberUtf8Of(out);
}

std::string MandarinNumberNormalizer::readingLongNumbers(std::string_view text) {
    // A number is a run of decimal digits, with a point and more digits after
    // it; it is long when either run is longer than a cardinal reads.
    std::string out;
    std::size_t copied = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    const auto digitAt = [&](std::int32_t at, std::int32_t& next) {
        if (at >= length) return false;
        UChar32 c = 0;
        next = at;
        U8_NEXT(text.data(), next, length, c);
        return c >= 0 && u_isdigit(c);
    };
    // The end of the digit run starting at `at`, and its length in digits.
    const auto runFrom = [&](std::int32_t at, std::size_t& count) {
        count = 0;
        for (std::int32_t next = 0; digitAt(at, next); at = next) ++count;
        return at;
    };
    for (std::int32_t at = 0; at < length;) {
        std::int32_t next = 0;
        if (!digitAt(at, next)) {
            U8_FWD_1(text.data(), at, length);
            continue;
        }
        std::size_t integerDigits = 0, fractionDigits = 0;
        std::int32_t end = runFrom(at, integerDigits);
        if (end + 1 < length && text[static_cast<std::size_t>(end)] == '.' && digitAt(end + 1, next)) {
            end = runFrom(end + 1, fractionDigits);
        }
        if (integerDigits > kLongestCardinal || fractionDigits > kLongestCardinal) {
            out.append(text.substr(copied, static_cast<std::size_t>(at) - copied));
            const std::string_view number = text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(end - at));
            if (end < length && text[static_cast<std::size_t>(end)] == '%') {
                out += "百分之" + decimal(number);
                ++end;
            } else {
                out += decimal(number);
            }
            copied = static_cast<std::size_t>(end);
        }
        at = end;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

namespace {

bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// Labels of letters, digits and inner hyphens joined by single points, two at
// least, the last of letters only (mail.example.com).
bool isHostName(std::string_view host) {
    std::size_t labels = 0;
    for (std::size_t at = 0; at <= host.size();) {
        const std::size_t end = std::min(host.find('.', at), host.size());
        const std::string_view label = host.substr(at, end - at);
        if (label.empty() || label.front() == '-' || label.back() == '-') return false;
        for (const char c : label)
            if (!isAsciiAlnum(c) && c != '-') return false;
        ++labels;
        if (end == host.size()) {
            if (label.size() < 2) return false;
            for (const char c : label)
                if (!isAsciiAlpha(c)) return false;
        }
        at = end + 1;
    }
    return labels >= 2;
}

// Endings that make a bare name with points a web address (hengda.cn) rather
// than a file (README.md) or a member (os.path).
bool isKnownTopLevel(std::string_view host) {
    static const std::set<std::string, std::less<>> endings = {
        "com", "cn", "net", "org", "edu", "gov", "io", "info", "biz", "hk", "tw", "mo", "uk", "de", "jp",
        "fr", "us", "eu", "me", "app", "dev", "cc", "tv", "top", "xyz", "site", "online", "shop"};
    const std::size_t point = host.rfind('.');
    return point != std::string_view::npos && endings.contains(lowered(host.substr(point + 1)));
}

// The marks of an address said by name; what else is in it is as written,
// digits one by one.
std::string spokenAddressPart(std::string_view part, bool host) {
    static const std::map<char, std::string> marks = {
        {'.', "点"}, {'@', "艾特"}, {'-', "杠"}, {'_', "下划线"}, {'/', "斜杠"}, {'+', "加"}, {'~', "波浪号"},
        {'%', "百分号"}, {'?', "问号"}, {'=', "等于"}, {'&', "和"}, {'#', "井号"}, {':', "冒号"}};
    std::string out;
    for (std::size_t at = 0; at < part.size();) {
        const char c = part[at];
        if (isAsciiAlpha(c)) {
            std::size_t end = at;
            while (end < part.size() && isAsciiAlpha(part[end])) ++end;
            const std::string_view word = part.substr(at, end - at);
            // .com is said as a word, the other endings letter by letter.
            const bool com = host && lowered(word) == "com" && at > 0 && part[at - 1] == '.' &&
                             (end == part.size() || part[end] == '.');
            out += com ? std::string("康姆") : std::string(word);
            at = end;
        } else if (c >= '0' && c <= '9') {
            out += MandarinNumberNormalizer::digitString(part.substr(at, 1));
            ++at;
        } else {
            const auto mark = marks.find(c);
            if (mark != marks.end()) out += mark->second;
            ++at;
        }
    }
    return out;
}

// The reading of a run of address characters, or nothing when it is no address.
std::optional<std::string> spokenAddress(std::string_view run) {
    std::string_view rest = run;
    // The scheme is not said (https://help.example.com is said from help on).
    for (const std::string_view scheme : {"https://", "http://", "ftp://"}) {
        if (rest.size() > scheme.size() && lowered(rest.substr(0, scheme.size())) == scheme) {
            rest.remove_prefix(scheme.size());
            break;
        }
    }
    const bool schemed = rest.size() != run.size();
    if (const std::size_t at = rest.find('@'); at != std::string_view::npos && !schemed) {
        const std::string_view local = rest.substr(0, at), domain = rest.substr(at + 1);
        if (local.empty() || domain.find('@') != std::string_view::npos || !isHostName(domain)) return std::nullopt;
        for (const char c : local)
            if (!isAsciiAlnum(c) && c != '.' && c != '_' && c != '-' && c != '+' && c != '%') return std::nullopt;
        return spokenAddressPart(local, false) + "艾特" + spokenAddressPart(domain, true);
    }
    std::size_t hostEnd = rest.size();
    for (const char mark : {'/', '?', '#'}) hostEnd = std::min(hostEnd, rest.find(mark));
    const std::string_view host = rest.substr(0, hostEnd);
    if (!isHostName(host) || rest.find('@') != std::string_view::npos) return std::nullopt;
    if (!schemed && lowered(host.substr(0, 4)) != "www." && !isKnownTopLevel(host)) return std::nullopt;
    std::string read = spokenAddressPart(host, true);
    // A path after the name; a slash ending it is not said.
    std::string_view path = rest.substr(hostEnd);
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return read + spokenAddressPart(path, false);
}

bool isAddressCharacter(std::string_view text, std::size_t at) {
    const char c = text[at];
    if (isAsciiAlnum(c)) return true;
    if (c == ':') return text.substr(at + 1, 2) == "//";
    return std::string_view("._%+-@/~?=&#").find(c) != std::string_view::npos;
}

}  // namespace

std::string MandarinNumberNormalizer::readingAddresses(std::string_view text) {
    // Each run of the characters an address is written with is looked at
    // once: the text is read in one pass.
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (!isAddressCharacter(text, at)) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && isAddressCharacter(text, end)) ++end;
        // Marks around the run are the sentence's (a point ending it, a dash before it).
        std::size_t from = at, to = end;
        while (from < to && !isAsciiAlnum(text[from])) ++from;
        while (to > from && !isAsciiAlnum(text[to - 1]) && text[to - 1] != '/') --to;
        if (from < to && text.substr(from, to - from).find_first_of("@.") != std::string_view::npos) {
            if (const auto read = spokenAddress(text.substr(from, to - from))) {
                out.append(text.substr(copied, from - copied));
                out += *read;
                copied = to;
            }
        }
        at = end;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

std::string MandarinNumberNormalizer::normalize(std::string_view text) {
    // Long numbers first: the patterns' matcher keeps state for every digit
    // of a run and gives up on very long ones.
    std::string current = readingLongNumbers(readingAddresses(text));
    for (const NumberRule& rule : numberRules()) current = apply(rule.pattern, rule.transform, current);
    return current;
}

}  // namespace nimbrel
