#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace MandarinNumberNormalizerTests {

using namespace nimbrel;
using N = MandarinNumberNormalizer;

TEST(MandarinNumberNormalizer, RewritesEveryKindOfNumberInText) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"2024年3月5日", "二零二四年三月五日"},
        {"2024年3月5号", "二零二四年三月五日"},
        {"2024-03-05", "二零二四年三月五日"},
        {"2024/3/5", "二零二四年三月五日"},
        {"2024.03.05", "二零二四年三月五日"},
        // A version with points stays one (calendar versions too).
        {"2023.1.2", "二零二三点一点二"},
        {"10%-20%", "百分之十到百分之二十"},
        {"2-3天", "两到三天"},
        {"2的2次方", "二的二次方"},
        {"1:00", "一点钟"},
        {"打110报警", "打一一零报警"},
        {"打5折", "打五折"},
        {"打100分", "打一百分"},
        {"¥1.5万", "一点五万元"},
        {"$3亿", "三亿美元"},
        {"¥5.00", "五元"},
        {"5‰", "千分之五"},
        {"2½", "二又二分之一"},
        {"房间1201", "房间一二零一"},
        // Hanzi straight after the date, as when a blank before them was dropped.
        {"2024-03-05星期二", "二零二四年三月五日星期二"},
        {"1999年", "一九九九年"},
        {"2024年12月", "二零二四年十二月"},
        {"12:30", "十二点三十分"},
        {"08:05", "八点五分"},
        {"10:00:09", "十点零分九秒"},
        {"8:00", "八点"},
        {"2:30", "两点三十分"},
        {"¥12.50", "十二点五元"},
        {"￥8", "八元"},
        {"$3", "三美元"},
        {"€0.99", "零点九九欧元"},
        {"£20", "二十英镑"},
        {"50%", "百分之五十"},
        {"3.5%", "百分之三点五"},
        {"3/4", "四分之三"},
        {"3.14", "三点一四"},
        {"3.0", "三点零"},
        {"3.00", "三点零"},
        {"2", "二"},
        {"10", "十"},
        {"15", "十五"},
        {"110", "一百一十"},
        {"1001", "一千零一"},
        {"1010", "一千零一十"},
        {"2000", "两千"},
        {"12000", "一万两千"},
        {"200000000", "两亿"},
        {"220000", "二十二万"},
        {"200", "二百"},
        {"10000", "一万"},
        {"10015", "一万零一十五"},
        {"10100", "一万零一百"},
        {"1000500", "一百万零五百"},
        {"100000005", "一亿零五"},
        {"23800138000", "二百三十八亿零一十三万八千"},
        // A mobile's eleven digits are a phone number.
        {"13800138000", "一三八零零一三八零零零"},
        // Ten thousand 亿 as the mainland says it (兆 is a million there).
        {"1000000000000", "一万亿"},
        {"2000000000005", "两万亿零五"},
        // A group of zeros skipped between two said is one 零.
        {"100005000", "一亿零五千"},
        {"10005000", "一千万五千"},
        {"12345678901234567", "一二三四五六七八九零一二三四五六七"},
        {"9223372036854775807", "九二二三三七二零三六八五四七七五八零七"},
        // Past the 64-bit range, and runs of any length, digit by digit.
        {"9223372036854775808", "九二二三三七二零三六八五四七七五八零八"},
        {"123456789012345678901", "一二三四五六七八九零一二三四五六七八九零一"},
        {"编号12345678901234567890。", "编号一二三四五六七八九零一二三四五六七八九零。"},
        {"00000000000000000042号", "零零零零零零零零零零零零零零零零零零四二号"},
        {"3.14159265358979323846", "三点一四一五九二六五三五八九七九三二三八四六"},
        {"12345678901234567890.5%", "百分之一二三四五六七八九零一二三四五六七八九零点五"},
        {"没有数字的句子。", "没有数字的句子。"},
        {"２０２４年", "二零二四年"},
        // Digits of other scripts are numbers too.
        {"１２", "十二"},
        {"１２３４５６７８９０１２３４５６７８９０１", "一二三四五六七八九零一二三四五六七八九零一"},
        {"٣٤", "三十四"},
        {"我有3个苹果和25本书，价格是$4.5。", "我有三个苹果和二十五本书，价格是四点五美元。"},
        {"会议在2023年10月1日9:00开始", "会议在二零二三年十月一日九点开始"},
        {"", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(N::normalize(r.in), r.out) << r.in;
}

// Numbers as everyday writers write them: thousands separators, two counted
// with a measure word (两) against two naming a place in a series (二),
// amounts of money and a written fraction of zeros.
TEST(MandarinNumberNormalizer, EverydayWrittenNumbers) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"花了1,200元", "花了一千二百元"},
        {"共1,234,567人", "共一百二十三万四千五百六十七人"},
        {"1,234.5", "一千二百三十四点五"},
        // Past a cardinal's digits, digit by digit.
        {"1,000,000,000,000,000,000", "一零零零零零零零零零零零零零零零零零零"},
        // Not groups of three: a list, left to the digit rules.
        {"1,23", "一,二十三"},
        {"我有2个孩子", "我有两个孩子"},
        {"等了2年", "等了两年"},
        {"2名学生", "两名学生"},
        {"增加2页", "增加两页"},
        {"提供2枚金币，2艘船，2架飞机", "提供两枚金币，两艘船，两架飞机"},
        {"以2对1获胜，2座楼", "以二对一获胜，二座楼"},
        {"分成2组，每组2行", "分成两组，每组两行"},
        {"第2页", "第二页"},
        {"邮编：200030", "邮编：二零零零三零"},
        {"邮编518057", "邮编五一八零五七"},
        // A word the measure word begins is no count (2组合, a chord of keys),
        // nor is a Latin name's number (F2个, Q2季).
        {"按2组合键", "按二组合键"},
        {"分2列显示，按F2个别修改", "分两列显示，按F二个别修改"},
        {"2点见", "两点见"},
        {"¥2", "两元"},
        {"花了2万元", "花了两万元"},
        {"2.5万", "二点五万"},
        {"第2名", "第二名"},
        {"2号楼", "二号楼"},
        {"2年级", "二年级"},
        {"2月", "二月"},
        {"12个", "十二个"},
        {"0.2个", "零点二个"},
        {"版本v2.0", "版本v二点零"},
        {"气温-5度", "气温负五度"},
        {"-0.5", "负零点五"},
        // Ranges, ratios, products and units.
        {"3-5个", "三到五个"},
        {"每人1~2个", "每人一到两个"},
        {"第1-3名", "第一到三名"},
        {"100-200元", "一百到二百元"},
        {"2020-2024年", "二零二零到二零二四年"},
        // A dash after a day, a month or a numbered place, before the next number.
        {"3月5日—7日之间", "三月五日到七日之间"},
        {"5号-8号", "五号到八号"},
        {"3月 - 5月", "三月 到五月"},
        // A copyright's years, and their range, without 年.
        {"版权 © 2010 Raphaël Hertzog", "版权 © 二零一零 Raphaël Hertzog"},
        {"© 1998-2002 Josip Rodin", "© 一九九八到二零零二 Josip Rodin"},
        {"版權所有2024", "版權所有二零二四"},
        {"共2010人", "共两千零一十人"},
        {"比分3:2", "比分三比二"},
        {"7×24小时", "七乘二十四小时"},
        // The multiplication sign between a word and a number is said too.
        {"以 1024×每英寸点数为单位", "以 一千零二十四乘每英寸点数为单位"},
        {"写入 NUMBER × 1024 字节", "写入 NUMBER乘一千零二十四 字节"},
        {"长×宽", "长乘宽"},
        // A key combination ending in a sign key names the sign; a name's plus stays.
        {"按 Ctrl+Alt+< 缩小", "按 Ctrl加Alt加小于号 缩小"},
        {"Ctrl++ 放大，Shift+/ 帮助", "Ctrl加加号 放大，Shift加斜杠 帮助"},
        {"C++ 和 Ctrl+C", "C++ 和 Ctrl加C"},
        {"关闭 ×", "关闭 ×"},
        {"气温30℃", "气温三十摄氏度"},
        {"面积120㎡", "面积一百二十平方米"},
        {"体重65kg，跑了5 km", "体重六十五公斤，跑了五公里"},
        // Signs the voice cannot say are units in words: ohms and microns.
        {"1kΩ，1％ 公差", "一千欧，百分之一 公差"},
        {"4.7MΩ 和 100Ω 的电阻", "四点七兆欧 和 一百欧 的电阻"},
        {"接触电阻小于 20mΩ", "接触电阻小于 二十毫欧"},
        {"线宽 50μm", "线宽 五十微米"},
        {"5G网络", "五G网络"},
        {"400-800-8888", "四零零 八零零 八八八八"},
        {"A-1", "A-一"},
        // Numbers that name are said digit by digit.
        {"手机13812345678", "手机一三八一二三四五六七八"},
        {"请拨打110", "请拨打一一零"},
        {"电话是12345", "电话是一二三四五"},
        {"电话010-12345678", "电话零一零 一二三四五六七八"},
        {"座机是010-6552 3388，分机208", "座机是零一零 六五五二 三三八八，分机二零八"},
        {"0755-1234 5678", "零七五五 一二三四 五六七八"},
        {"138-1234-5678", "一三八 一二三四 五六七八"},
        {"住在302房间", "住在三零二房间"},
        {"1201室", "一二零一室"},
        // A flat's number after its staircase or block, not what counts after one.
        {"3号楼2单元1101。", "三号楼二单元一一零一。"},
        {"A座1203室", "A座一二零三室"},
        {"这一单元120道题", "这一单元一百二十道题"},
        {"代码007", "代码零零七"},
        // A code of letters and three or more digits is a name (型号): digit by digit.
        {"数字环绕(IEC958/AC3)", "数字环绕(IEC九五八/AC三)"},
        {"多媒体 KWD-910", "多媒体 KWD-九一零"},
        {"GB2312 编码", "GB二三一二 编码"},
        {"OAuth2 和 Win10", "OAuth二 和 Win十"},
        {"订单号是20240512", "订单号是二零二四零五一二"},
        {"学号2023001", "学号二零二三零零一"},
        {"3号线", "三号线"},
        // A generation by its birth years; 后 going on to a word is "after".
        {"90后和00后", "九零后和零零后"},
        {"排在10后面", "排在十后面"},
        // A month and a day after a weekday are a date; a fraction otherwise.
        {"周三（3/12）之前", "周三（三月十二日）之前"},
        {"星期五 3/14 见", "星期五 三月十四日 见"},
        {"占3/12的份额", "占十二分之三的份额"},
        {"下跌了-3.2%", "下跌了负百分之三点二"},
        {"一共1500人", "一共一千五百人"},
        {"2024-03-05", "二零二四年三月五日"},
        // A clause's comma after a grouped number, and the dollars of a place.
        {"首年￥3,980,第二年", "首年三千九百八十元,第二年"},
        {"共1,200,其中", "共一千二百,其中"},
        {"售价NT$12,000", "售价一万两千新台币"},
        {"HK$2", "两港币"},
        {"US$9.9", "九点九美元"},
        // Digit groups parted by spaces are said digit by digit; one group counts.
        {"手机138 0013 8000,对吗", "手机一三八 零零一三 八零零零,对吗"},
        {"会议号 852 0123 4567", "会议号 八五二 零一二三 四五六七"},
        {"电话0755 12345678", "电话零七五五 一二三四五六七八"},
        {"共有 300 人", "共有 三百 人"},
        // A version or a section number says every part; three digits or more digit by digit.
        {"参见第 9.3.9 节", "参见第 九点三点九 节"},
        {"第 2.7.10 节", "第 二点七点十 节"},
        {"内核 2.6.32。", "内核 二点六点三十二。"},
        {"地址 192.168.0.1", "地址 一九二点一六八点零点一"},
        {"14.4.2. 启用", "十四点四点二. 启用"},
        // A blank before the percent sign, a full-width sign.
        {"都不是 100 % 可靠", "都不是 百分之一百 可靠"},
        {"接近 20％。", "接近 百分之二十。"},
        // A plus between words or numbers is said; one ending a name is not.
        {"N+2 块", "N加二 块"},
        {"IP+ICMP 包头", "IP加ICMP 包头"},
        {"C++ 和 GPLv3+ 许可", "C++ 和 GPLv三+ 许可"},
        {"我&你", "我和你"},
        // Two seconds are counted with 两; a version keeps the zeros it is written with.
        {"每2秒钟更新一次", "每两秒钟更新一次"},
        {"例如CUPS 8.60版本。", "例如CUPS 八点六零版本。"},
        {"售价8.60元", "售价八点六元"},
        // A code after a letter and a point says its point and its digits.
        {"X.509 认证", "X点五零九 认证"},
        {"H.264 编码", "H点二六四 编码"},
        // An appendix's section after its letter says each part as a number.
        {"请参考 第 B.2.2 节", "请参考 第 B点二点二 节"},
        {"见附录 A.10.3。", "见附录 A点十点三。"},
        {"符合 POSIX.1。", "符合 POSIX点一。"},
        {"版本 v1.2", "版本 v一点二"},
        {"AT&T", "AT&T"},
    };
    for (const auto& r : rows) EXPECT_EQ(N::normalize(r.in), r.out) << r.in;
}

// What is read back on a call: an address says its marks by name, its
// Latin words as written and its digits one by one; a code says each digit.
// Names with points that are no address (files, members, abbreviations,
// numbers) are left to the other rules.
TEST(MandarinNumberNormalizer, AddressesAndCodesReadBackOnACall) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"邮箱是lin.wei@hengda.cn。", "邮箱是lin点wei艾特hengda点cn。"},
        {"发到 sales-cn@hengtai.com.cn，谢谢", "发到 sales杠cn艾特hengtai点康姆点cn，谢谢"},
        {"li_na2024@163.com", "li下划线na二零二四艾特一六三点康姆"},
        {"官网www.yunqi.com。", "官网www点yunqi点康姆。"},
        {"登录 https://help.kuaiyun.com/zh/ 查看", "登录 help点kuaiyun点康姆斜杠zh 查看"},
        {"见 gedit.org 或 http://localhost.test", "见 gedit点org 或 localhost点test"},
        // Not addresses.
        {"打开README.md和os.path", "打开README.md和os.path"},
        {"例如e.g.和Mr.Smith", "例如e.g.和Mr.Smith"},
        {"a@b 和 @张三", "a@b 和 @张三"},
        {"邮箱:tom@x", "邮箱:tom@x"},
        // Codes read back.
        {"账户 DE89 3704 0044 0532 0130 00，", "账户 DE八九 三七零四 零零四四 零五三二 零一三零 零零，"},
        {"GB29 NWBK 6016 1331 9268 19", "GB二九 NWBK 六零一六 一三三一 九二六八 一九"},
        {"订单A2023-457", "订单A二零二三-四五七"},
        {"字符集 ISO-8859-1", "字符集 ISO-八八五九-一"},
        {"COVID-19 和 5km-10km", "COVID-十九 和 五公里到十公里"},
        {"工单#48213", "工单四八二一三"},
        {"验证码是730 518", "验证码是七三零 五一八"},
        {"密码：2580", "密码：二五八零"},
        {"页码：10，3", "页码：十，三"},
        {"总机010-8529 6600转8012", "总机零一零 八五二九 六六零零转八零一二"},
        {"转3圈", "转三圈"},
        {"按 \"+\" 按钮，或“-”", "按 \"加号\" 按钮，或“减号”"},
        {"1 + 1 和 C++", "一 + 一 和 C++"},
    };
    for (const auto& r : rows) EXPECT_EQ(N::normalize(r.in), r.out) << r.in;
}

// However long, a run of digits is read, digit by digit past the cardinals'
// range, and never left as digits the voice cannot say.
TEST(MandarinNumberNormalizer, ReadsDigitRunsOfAnyLength) {
    // The longest run is past what the patterns' matcher keeps state for.
    for (const std::size_t length : {20U, 5'000U, 300'000U}) {
        std::string digits, read;
        for (std::size_t k = 0; k < length; ++k) {
            digits += static_cast<char>('0' + k % 10);
            read += std::array<const char*, 10>{"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"}[k % 10];
        }
        for (const std::string& around : {std::string("%"), std::string(".5"), std::string("/3")}) {
            const std::string out = N::normalize("共" + digits + around);
            EXPECT_EQ(out.find_first_of("0123456789"), std::string::npos) << length << around;
        }
        EXPECT_EQ(N::normalize("共" + digits + "个"), "共" + read + "个") << length;
    }
}

TEST(MandarinNumberNormalizer, CardinalsDecimalsAndDigitsDirectly) {
    EXPECT_EQ(N::cardinal(0), "零");
    EXPECT_EQ(N::cardinal(-15), "负十五");
    EXPECT_EQ(N::cardinal(100010), "十万零一十");
    EXPECT_EQ(N::cardinal(20000), "两万");
    EXPECT_EQ(N::cardinal(1000000001), "十亿零一");
    // The most negative value has no positive counterpart; its magnitude is read digit by digit.
    EXPECT_EQ(N::cardinal(std::numeric_limits<std::int64_t>::min()), "负九二二三三七二零三六八五四七七五八零八");
    EXPECT_EQ(N::intToHanzi("-9223372036854775808"), "负九二二三三七二零三六八五四七七五八零八");
    EXPECT_EQ(N::intToHanzi("+007"), "七");
    EXPECT_EQ(N::intToHanzi(""), "");
    EXPECT_EQ(N::intToHanzi("1a"), "1a");
    EXPECT_EQ(N::decimal(".5"), "点五");
    EXPECT_EQ(N::decimal("12."), "十二");
    EXPECT_EQ(N::decimal("0.050"), "零点零五");
    EXPECT_EQ(N::decimal("１２.５"), "十二点五");
    EXPECT_EQ(N::digitString("3.-x٣"), "三点负三");
    EXPECT_EQ(N::fourDigitChunk(15, true), "十五");
    EXPECT_EQ(N::fourDigitChunk(15, false), "一十五");
    EXPECT_EQ(N::fourDigitChunk(0, true), "");
    EXPECT_EQ(N::fourDigitChunk(9009, true), "九千零九");
    EXPECT_THROW(N::fourDigitChunk(10000, true), std::out_of_range);
    EXPECT_THROW(N::fourDigitChunk(-1, true), std::out_of_range);
}

TEST(MandarinNumberNormalizer, ApplyPassesEmptyStringsForAbsentGroups) {
    std::vector<std::string> seen;
    const std::string out = N::apply("(a)|(b)", [&](const std::vector<std::string>& g) {
        seen.push_back(g[1] + "," + g[2]);
        return std::string("[") + g[0] + "]";
    }, "xaby");
    EXPECT_EQ(out, "x[a][b]y");
    EXPECT_EQ(seen, (std::vector<std::string>{"a,", ",b"}));
    EXPECT_EQ(N::apply("z", [](const auto&) { return std::string("!"); }, "abc"), "abc");
}

}  // namespace MandarinNumberNormalizerTests
