#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"

namespace nimbrel {

namespace {

std::set<std::string> canonicalErhuaSet(std::initializer_list<const char*> words) {
    std::set<std::string> out;
    for (const char* word : words) out.insert(mandarinCanonical(word));
    return out;
}

const std::string kErhuaEr = "儿";
const std::string kErhuaTraditionalEr = "兒";

bool isSyllableWithTone(const MandarinPinyinNormalizer::Syllable& s, const char* base, std::int64_t tone) {
    return s.base == base && s.tone == tone;
}

// Third-tone runs of two or more within [from, to): all but the last become tone 2.
void lowerThirdToneRuns(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::size_t from, std::size_t to) {
    std::size_t k = from;
    while (k < to) {
        if (syllables[k].tone != 3) {
            ++k;
            continue;
        }
        std::size_t end = k;
        while (end < to && syllables[end].tone == 3) ++end;
        for (std::size_t j = k; j + 1 < end; ++j) syllables[j].tone = 2;
        k = end;
    }
}

// A syllable whose character is known must be that character to take the
// sandhi of 一 or 不; 衣 or 布 read the same but keep their tone.
bool mayBe(const MandarinPinyinNormalizer::Syllable& s, const char* character) {
    return s.character.empty() || s.character == character;
}

bool isDigitCharacter(const std::string& c) {
    static const std::set<std::string> digits = {"零", "〇", "一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};
    return digits.contains(c);
}

// 百, 千, 万, 亿: the units a number is written with.
bool isLargeUnit(const std::string& c) {
    static const std::set<std::string> units = {"百", "千", "万", "亿"};
    return units.contains(c);
}

// Where the number starting at `from` ends: past its digits, units, 两 and a
// decimal's 点.
std::size_t numberEnd(const std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::size_t from) {
    std::size_t j = from;
    while (j < syllables.size()) {
        const std::string& c = syllables[j].character;
        if (!isDigitCharacter(c) && !isLargeUnit(c) && c != "点" && c != "两") break;
        ++j;
    }
    return j;
}

// Whether the number starting at `from` ends its clause: nothing after it in
// the stretch, or a word that goes on to another clause (但, 则, 时, 以, 的 …),
// so that it names a value rather than counts what follows (为零, 为一但).
bool clauseEndsAt(const std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::size_t j) {
    static const std::set<std::string> clauses = {"但", "则", "时", "以", "的", "或", "而", "且", "即", "就"};
    return j >= syllables.size() || clauses.contains(syllables[j].character);
}

bool numberEndsClause(const std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::size_t from) {
    const std::size_t j = numberEnd(syllables, from);
    return j != from && clauseEndsAt(syllables, j);
}

// The characters of `text`, one entry each.
std::set<std::string> characterSet(std::string_view text) {
    const std::vector<std::string> characters = mandarinCharacters(text);
    return {characters.begin(), characters.end()};
}

// Measure words: what a numeral counts with (一个, 一天, 一行, 一次). The
// characters X for which python3-jieba's dictionary tags 一X as a numeral
// with its measure word (m, mq), and its single-character measure words (q);
// and 期, which it tags otherwise.
bool isMeasureWord(const std::string& c) {
    static const std::set<std::string> words = characterSet(
        "一七万丈三下丝两个串久乇九乡二五些亩亿仞代件任份伙会位例倍元克兜八六具册几出刀分列则刻副勺包匝匹十千半卷"
        "双发叠口句只台右叶号名吨员周味品响四回团圈场块堂堆堵壁声壶处多夜天头套子季宗家寸对封尊少尺尾局层届岁峰左"
        "帐帖帙帧席帮幕幢干年床度座开张成截户所扇手打批把折抹担招拳捆排摊摞撇撮支数文斗斛斤方日曲月服本朵杆束条杯"
        "枚枝枪架柱栋株根框案桌档桩桶棵楹榀樘次款歌步段毫汪沓泓派溜滴炷点爿片犋班瓢瓣瓦瓶生畈畦番百盅盆盎盏盒盘目"
        "盾眼着碗磅磴票种秒站章端笔等筐筒箱篇篓簇米类粒系级纸线组维绺缕缗罐群羽股胎脚脸腔艘节茬蔸行袋角记贯起趟路"
        "身车轮载辆辈辑通遍道遭部里重量钧铢锤锭锾镑镒门间阕队阵集面页顶顷项顿颗餐首驾期");
    return words.contains(c);
}

// Whether 一 counts the syllable after it: a measure word, unless that starts
// a longer word (同一文件, 同一系统); 个 and 些 count all the same, the longest
// match taking their words (个人, 些许) too eagerly.
bool countedAfterYi(const std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::size_t k) {
    if (k + 1 >= syllables.size()) return false;
    const auto& next = syllables[k + 1];
    if (!isMeasureWord(next.character)) return false;
    return !next.beginsWord || next.character == "个" || next.character == "些";
}

// What may follow a unit that is named rather than counted: the end of the
// stretch, 的, a word that joins or places it (一班的同学, 一期和二期, 在一班里),
// or an adverb of time (一期已经上线).
bool endsNamedUnit(const std::string& c) {
    static const std::set<std::string> words = {"",   "的", "和", "与", "跟", "及", "或", "了", "都", "也",
                                                "还", "就", "里", "上", "中", "已", "将", "正", "即", "于"};
    return words.contains(c);
}

// The characters X for which python3-jieba's dictionary lists 一X as an
// adverb, adjective, pronoun, time or place word, idiom or verb (一定, 一样,
// 一旁, 一瞬, 一大, 一新): 一 begins a word of its own before them.
bool yiBeginsWordWith(const std::string& c) {
    static const std::set<std::string> wordsOfOne = characterSet(
        "丁上世中举乐亮似侧偏停再凉切别前力动同后向啃夕大奇好如定小尝展己幅并应当往律得心忙意振捋捺播整敷断新旁旦"
        "早旬时晃晚晤暗朝期来栏样概正泼涂滑炖烘熟直眨睹瞬码禁竖算管糊紧约练经者致般觉触言贫足跤踏蹭软轻边过近连迭"
        "迳途错霎齐");
    return wordsOfOne.contains(c);
}

// Whether 一 at `k` numbers rather than counts what follows it. Counting
// needs a measure word, so 一 directly before a noun that names a place in a
// numbered series is that place: months and days (一月, 三月一日, 一号), floors
// (一楼), school years and ranks (一年级, 一等座, 一级域名, 一流, 一审), quarters
// (一季度). Units that are also measure words (班, 期, 层, 队, 类, 档, 届)
// are named when nothing they could count follows (在一班, 一期的工程, 一层。)
// and counted otherwise (一班人, 一期杂志). After a calendar word (星期一,
// 周一, 初一) it is a day unless a measure word follows (每周一次).
bool yiNumbers(const std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::size_t k) {
    const auto at = [&](std::size_t j) -> const std::string& {
        static const std::string none;
        return j < syllables.size() ? syllables[j].character : none;
    };
    const std::string& next = at(k + 1);
    const std::string& after = at(k + 2);
    const std::string none;
    const std::string& before = k > 0 ? at(k - 1) : none;
    const std::string& earlier = k > 1 ? at(k - 2) : none;
    const bool calendar = before == "周" || before == "初" || (before == "期" && earlier == "星") ||
                          (before == "拜" && earlier == "礼");
    // 下午 and 上午 after the day are not 一下 (周一下午). 一 after the week
    // counts only where the week is itself counted (每周一次, 两周一回); after
    // 下周, 这周 or 周 alone it is the day, whatever follows (下周一回来, 周一发货).
    if (calendar) {
        const std::size_t week = before == "周" || before == "初" ? k - 1 : k - 2;
        const std::string& counter = week > 0 ? at(week - 1) : none;
        const bool frequency = counter == "每" || counter == "隔" || counter == "几" || isDigitCharacter(counter) ||
                               counter == "两";
        return !(frequency && countedAfterYi(syllables, k)) || ((next == "下" || next == "上") && after == "午");
    }
    // A place given by two numbers names both: 一排三号 (row one, seat
    // three), 一楼二室, 一区五栋; 一排五个人 counts its row.
    static const std::set<std::string> placeUnits = {"排", "层", "楼", "区", "栋", "列", "组"};
    static const std::set<std::string> placeEnds = {"号", "座", "室", "排", "层", "栋", "房", "单"};
    if (placeUnits.contains(next)) {
        std::size_t j = k + 2;
        while (j < syllables.size() && j <= k + 6 && isDigitCharacter(at(j))) ++j;
        if (j > k + 2 && placeEnds.contains(at(j))) return true;
    }
    // A value: 为一 ending its clause (预期为一但…).
    if (before == "为" && numberEndsClause(syllables, k)) return true;
    // A listing names its numbers (一是…，二是…, 一是一); 一 counts nothing
    // before a copula. So before a negation where 二 goes on (说一不二, 独一无二).
    if (next == "是") return true;
    if (next == "不" || next == "无") {
        for (std::size_t j = k + 2; j < syllables.size() && j <= k + 4; ++j)
            if (at(j) == "二") return true;
    }
    // A score or ratio names its numbers: 三比一, 一比零, 一对一 (一对夫妻 counts).
    const auto versus = [](const std::string& c) { return c == "比" || c == "对" || c == "對"; };
    if ((versus(before) && isDigitCharacter(earlier)) || (versus(next) && isDigitCharacter(after))) return true;
    // A school year is named whatever verb comes before it (上一年级, 读一年级);
    // only a demonstrative makes it counted (每一年级).
    static const std::set<std::string> demonstratives = {"这", "那", "哪", "每", "另", "某", "任"};
    if (next == "年" && after == "级") return !demonstratives.contains(before);
    // After a demonstrative or an ordering word it counts: 下一层, 每一级, 这一期,
    // 新一届, 又一轮.
    static const std::set<std::string> pointers = {"这", "那", "哪", "每", "另", "某", "任", "上",
                                                   "下", "前", "后", "其", "新", "又"};
    // 上 and 下 ending 一上 or 一下 (看一下一号线) point at nothing.
    const bool endsYiWord = (before == "上" || before == "下") && earlier == "一";
    if (pointers.contains(before) && !endsYiWord) return false;
    static const std::set<std::string> series = {"月", "号", "楼", "流", "审"};
    if (series.contains(next)) return true;
    // A bus or tram route is named (一路公交车, 一路车); 一路上, 一路顺风 and
    // 一路小跑 go all the way.
    if (next == "路") {
        static const std::set<std::string> vehicles = {"公", "车", "車", "汽", "电", "電", "巴", "专", "專"};
        if (vehicles.contains(after)) return true;
    }
    // A block's entrance is named (一单元); nothing counts with 单元 alone.
    if (next == "单" && after == "元") return true;
    // The first of the month: after its month, or before what follows a date
    // (一日起, 一日至三日, 一日星期三, 一日下午); 一日三餐, 一日游 count.
    if (next == "日") {
        static const std::set<std::string> dateEnds = {"起", "星", "周", "週", "礼", "禮", "凌", "晚", "早"};
        const std::string& then = at(k + 3);
        const bool partOfDay = (after == "上" || after == "下" || after == "中") && then == "午";
        const bool range = (after == "至" || after == "到") && isDigitCharacter(then);
        return before == "月" || partOfDay || range || dateEnds.contains(after);
    }
    if (next == "年") return after == "级";
    if (next == "季") return after == "度";
    // A tier: 一线城市, 一线品牌, 一线员工; a thread of hope or light is counted (一线希望).
    if (next == "线") {
        static const std::set<std::string> tiers = {"城", "品", "员", "工", "岗", "明", "大", "医", "销", "市"};
        return tiers.contains(after);
    }
    // Ranks: 一等奖, 一级标题; 等一等 is taken before this.
    if (next == "等" || next == "级") return !after.empty() && !endsNamedUnit(after);
    // A unit of a series that is also a measure word names its place unless
    // what follows is a thing it measures: 一期工程, 一层大厅, 一队赢了, 一班同学
    // against 一期杂志, 一层纸, 一队人马, 一班飞机. 类, 档 and 届 mostly count
    // (一类问题, 一档节目, 一届政府), so they are named only where nothing follows.
    static const std::map<std::string, std::set<std::string>> measured = {
        {"期", {"杂", "刊", "节", "报", "课", "培", "讲", "学", "内", "简", "周", "月", "专", "栏", "活", "训", "雜", "節", "報", "講"}},
        {"层", {"楼", "纸", "皮", "膜", "薄", "灰", "雾", "意", "关", "保", "布", "油", "霜", "冰", "土", "窗", "樓", "紙", "霧", "關"}},
        {"队", {"人", "士", "兵", "车", "骑", "蚂", "学", "马", "車", "騎", "螞", "學", "馬"}},
        {"班", {"人", "车", "飞", "航", "地", "公", "兵", "徒", "小", "伙", "学", "朋", "車", "飛", "學"}},
    };
    if (const auto unit = measured.find(next); unit != measured.end())
        return endsNamedUnit(after) || !unit->second.contains(after);
    static const std::set<std::string> units = {"类", "档", "届"};
    if (units.contains(next)) return endsNamedUnit(after);
    // Counting needs a measure word (or a span of time: 住一晚): 一 on its own
    // before a word that is none names a unit of a numbered series where it is
    // placed (在一食堂, 住在一区, 在一车间) or owned (一营的战士). Not where 一
    // begins a word of its own (一定, 一样).
    // A city's or a province's numbered institution: 市一院, 省一中.
    static const std::set<std::string> owners = {"市", "省", "县"};
    if (owners.contains(before) && !next.empty() && !countedAfterYi(syllables, k) && !isDigitCharacter(next)) return true;
    static const std::set<std::string> spans = {"晚", "宿"};
    if (syllables[k].beginsWord || next.empty() || countedAfterYi(syllables, k) || spans.contains(next) ||
        yiBeginsWordWith(next) || isDigitCharacter(next) || next == "的") {
        return false;
    }
    static const std::set<std::string> places = {"在", "到", "去", "住", "进", "回", "往", "于", "至"};
    if (places.contains(before) || (before == "了" && places.contains(earlier))) return true;
    // The year of a school (高一, 大一新生): what is higher or bigger by one
    // is measured (高一点, 大一岁, 大一部分), so any measure word counts here.
    if ((before == "高" || before == "大") && !isMeasureWord(next) && next != "筹") return true;
    // After a numbered address the next unit down is named: 五号楼一单元, 三栋一门.
    static const std::set<std::string> addresses = {"楼", "栋", "幢", "座", "号", "区", "路", "街", "村", "排"};
    if (addresses.contains(before)) {
        for (std::size_t back = 2; back <= 3 && back <= k; ++back)
            if (isDigitCharacter(at(k - back))) return true;
    }
    return at(k + (syllables[k + 1].beginsWord ? 3 : 2)) == "的";
}

// Whether 一 at `k` is a value rather than a count: the start of a range
// whose end counts nothing (从一到十九, 一至八 K; but 一到三个, 一至两位 count),
// or a value before a verb that says what it stands for (一表示开启, 一对应星期一).
bool yiNamesAValue(const std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::size_t k) {
    const auto at = [&](std::size_t j) -> const std::string& {
        static const std::string none;
        return j < syllables.size() ? syllables[j].character : none;
    };
    const std::string& next = at(k + 1);
    if ((next == "到" || next == "至") && isDigitCharacter(at(k + 2))) {
        return !isMeasureWord(at(numberEnd(syllables, k + 2)));
    }
    static const std::set<std::pair<std::string, std::string>> meanings = {
        {"表", "示"}, {"对", "应"}, {"等", "于"}, {"意", "味"}, {"代", "表"}};
    return meanings.contains({next, at(k + 2)}) && at(k + 3) != "团";
}

// 一 ending a word of one, the same or any (统一, 唯一, 同一, 单一, 之一, 万一,
// 任一, 某一) keeps tone 1 unless it counts what follows (同一个, 某一页).
bool headsWordOfOne(const std::string& c) {
    static const std::set<std::string> heads = {"统", "唯", "同", "单", "之", "万", "专", "划",
                                                "均", "归", "逐", "任", "某"};
    return heads.contains(c);
}

// Whether the head of a word of one at `k` (同, 单, 统) ends one of the common
// words it ends instead (合同, 不同, 清单, 系统), after which 一 begins anew
// (合同一式两份, 系统一旦出错). Not any word the segmenter found: it joins
// 到任 and 都统 where 任一 and 统一 are meant.
bool headEndsWord(const std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::size_t k) {
    const auto& head = syllables[k];
    if (k == 0) return false;
    static const std::map<std::string, std::set<std::string>> enders = {
        {"同", {"合", "不", "相", "共", "认", "赞", "协", "等", "如", "连", "陪", "混", "雷"}},
        {"单", {"清", "菜", "简", "订", "账", "帐", "名", "表", "传", "买", "床", "保", "报", "孤", "落"}},
        {"统", {"系", "传", "总", "血"}}};
    const auto it = enders.find(head.character);
    return it != enders.end() && it->second.contains(syllables[k - 1].character);
}

bool yiEndsWord(const std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::size_t k) {
    if (k == 0 || k + 1 >= syllables.size()) return false;
    const std::string& before = syllables[k - 1].character;
    // 之一 ends a fraction or "one of", which count nothing: 十分之一秒; in
    // 百分之一百 it begins the number.
    if (before == "之") return !isLargeUnit(syllables[k + 1].character);
    return headsWordOfOne(before) && !headEndsWord(syllables, k - 1) && !countedAfterYi(syllables, k);
}

// 一 at `k` (tone 1, character 一) in counting, a digit string or an ordinal
// keeps tone 1; between a reduplicated verb (看一看) it is neutral. Returns
// the tone fixed by context, or nothing when the ordinary sandhi applies.
std::optional<std::int64_t> yiToneFromContext(const std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                                              std::size_t k) {
    const std::string* before = k > 0 ? &syllables[k - 1].character : nullptr;
    const std::string* after = k + 1 < syllables.size() ? &syllables[k + 1].character : nullptr;
    // 点一点 between digits is a version's (十点一点七), not a verb's.
    const bool versionPoint = before && *before == "点" && k >= 2 && isDigitCharacter(syllables[k - 2].character);
    // Digits either side are a code's or a phone number's (零一零), not a verb's;
    // nor is a unit after a number or a numbered place (一个一个, 三号楼一楼).
    const std::string& beforeThat = k >= 2 ? syllables[k - 2].character : syllables[k].character;
    const bool counted = k >= 2 && (isDigitCharacter(beforeThat) || beforeThat == "两" || beforeThat == "几" ||
                                    beforeThat == "号");
    if (before && after && !before->empty() && *before == *after && *before != "一" && !versionPoint &&
        !isDigitCharacter(*before) && !counted)
        return 5;
    // 一 after a digit is part of a number, unless that digit is the 一 that
    // ends a word of one (唯一一次, 统一一下), which counts nothing.
    const bool afterWordOfOne = before && *before == "一" && k >= 2 && headsWordOfOne(syllables[k - 2].character);
    // A price said short (一万六一块, 三千五一个) ends at the digit after its
    // unit; the 一 after it counts what follows.
    const bool afterShortNumber = before && isDigitCharacter(*before) && *before != "零" && *before != "十" &&
                                  k >= 2 && isLargeUnit(syllables[k - 2].character) && countedAfterYi(syllables, k);
    if (afterShortNumber) return std::nullopt;
    // After 第 the 一 that leads a hundred or a thousand counts it (第一百, 第一千零一).
    if (before && *before == "第" && after && isLargeUnit(*after)) return std::nullopt;
    if (before && (*before == "第" || (isDigitCharacter(*before) && !afterWordOfOne))) return 1;
    if (after && isDigitCharacter(*after)) return 1;
    // A decimal point joins digits: 一点五 and 二点一 are read as numbers,
    // while 一点 before anything else is "a little" (好一点, 一点儿).
    if (after && *after == "点" && k + 2 < syllables.size() && isDigitCharacter(syllables[k + 2].character)) return 1;
    // 点一刻 after an hour is a quarter past it (九点一刻), counted.
    if (before && *before == "点" && k >= 2 && isDigitCharacter(syllables[k - 2].character)) {
        if (after && *after == "刻") return std::nullopt;
        return 1;
    }
    // 一 opening the stretch after a Latin word is that name's number (Type 1
    // 字体, RAID 1 模式) unless it counts or begins a word (Linux 一直, 一个).
    if (k == 0 && syllables[0].afterLatinWord && after && !syllables[0].beginsWord &&
        !countedAfterYi(syllables, k) && !yiBeginsWordWith(*after))
        return 1;
    // 点一 opening a stretch follows what is no hanzi: a name's number after
    // its point (POSIX.1 兼容); 点一下 and 点一个 are a click and an order.
    if (before && *before == "点" && k == 1 && after && !countedAfterYi(syllables, k) && *after != "下" &&
        *after != "点" && !syllables[k + 1].beginsWord)
        return 1;
    // One o'clock: 一点 after a part of the day or before 钟, 半, 整 (下午一点,
    // 晚上一点, 一点半); 早一点 and 晚一点 are a little earlier and later.
    if (after && *after == "点") {
        static const std::set<std::string> clock = {"钟", "半", "整"};
        const std::string& earlier = k >= 2 ? syllables[k - 2].character : *after;
        const bool dayPart = before && (*before == "午" || *before == "晨" ||
                                        (*before == "上" && (earlier == "晚" || earlier == "早")));
        if (dayPart || (k + 2 < syllables.size() && clock.contains(syllables[k + 2].character))) return 1;
        // 一点多 is a little past one; 多 beginning a word (一点多余) is not of it.
        static const std::set<std::string> wordsOfDuo = {"余", "少", "么", "麼", "数", "數", "次", "种", "種", "样",
                                                         "樣", "元", "亏", "虧", "谢", "謝", "疑", "心", "情", "嘴", "事"};
        if (k + 2 < syllables.size() && syllables[k + 2].character == "多" && !syllables[k + 2].beginsWord &&
            !(k + 3 < syllables.size() && wordsOfDuo.contains(syllables[k + 3].character)))
            return 1;
    }
    if (yiNamesAValue(syllables, k) || yiNumbers(syllables, k) || yiEndsWord(syllables, k)) return 1;
    return std::nullopt;
}

// The rules of 一 read simplified characters; a traditional one they name
// (週, 號, 樓, 個, 這 …) is read as its simplified form.
const std::string& simplifiedForRules(const std::string& c) {
    static const std::map<std::string, std::string> forms = {{"來", "来"}, {"為", "为"}, {"無", "无"}, {"係", "系"}, {"個", "个"}, {"億", "亿"}, {"兩", "两"}, {"別", "别"}, {"則", "则"}, {"劃", "划"}, {"動", "动"}, {"區", "区"}, {"員", "员"}, {"單", "单"}, {"噸", "吨"}, {"團", "团"}, {"場", "场"}, {"塊", "块"}, {"壺", "壶"}, {"夥", "伙"}, {"學", "学"}, {"審", "审"}, {"專", "专"}, {"對", "对"}, {"屆", "届"}, {"層", "层"}, {"帳", "帐"}, {"幀", "帧"}, {"幣", "币"}, {"幫", "帮"}, {"幾", "几"}, {"張", "张"}, {"後", "后"}, {"應", "应"}, {"戶", "户"}, {"捲", "卷"}, {"擔", "担"}, {"攤", "摊"}, {"數", "数"}, {"於", "于"}, {"時", "时"}, {"會", "会"}, {"桿", "杆"}, {"條", "条"}, {"棟", "栋"}, {"槍", "枪"}, {"樁", "桩"}, {"樓", "楼"}, {"樣", "样"}, {"檔", "档"}, {"檯", "台"}, {"歲", "岁"}, {"歸", "归"}, {"畝", "亩"}, {"疊", "叠"}, {"發", "发"}, {"盞", "盏"}, {"盤", "盘"}, {"禮", "礼"}, {"種", "种"}, {"筆", "笔"}, {"節", "节"}, {"簍", "篓"}, {"約", "约"}, {"紙", "纸"}, {"級", "级"}, {"組", "组"}, {"統", "统"}, {"絲", "丝"}, {"經", "经"}, {"綹", "绺"}, {"緊", "紧"}, {"線", "线"}, {"練", "练"}, {"縷", "缕"}, {"腳", "脚"}, {"臉", "脸"}, {"臺", "台"}, {"與", "与"}, {"萬", "万"}, {"葉", "叶"}, {"著", "着"}, {"處", "处"}, {"號", "号"}, {"裏", "里"}, {"裡", "里"}, {"覺", "觉"}, {"觸", "触"}, {"記", "记"}, {"誠", "诚"}, {"貧", "贫"}, {"貫", "贯"}, {"車", "车"}, {"輕", "轻"}, {"輛", "辆"}, {"輩", "辈"}, {"輪", "轮"}, {"輯", "辑"}, {"這", "这"}, {"連", "连"}, {"週", "周"}, {"進", "进"}, {"過", "过"}, {"還", "还"}, {"邊", "边"}, {"鄉", "乡"}, {"錘", "锤"}, {"錠", "锭"}, {"錯", "错"}, {"鎊", "镑"}, {"門", "门"}, {"閃", "闪"}, {"間", "间"}, {"陣", "阵"}, {"隊", "队"}, {"雙", "双"}, {"響", "响"}, {"頁", "页"}, {"頂", "顶"}, {"頃", "顷"}, {"項", "项"}, {"頓", "顿"}, {"頭", "头"}, {"顆", "颗"}, {"類", "类"}, {"駕", "驾"}, {"點", "点"}, {"齊", "齐"}};
    const auto it = forms.find(c);
    return it == forms.end() ? c : it->second;
}

// Whether 为 at `k` says what a thing is or becomes (wéi) rather than whom it
// is for (wèi): after a verb of naming, setting or becoming (改为, 设为, 称为,
// 分为, 设置为, 替换为, 显示为), an adverb of degree (更为, 较为), a copula's
// adverb (均为, 即为) or a value it gives (值为, 税率为, 金额为);
// and before a value: a number ending its clause, a number and its unit
// ending it (为16核, 为300元), a ratio (为3比1), a range (为300到500) or a
// date (为2026年1月);
// and in 为期 and 为止, a span and where it stops.
bool weiSaysWhatItIs(const std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::size_t k) {
    const auto at = [&](std::size_t j) -> const std::string& {
        static const std::string none;
        return j < syllables.size() ? syllables[j].character : none;
    };
    static const std::set<std::string> heads = {
        "改", "设", "設", "称", "稱", "视", "視", "分", "定", "列", "选", "選", "转", "轉", "变", "變", "认", "認",
        "译", "譯", "名", "化", "作", "成", "行", "更", "较", "較", "极", "極", "最", "颇", "頗", "尤", "甚", "广",
        "廣", "互", "身", "即", "均", "皆", "仍", "亦", "实", "實", "乃", "应", "應", "写", "寫", "置", "记",
        "記", "换", "換", "义", "義", "释", "釋", "示", "值", "率", "额", "額"};
    if (k > 0 && heads.contains(at(k - 1))) return true;
    if (at(k + 1) == "百" && at(k + 2) == "分" && at(k + 3) == "之") return true;
    if (at(k + 1) == "期" || at(k + 1) == "止") return true;
    // What a thing is taken as: 以…为准, 为主, 为例, 为限, 为宜.
    static const std::set<std::string> standards = {"准", "準", "主", "例", "限", "宜"};
    if (standards.contains(at(k + 1))) return true;
    // 以 X 为 Y, taking X as Y (以度为单位, 以四个数字为一组), where 以 is the
    // preposition: not of 可以, 所以, 难以 …, nor of 以便, 以后, 以上 …
    static const std::set<std::string> notPreposition = {"可", "所", "难", "難", "加", "予", "得", "用", "足", "借",
                                                         "据", "據", "赖", "賴", "何", "藉"};
    static const std::set<std::string> notTaking = {"便", "后", "後", "前", "上", "下", "外", "来", "來", "及", "致",
                                                    "免", "往", "内", "內", "为", "為", "至", "期", "防"};
    for (std::size_t back = 2; back <= 12 && back <= k; ++back) {
        const std::string& c = at(k - back);
        if (c == "为" || c == "為") break;
        if (c == "以" && (k - back == 0 || !notPreposition.contains(at(k - back - 1))) &&
            !notTaking.contains(at(k - back + 1)))
            return true;
    }
    // A negative number is a value too (为-350万元).
    const std::size_t from = at(k + 1) == "负" || at(k + 1) == "負" ? k + 2 : k + 1;
    std::size_t j = numberEnd(syllables, from);
    if (j == from) return false;
    // A ratio or a score is one value (为1比1).
    if (at(j) == "比") {
        if (const std::size_t second = numberEnd(syllables, j + 1); second > j + 1) j = second;
    }
    const auto endsValue = [&](std::size_t at_) {
        return clauseEndsAt(syllables, at_) || at(at_) == "到" || at(at_) == "至";
    };
    if ((at(j) == "年" || at(j) == "月") && isDigitCharacter(at(j + 1))) return true;
    return endsValue(j) || endsValue(j + 1);
}

// A lone polyphone read by its dictionary's first reading, where a word
// around it settles another: 行 after a number or 每 counts lines (第十二行,
// 每行, 两行; 一行人 is a party), 长 after an adverb of degree or a verb of
// lengthening is long (很长, 太长, 延长), as it is before a length's words (长度,
// 长期, 长达) or a number opening a clause (长12厘米); and 重, 还, 地, 了, 应
// and 得 as said below. The polyphone model, where it runs, decides these itself.
void settleLonePolyphones(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                          const std::vector<MandarinPinyinNormalizer::Syllable>& simplified) {
    const auto at = [&](std::size_t j) -> const std::string& {
        static const std::string none;
        return j < simplified.size() ? simplified[j].character : none;
    };
    for (std::size_t k = 0; k < syllables.size(); ++k) {
        auto& s = syllables[k];
        // 框 is kuàng in every word of today's speech (对话框, 文本框, 框架); the
        // dictionaries list an older kuāng first.
        if (s.character == "框" && isSyllableWithTone(s, "kuang", 1)) s.tone = 4;
        // So is 杠 gàng (斜杠, 横杠, 杠杆), a bar; gāng is a flagpole of old books.
        if (s.character == "杠" && isSyllableWithTone(s, "gang", 1)) s.tone = 4;
        // 茄 is qié (茄子, 番茄) but in 雪茄, a cigar.
        if (s.character == "茄" && isSyllableWithTone(s, "jia", 1) && (k == 0 || at(k - 1) != "雪")) {
            s.base = "qie";
            s.tone = 2;
        }
        // 分 of a share or a component is fèn (部分, 成分, 充分, 过分, 水分), in a
        // word of the table or not, unless it opens a word of its own (超过分配,
        // 成分钟).
        if (s.character == "分" && isSyllableWithTone(s, "fen", 1) && k > 0) {
            static const std::set<std::string> shares = {"部", "成", "充", "过", "過", "水", "养", "養", "缘", "緣", "身"};
            static const std::set<std::string> opened = {"钟", "鐘", "数", "數", "别", "別", "析", "配", "为", "為", "成", "开",
                                                         "開", "布", "佈", "类", "類", "享", "割", "离", "離", "期", "支",
                                                         "组", "組", "手", "解", "子"};
            if (shares.contains(at(k - 1)) && !opened.contains(at(k + 1))) s.tone = 4;
        }
        // 为了 after a verb that sets what a thing becomes (设置为了, 改为了) is
        // 为 + 了: wéi, whatever word the segmenter made of it.
        if ((s.character == "为" || s.character == "為") && isSyllableWithTone(s, "wei", 4) && at(k + 1) == "了" &&
            k > 0 && weiSaysWhatItIs(simplified, k)) {
            s.tone = 2;
        }
        // 只 after a number is the measure word zhī (一只猫, 两只, 每只), not
        // "only", which goes on to a verb (一只是, 三只有).
        if (s.character == "只" && isSyllableWithTone(s, "zhi", 3) && k > 0) {
            static const std::set<std::string> counters = {"两", "几", "每"};
            static const std::set<std::string> verbs = {"是", "有", "要", "能", "会", "好", "得", "需", "不", "在"};
            // A number may end in its unit (一百只, 两千只).
            const bool afterNumber = isDigitCharacter(at(k - 1)) || (isLargeUnit(at(k - 1)) && k > 1 &&
                                                                      (isDigitCharacter(at(k - 2)) || at(k - 2) == "两"));
            if ((afterNumber || counters.contains(at(k - 1))) && !verbs.contains(at(k + 1))) s.tone = 1;
        }
        if (s.inWord) continue;
        const std::string& before = k > 0 ? at(k - 1) : at(syllables.size());
        if ((s.character == "为" || s.character == "為") && isSyllableWithTone(s, "wei", 4) && !s.beginsWord &&
            weiSaysWhatItIs(simplified, k)) {
            s.tone = 2;
        } else if (s.character == "行" && isSyllableWithTone(s, "xing", 2)) {
            static const std::set<std::string> counters = {"每", "几", "幾", "多", "两", "百", "千", "万"};
            // 行号, 行首, 行尾, 行数: a line's number, start, end and count.
            static const std::set<std::string> ofLines = {"号", "號", "首", "尾", "数", "數", "距"};
            // After what a line of text is (输入行, 空行, 首行, 换行, 该行) it is a line too.
            static const std::set<std::string> kindsOfLine = {"入", "空", "首", "末", "本", "换", "換", "各", "整", "该", "該"};
            const std::string& earlier = k > 1 ? at(k - 2) : at(syllables.size());
            const bool counted = counters.contains(before) || isDigitCharacter(before) || ofLines.contains(at(k + 1)) ||
                                 kindsOfLine.contains(before);
            // 一行 after a person is the party (张总一行, 代表团一行, 他们一行三人);
            // after 第 or a number it is a line.
            static const std::set<std::string> people = {"总", "長", "长", "团", "們", "们", "家", "员", "者",
                                                         "士", "授", "理", "记", "席", "人", "队"};
            const bool bareYi = before == "一" && earlier != "第" && !isDigitCharacter(earlier) && !counters.contains(earlier);
            const bool party = at(k + 1) == "人" ||
                               (bareYi && (people.contains(earlier) || at(k + 1).empty() || isDigitCharacter(at(k + 1))));
            if (counted && !party) s.base = "hang";
        } else if ((s.character == "长" || s.character == "長") && isSyllableWithTone(s, "zhang", 3)) {
            static const std::set<std::string> degrees = {"很", "太", "更", "最", "较", "較", "挺", "过", "過", "超",
                                                          "越", "够", "夠", "真", "么", "麼", "常", "别", "別", "偏", "当", "當",
                                                          "延", "拉", "加", "漫", "冗", "特", "擅", "专", "專", "细",
                                                          "細", "狭", "狹", "修", "悠", "变", "變", "多", "不"};
            static const std::set<std::string> lengths = {"度", "期", "久", "短", "远", "遠", "途", "篇", "达", "達",
                                                          "假", "条", "條", "跑", "寿", "壽", "廊", "河", "江", "城",
                                                          "线", "線"};
            const bool opensLength = (k == 0 || before == "宽" || before == "寬" || before == "高") &&
                                     isDigitCharacter(at(k + 1));
            // What a length is of (时长, 全长, 波长, 边长, 步长), unless 长 grows
            // what follows (同时长出).
            static const std::set<std::string> measured = {"时", "時", "全", "波", "边", "邊", "周", "步"};
            static const std::set<std::string> grown = {"大", "出", "高", "成", "得", "着", "著", "了", "满", "滿"};
            const bool lengthOf = measured.contains(before) && !grown.contains(at(k + 1));
            if (degrees.contains(before) || lengths.contains(at(k + 1)) || opensLength || lengthOf) {
                s.base = "chang";
                s.tone = 2;
            }
        } else if (s.character == "切" && isSyllableWithTone(s, "qie", 4)) {
            // 切 that cuts or switches is qiē (切换, 切割, 切断); after the heads
            // of the words where it is close or all (一切, 密切, 确切) it stays qiè.
            static const std::set<std::string> cuts = {"换", "換", "割", "断", "斷", "开", "開", "片", "除", "入", "碎", "掉", "线", "線"};
            static const std::set<std::string> close = {"一", "密", "亲", "親", "确", "確", "迫", "急", "恳", "懇", "真", "贴", "貼", "关", "關"};
            if (cuts.contains(at(k + 1)) && !close.contains(before)) s.tone = 1;
        } else if ((s.character == "调" || s.character == "調") && isSyllableWithTone(s, "diao", 4)) {
            // 调 that adjusts or tunes is tiáo (调整, 调试, 调节, 协调, 空调, 微调);
            // of a tone, a call or a transfer it stays diào (声调, 调用, 调查).
            static const std::set<std::string> adjusted = {"整", "节", "節", "试", "試", "解", "和", "剂", "劑", "控", "理",
                                                           "制", "校", "谐", "諧", "味", "色", "光", "速", "压", "壓",
                                                           "频", "頻", "焦", "停"};
            static const std::set<std::string> adjusters = {"协", "協", "空", "微", "失", "烹", "可"};
            // What can be called or looked into (可调用, 可调查) is diào.
            const bool called = before == "可" && (at(k + 1) == "用" || at(k + 1) == "查");
            if (adjusted.contains(at(k + 1)) || (adjusters.contains(before) && !called)) {
                s.base = "tiao";
                s.tone = 2;
            }
        } else if (s.character == "差" && isSyllableWithTone(s, "cha", 4)) {
            // 差 of an errand is chāi (出差, 差旅); of a difference it is chā
            // (差别, 差距, 误差, 公差, 时差); of falling short it stays chà (还差, 很差).
            static const std::set<std::string> errands = {"旅", "事", "遣", "使"};
            static const std::set<std::string> differing = {"别", "別", "距", "异", "異", "额", "額", "值", "错", "錯", "价", "價"};
            static const std::set<std::string> differences = {"误", "誤", "偏", "公", "时", "時", "温", "溫", "落", "色",
                                                              "视", "視", "压", "壓", "级", "級", "阶", "階", "反", "逆",
                                                              "顺", "順"};
            if (before == "出" || errands.contains(at(k + 1))) {
                s.base = "chai";
                s.tone = 1;
            } else if (differing.contains(at(k + 1)) || differences.contains(before)) {
                s.tone = 1;
            }
        } else if (s.character == "似" && isSyllableWithTone(s, "shi", 4)) {
            // 似 is sì (近似, 类似, 相似, 似乎) save in 似的, the particle after a likeness.
            if (at(k + 1) != "的") s.base = "si";
        } else if (s.character == "便" && isSyllableWithTone(s, "bian", 4) && at(k + 1) == "宜") {
            // 便宜, cheap, is pián.
            s.base = "pian";
            s.tone = 2;
        } else if (s.character == "思" && isSyllableWithTone(s, "si", 1) && before == "意") {
            // 意思 ends in a neutral si (有意思, 不好意思), unless 思 begins a word of
            // thought after 同意 or 注意 (同意思路).
            static const std::set<std::string> thoughts = {"路", "考", "维", "維", "想", "念", "索", "绪", "緒", "量"};
            if (!thoughts.contains(at(k + 1))) s.tone = 5;
        } else if (s.character == "甚" && isSyllableWithTone(s, "shen", 2)) {
            // 甚 is shèn (甚至, 甚少); shén only in 甚么, an old spelling of 什么.
            if (at(k + 1) != "么" && at(k + 1) != "麼") s.tone = 4;
        } else if ((s.character == "弹" || s.character == "彈") && isSyllableWithTone(s, "dan", 4)) {
            // 弹 that springs or pops is tán (弹出, 弹窗, 弹性, 弹奏); only the
            // projectile is dàn (子弹, 炮弹, 导弹, 弹药, 弹头).
            static const std::set<std::string> firers = {"子", "炮", "导", "導", "炸", "飞", "飛", "核", "枪", "槍", "榴", "霰", "氢", "氫"};
            static const std::set<std::string> shot = {"药", "藥", "头", "頭", "道", "弓", "丸", "壳", "殼", "夹", "夾", "幕", "孔",
                                                      "片", "匣"};
            if (!firers.contains(before) && !shot.contains(at(k + 1))) {
                s.base = "tan";
                s.tone = 2;
            }
        } else if (s.character == "校" && isSyllableWithTone(s, "xiao", 4)) {
            // 校 that checks is jiào (校正, 校对, 校验, 校准, 审校); of a school xiào.
            static const std::set<std::string> checks = {"正", "对", "對", "验", "驗", "准", "準", "订", "訂", "勘", "样", "樣",
                                                        "阅", "閱", "核"};
            static const std::set<std::string> checkers = {"审", "審", "初", "终", "終", "编", "編"};
            if (checks.contains(at(k + 1)) || checkers.contains(before)) {
                s.base = "jiao";
            }
        } else if ((s.character == "当" || s.character == "當") && isSyllableWithTone(s, "dang", 1) &&
                   (before == "适" || before == "恰" || before == "妥")) {
            // 当 that fits is dàng (适当, 恰当, 妥当).
            s.tone = 4;
        } else if (s.character == "空" && isSyllableWithTone(s, "kong", 1)) {
            // 空 of a gap or free room is kòng (空白, 空格, 空隙, 空闲, 空余); the
            // sky and the air (天空, 航空) end a word before it.
            static const std::set<std::string> gaps = {"白", "格", "隙", "闲", "閒", "缺", "余", "餘", "档", "檔"};
            static const std::set<std::string> skies = {"天", "太", "高", "星", "夜", "航", "领", "領", "低", "凌", "晴"};
            if (gaps.contains(at(k + 1)) && !skies.contains(before)) s.tone = 4;
        } else if (s.character == "好" && isSyllableWithTone(s, "hao", 3) && k > 0) {
            // 好 that is liked is hào (偏好, 爱好, 喜好, 嗜好); 可爱好看 and 惊喜好礼
            // end a word in 爱 or 喜 before it.
            static const std::set<std::string> likers = {"偏", "爱", "愛", "喜", "嗜"};
            static const std::set<std::string> lovers = {"可", "热", "熱", "恋", "戀", "关", "關", "亲", "親", "友", "宠",
                                                         "寵", "溺", "疼", "心", "惊", "驚", "欢", "歡", "恭", "贺", "賀"};
            const std::string& earlier = k > 1 ? at(k - 2) : at(syllables.size());
            if (likers.contains(before) && !lovers.contains(earlier)) s.tone = 4;
        } else if (s.character == "子" && isSyllableWithTone(s, "zi", 5)) {
            // A lone 子 the segmenter joined to no word before it is no suffix of
            // one; before a word it makes a part of that (子系统, 子目录): zǐ. So
            // after a word that takes no suffix (设置成子节, 一个子菜单), and in the
            // words of particles and people where 子 is full (电子, 因子, 男子).
            static const std::set<std::string> noSuffix = {"的", "成", "为", "為", "和", "与", "與", "或",
                                                          "各", "该", "該", "每", "其", "此", "建"};
            static const std::set<std::string> full = {"电", "電", "原", "离", "離", "质", "質", "粒", "因", "量", "光",
                                                      "男", "女", "孔", "君", "王", "太", "弟", "学", "學", "游", "遊"};
            const bool opensWord = k + 1 < syllables.size() && syllables[k + 1].beginsWord;
            // 个 counting (一个子节, 这个子项) takes no suffix; after anyone
            // else (他个子高, 小个子) 个子 is a height, gèzi.
            static const std::set<std::string> counters = {"一", "两", "兩", "几", "幾", "这", "這", "那", "每", "哪",
                                                          "某", "各", "半", "整", "上", "下", "同", "单", "單"};
            const std::string& earlier = k > 1 ? at(k - 2) : at(syllables.size());
            const bool counted = (before == "个" || before == "個") && (counters.contains(earlier) || isDigitCharacter(earlier));
            if (opensWord || noSuffix.contains(before) || full.contains(before) || counted) s.tone = 3;
        } else if ((s.character == "重") && isSyllableWithTone(s, "zhong", 4)) {
            // 重 before a verb is "again" (重新, 重启, 重装, 重签): chóng.
            static const std::set<std::string> redone = {
                "新", "复", "複", "启", "啟", "试", "試", "装", "裝", "建", "写", "寫", "置", "做", "来", "來", "发",
                "發", "签", "簽", "开", "開", "申", "审", "審", "排", "构", "構", "组", "組", "播", "叠", "疊", "逢",
                "温", "溫", "名", "命", "返", "订", "訂", "定", "连", "連", "刷", "算", "译", "譯", "印", "编", "編", "选",
                "選"};
            if (redone.contains(at(k + 1))) {
                s.base = "chong";
                s.tone = 2;
            }
        } else if ((s.character == "还" || s.character == "還") && isSyllableWithTone(s, "hai", 2)) {
            // 还 of a debt or a loan given back is huán (还款, 还清, 偿还, 归还).
            static const std::set<std::string> repaid = {"款", "钱", "錢", "贷", "貸", "债", "債", "清", "本"};
            static const std::set<std::string> givers = {"归", "歸", "偿", "償", "退", "交", "送", "返", "奉", "借"};
            // 还原 brings back what was (还原文件); 还原来 and 还原本 are still 还 + 原来.
            const bool restored = at(k + 1) == "原" && at(k + 2) != "来" && at(k + 2) != "來" && at(k + 2) != "本" &&
                                  at(k + 2) != "先";
            if (repaid.contains(at(k + 1)) || givers.contains(before) || restored) s.base = "huan";
        } else if (s.character == "地" && isSyllableWithTone(s, "di", 4) && k > 0 && !at(k + 1).empty()) {
            // A lone 地 between a word and what follows says how that is done
            // (有效地运行, 交互式地达成, 慢慢地走): the adverb's de. The words
            // where 地 is ground or place, begun (地址, 地方) or ended (本地, 各地,
            // 目的地, 这块地) by it, keep dì; the phrase table, where it holds
            // them, has read them already, so a lone 地 after a word that ends
            // in one of these (极大地, 切实地, 意外地) is still de.
            static const std::set<std::string> placeHeads = {
                "本", "原", "土", "各", "场", "場", "当", "當", "基", "天", "陆", "陸", "此", "内", "內", "异", "異", "产", "產",
                "田", "山", "草", "耕", "空", "盆", "腹", "湿", "濕", "领", "領", "驻", "駐", "属", "屬", "圣", "聖", "境", "落",
                "就", "墓", "旱", "林", "高", "低", "洼", "封", "阵", "陣", "营", "營", "园", "園", "边", "邊", "宝", "寶", "胜",
                "勝", "福", "绿", "綠", "工", "余", "餘", "质", "質", "死", "失", "禁", "种", "種", "扫", "掃", "席", "倒", "特",
                "暗", "的", "在", "该", "該", "彼", "某", "何", "等", "省", "市", "县", "縣", "镇", "鎮", "村", "国", "國", "州",
                "城", "源", "据", "據", "民", "沙", "荒", "湖", "海", "岛", "島", "谷", "坡", "洲", "雪", "冰", "泥", "块", "塊",
                "片", "亩", "畝"};
            static const std::set<std::string> placeWords = {
                "址", "方", "区", "區", "图", "圖", "点", "點", "球", "铁", "鐵", "板", "位", "面", "毯", "产", "產", "震", "理",
                "域", "基", "盘", "盤", "带", "帶", "下", "上", "道", "主", "质", "質", "形", "势", "勢", "狱", "獄", "租", "价",
                "價", "税", "稅", "标", "標", "段", "名", "表", "层", "層", "级", "級", "市", "貌", "界", "中", "缘", "緣", "平",
                "线", "線", "窖", "契", "热", "熱", "摊", "攤", "铺", "鋪", "里", "裡", "裏", "头", "頭", "皮", "壳", "殼", "底",
                "步"};
            const bool doubled = k > 1 && before == at(k - 2);
            const bool place = placeHeads.contains(before) || isDigitCharacter(before) || placeWords.contains(at(k + 1));
            if (doubled || !place) {
                s.base = "de";
                s.tone = 5;
            }
        } else if (s.character == "了" && isSyllableWithTone(s, "le", 5) && before == "不" && k > 1 &&
                   !at(k - 2).empty()) {
            // A verb's 不了 says it cannot be done (受不了, 少不了, 来不了): liǎo.
            s.base = "liao";
            s.tone = 3;
        } else if ((s.character == "应" || s.character == "應") && isSyllableWithTone(s, "ying", 1)) {
            // 应 of answering and applying, in the words it makes with the
            // character beside it (应用, 相应, 对应, 响应, 供应), is yìng.
            static const std::set<std::string> answeredBy = {"相", "对", "對", "响", "響", "回", "反", "供", "适",
                                                             "適", "呼", "感", "效", "照", "顺", "順", "答", "报", "報"};
            static const std::set<std::string> answers = {"用", "对", "對", "急", "聘", "邀", "答", "付", "变", "變",
                                                          "酬", "征", "徵", "验", "驗", "届", "屆"};
            if (answeredBy.contains(before) || answers.contains(at(k + 1))) s.tone = 4;
        } else if (s.character == "得" && isSyllableWithTone(s, "de", 2) && k > 0 &&
                   (at(k + 1) == "多" || at(k + 1) == "很") && clauseEndsAt(simplified, k + 2)) {
            // 得 before 多 or 很 ending the clause makes a comparison or a degree
            // of what comes before it (轻松得多, 好得很): the neutral de.
            s.tone = 5;
        } else if (s.character == "得" && isSyllableWithTone(s, "de", 2) && k > 0) {
            // After an adverb or a person, 得 before what opens a verb's phrase
            // (再, 先, a preposition) is "must": děi (还得再确认, 我得先走, 他得跟
            // 客户谈). After a verb the same words follow the complement's de
            // (说得再好), which this leaves alone.
            static const std::set<std::string> subjects = {"还", "就", "也", "都", "总", "總", "只", "又", "必", "我",
                                                           "你", "他", "她", "您", "们", "們", "咱"};
            static const std::set<std::string> opens = {"再", "先", "和", "跟", "同", "给", "給", "把", "去", "赶", "趕", "尽", "盡"};
            if (subjects.contains(before) && opens.contains(at(k + 1))) {
                s.base = "dei";
                s.tone = 3;
            }
        } else if (s.character == "中" && isSyllableWithTone(s, "zhong", 1) && k > 0) {
            // 中 after a verb of hitting or guessing is reaching the mark: zhòng
            // (击中, 射中, 掷中, 猜中, 抽中).
            static const std::set<std::string> hits = {"击", "擊", "射", "掷", "擲", "砸", "猜", "抽", "投", "踢", "考", "命"};
            if (hits.contains(before)) s.tone = 4;
        }
    }
}

}  // namespace

const std::set<std::string>& MandarinErhua::mustErhua() {
    static const std::set<std::string> words =
        canonicalErhuaSet({"小院儿", "胡同儿", "范儿", "老汉儿", "撒欢儿", "寻老礼儿", "妥妥儿", "媳妇儿"});
    return words;
}

const std::set<std::string>& MandarinErhua::notErhua() {
    static const std::set<std::string> words = canonicalErhuaSet({
        "虐儿", "为儿", "护儿", "瞒儿", "救儿", "替儿", "有儿", "一儿", "我儿", "俺儿", "妻儿",
        "拐儿", "聋儿", "乞儿", "患儿", "幼儿", "孤儿", "婴儿", "婴幼儿", "连体儿", "脑瘫儿", "流浪儿",
        "体弱儿", "混血儿", "蜜雪儿", "舫儿", "祖儿", "美儿", "应采儿", "可儿", "侄儿", "孙儿", "侄孙儿",
        "女儿", "男儿", "红孩儿", "花儿", "虫儿", "马儿", "鸟儿", "猪儿", "猫儿", "狗儿", "少儿",
    });
    return words;
}

bool MandarinErhua::isSuffix(const std::vector<std::string>& word, const std::vector<std::string>& preceding) {
    if (word.empty()) return false;
    const std::string last = mandarinCanonical(word.back());
    if (last != kErhuaEr && last != kErhuaTraditionalEr) return false;
    // The lists' words are short: characters further back than the longest
    // of them change no answer, and a long stretch is not copied for each 儿.
    static const std::size_t reach = [] {
        std::size_t longest = 0;
        for (const auto* list : {&mustErhua(), &notErhua()})
            for (const std::string& listed : *list) longest = std::max(longest, mandarinCharacters(listed).size());
        return longest;
    }();
    std::vector<std::string> text;
    if (word.size() == 1) {
        if (preceding.empty()) return false;
        text.assign(preceding.end() - static_cast<std::ptrdiff_t>(std::min(reach, preceding.size())), preceding.end());
    }
    text.insert(text.end(), word.begin(), word.end());
    for (std::string& character : text) {
        if (mandarinCanonical(character) == kErhuaTraditionalEr) character = kErhuaEr;
    }
    const auto tail = [&](std::size_t n) {
        const std::size_t take = std::min(n, text.size());
        return mandarinCanonicalJoin(text, text.size() - take, take);
    };
    const std::string whole = tail(text.size());
    if (mustErhua().contains(whole)) return true;
    if (notErhua().contains(whole) || notErhua().contains(tail(2)) || notErhua().contains(tail(3))) return false;
    return true;
}

void MandarinErhua::merge(std::vector<Syllable>& syllables) {
    // A marked er joins the syllable written before it unless that one is
    // empty or an er itself. A syllable that takes an er is not an er, so no
    // two joins touch: one pass, each er decided on its own.
    std::size_t kept = 0;
    bool previousTakesEr = false;
    for (std::size_t k = 0; k < syllables.size(); ++k) {
        const bool takesEr = !syllables[k].base.empty() && syllables[k].base != "er";
        if (previousTakesEr && syllables[k].base == "er" && syllables[k].isErhuaSuffix) {
            syllables[kept - 1].erhua = true;
            previousTakesEr = false;
            continue;
        }
        previousTakesEr = takesEr;
        if (kept != k) syllables[kept] = std::move(syllables[k]);
        ++kept;
    }
    syllables.resize(kept);
}

void MandarinToneSandhi::apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
    if (syllables.empty()) return;
    // Context is judged on the characters, which the pass does not change.
    std::vector<MandarinPinyinNormalizer::Syllable> simplified;
    const auto simplifiedSyllables = [&]() -> const std::vector<MandarinPinyinNormalizer::Syllable>& {
        if (simplified.empty()) {
            simplified = syllables;
            for (auto& syllable : simplified) syllable.character = simplifiedForRules(syllable.character);
        }
        return simplified;
    };
    // A syllable alone between Latin words or marks (sales杠cn) is settled too.
    settleLonePolyphones(syllables, simplifiedSyllables());
    if (syllables.size() < 2) return;
    for (std::size_t k = 1; k < syllables.size(); ++k) {
        auto& before = syllables[k - 1];
        const std::int64_t tone = syllables[k].tone;
        if (isSyllableWithTone(before, "bu", 4) && mayBe(before, "不") && tone == 4) {
            before.tone = 2;
        } else if (isSyllableWithTone(before, "yi", 1) && mayBe(before, "一")) {
            if (!before.character.empty()) {
                if (const auto fixed = yiToneFromContext(simplifiedSyllables(), k - 1)) {
                    before.tone = *fixed;
                    continue;
                }
            }
            if (tone >= 1 && tone <= 3) before.tone = 4;
            else if (tone == 4) before.tone = 2;
        }
    }
    lowerThirdToneRuns(syllables, 0, syllables.size());
}

void MandarinToneSandhiPOS::apply(std::vector<Syllable>& syllables, const std::vector<WordRange>& words,
                                  const std::vector<std::string>& tags) {
    if (syllables.size() <= 1) return;
    const auto reject = [](const std::string& why) {
        throw KokoroAneError(KokoroAneError::InputProcessingFailed{"MandarinToneSandhiPOS: " + why});
    };
    if (tags.size() != words.size())
        reject(std::to_string(words.size()) + " word ranges but " + std::to_string(tags.size()) + " tags");
    if (words.empty()) reject("no word ranges for " + std::to_string(syllables.size()) + " syllables");
    const auto count = static_cast<std::int64_t>(syllables.size());
    for (const auto& [lower, upper] : words) {
        if (lower < 0 || lower > upper || upper > count)
            reject("word range " + std::to_string(lower) + "..<" + std::to_string(upper) + " is outside 0..<" +
                   std::to_string(count));
    }
    applyBuYiSandhi(syllables, words, tags);
    applyThirdToneSandhi(syllables, words);
}

void MandarinToneSandhiPOS::applyBuYiSandhi(std::vector<Syllable>& syllables, const std::vector<WordRange>& words,
                                            const std::vector<std::string>& tags) {
    const auto count = static_cast<std::int64_t>(syllables.size());
    std::vector<std::optional<std::size_t>> wordOf(syllables.size());
    for (std::size_t w = 0; w < words.size(); ++w) {
        const auto from = std::max<std::int64_t>(words[w].first, 0);
        const auto to = std::min<std::int64_t>(words[w].second, count);
        for (std::int64_t k = from; k < to; ++k) {
            if (!wordOf[static_cast<std::size_t>(k)]) wordOf[static_cast<std::size_t>(k)] = w;
        }
    }
    for (std::size_t j = 0; j + 1 < syllables.size(); ++j) {
        Syllable& current = syllables[j];
        const Syllable& next = syllables[j + 1];
        if (isSyllableWithTone(current, "bu", 4) && next.tone == 4) {
            const bool questionForm = j > 0 && syllables[j - 1].base == next.base;
            if (!questionForm) current.tone = 2;
        } else if (isSyllableWithTone(current, "yi", 1)) {
            if (const auto w = wordOf[j]) {
                const bool lone = words[*w].second - words[*w].first == 1;
                if (lone && *w < tags.size() && tags[*w] == "m") continue;
            }
            if (next.tone >= 1 && next.tone <= 3) current.tone = 4;
            else if (next.tone == 4) current.tone = 2;
        }
    }
}

void MandarinToneSandhiPOS::applyThirdToneSandhi(std::vector<Syllable>& syllables,
                                                 const std::vector<WordRange>& words) {
    const auto count = static_cast<std::int64_t>(syllables.size());
    const auto clamp = [count](std::int64_t v) { return static_cast<std::size_t>(std::clamp<std::int64_t>(v, 0, count)); };
    for (const auto& [lower, upper] : words) {
        if (lower < upper) lowerThirdToneRuns(syllables, clamp(lower), clamp(upper));
    }
    for (std::size_t w = 0; w + 1 < words.size(); ++w) {
        const std::size_t aFrom = clamp(words[w].first), aTo = clamp(words[w].second);
        const std::size_t bFrom = clamp(words[w + 1].first), bTo = clamp(words[w + 1].second);
        if (aFrom >= aTo || bFrom >= bTo) continue;
        if (syllables[aTo - 1].tone == 3 && syllables[bFrom].tone == 3) syllables[aTo - 1].tone = 2;
    }
}

}  // namespace nimbrel
