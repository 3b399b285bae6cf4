#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.hpp"

#include <algorithm>
#include <optional>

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

// Whether 一 at `k` numbers rather than counts what follows it: the first
// month, day, floor, grade or prize (一月, 一号, 三月一日, 一楼, 一年级, 一等奖).
bool yiNumbers(const std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::size_t k) {
    const auto at = [&](std::size_t j) -> const std::string& {
        static const std::string none;
        return j < syllables.size() ? syllables[j].character : none;
    };
    const std::string& next = at(k + 1);
    if (next == "月" || next == "号" || next == "楼") return true;
    if (next == "日") return k > 0 && at(k - 1) == "月";
    return (next == "年" && at(k + 2) == "级") || (next == "等" && at(k + 2) == "奖");
}

// 一 at `k` (tone 1, character 一) in counting, a digit string or an ordinal
// keeps tone 1; between a reduplicated verb (看一看) it is neutral. Returns
// the tone fixed by context, or nothing when the ordinary sandhi applies.
std::optional<std::int64_t> yiToneFromContext(const std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                                              std::size_t k) {
    const std::string* before = k > 0 ? &syllables[k - 1].character : nullptr;
    const std::string* after = k + 1 < syllables.size() ? &syllables[k + 1].character : nullptr;
    if (before && after && !before->empty() && *before == *after && *before != "一") return 5;
    if (before && (*before == "第" || isDigitCharacter(*before))) return 1;
    if (after && isDigitCharacter(*after)) return 1;
    if (yiNumbers(syllables, k)) return 1;
    return std::nullopt;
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
    if (syllables.size() < 2) return;
    // Context is judged on the characters, which the pass does not change.
    for (std::size_t k = 1; k < syllables.size(); ++k) {
        auto& before = syllables[k - 1];
        const std::int64_t tone = syllables[k].tone;
        if (isSyllableWithTone(before, "bu", 4) && mayBe(before, "不") && tone == 4) {
            before.tone = 2;
        } else if (isSyllableWithTone(before, "yi", 1) && mayBe(before, "一")) {
            if (!before.character.empty()) {
                if (const auto fixed = yiToneFromContext(syllables, k - 1)) {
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
