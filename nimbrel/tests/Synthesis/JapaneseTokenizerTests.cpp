#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"
#include "nimbrel/tests/support/JapaneseDictionaryFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace japaneseTokenizerTests {

using namespace nimbrel;
using namespace nimbrel::testing::japanese;
using Word = JapaneseTokenizer::Word;
using Surfaces = std::vector<std::string>;

JapaneseTokenizer tokenizerFor(const TinyDictionary& tiny, const orvanta::testing::TempDir& dir) {
    tiny.write(dir.path());
    return JapaneseTokenizer{std::make_shared<const JapaneseMecabDictionary>(dir.path())};
}

Surfaces surfaces(const std::vector<Word>& words) {
    Surfaces out;
    for (const auto& w : words) out.push_back(w.surface);
    return out;
}

TinyDictionary withWords() {
    TinyDictionary tiny;
    tiny.words = {{"東京", 0, 0, 100, "名詞,トーキョー,トウキョウ"}, {"へ", 0, 0, 100, "助詞,エ,ヘ"},
                  {"行く", 0, 0, 100, "動詞,イク,イク"}};
    return tiny;
}

TEST(JapaneseTokenizer, WhiteSpaceIsSteppedOverAndNeverAWord) {
    const orvanta::testing::TempDir dir;
    const auto tokenizer = tokenizerFor(withWords(), dir);
    for (const std::string blank : {"", " ", "\t\n", "\u3000\u3000", " \r\n\u3000"})
        EXPECT_TRUE(tokenizer.tokenize(blank).empty()) << blank;
    const auto words = tokenizer.tokenize(" \u3000東京\tへ行く \n");
    EXPECT_EQ(surfaces(words), (Surfaces{"東京", "へ", "行く"}));
    EXPECT_EQ(words[0], (Word{"東京", "トーキョー", "トウキョウ", 2, false}));
}

TEST(JapaneseTokenizer, UnknownWordsFollowTheirCategoryRules) {
    struct Case {
        bool group;
        std::uint32_t length;
        Surfaces expected;
    };
    // Every unknown word costs the same, so the fewest words win.
    for (const Case& c : {Case{true, 0, {"アイウエ"}}, Case{false, 2, {"アイ", "ウエ"}},
                          Case{false, 0, {"ア", "イ", "ウ", "エ"}}, Case{true, 3, {"アイウエ"}}}) {
        const orvanta::testing::TempDir dir;
        TinyDictionary tiny = withWords();
        tiny.ranges.push_back({0x30A1, 0x30FF, 7, false, c.group, c.length});
        const auto words = tokenizerFor(tiny, dir).tokenize("アイウエ");
        EXPECT_EQ(surfaces(words), c.expected) << c.group << " " << c.length;
        for (const auto& w : words) {
            EXPECT_TRUE(w.isUnknown);
            EXPECT_EQ(w.charType, 7);
            EXPECT_EQ(w.pron, "");
            EXPECT_EQ(w.kana, "");
        }
    }

    // A group stops at the first character of another class.
    const orvanta::testing::TempDir dir;
    const auto tokenizer = tokenizerFor(withWords(), dir);
    EXPECT_EQ(surfaces(tokenizer.tokenize("OK東京Linux")), (Surfaces{"OK", "東京", "Linux"}));
}

TEST(JapaneseTokenizer, InvokeAddsUnknownWordsBesideDictionaryWords) {
    // "アイ" is listed but dear; with invoke the cheap unknown run wins, without it the word is all there is.
    for (const bool invoke : {true, false}) {
        const orvanta::testing::TempDir dir;
        TinyDictionary tiny;
        tiny.words = {{"アイ", 0, 0, 30000, "名詞,アイ,アイ"}};
        tiny.ranges.push_back({0x30A1, 0x30FF, 7, invoke, true, 0});
        const auto words = tokenizerFor(tiny, dir).tokenize("アイ");
        ASSERT_EQ(words.size(), 1u);
        EXPECT_EQ(words[0].isUnknown, invoke);
    }
}

TEST(JapaneseTokenizer, CharactersWithoutRulesOrEntries) {
    const orvanta::testing::TempDir dir;
    TinyDictionary tiny = withWords();
    tiny.words.push_back({"漢字", 0, 0, 100, "名詞,カンジ,カンジ"});
    tiny.ranges.push_back({0, 0, 3, true, true, 0});          // U+0000: symbols, grouped
    tiny.ranges.push_back({U'☆', U'☆', 12, false, false, 0});  // a class past the name list
    std::erase_if(tiny.unknown, [](const Token& t) { return t.key == "KANJI"; });
    const auto tokenizer = tokenizerFor(tiny, dir);

    // Above U+FFFF: the class of U+0000.
    const auto emoji = tokenizer.tokenize("😀😀東京");
    EXPECT_EQ(surfaces(emoji), (Surfaces{"😀😀", "東京"}));
    EXPECT_EQ(emoji[0].charType, 3);
    // Past the names: the DEFAULT entries.
    const auto star = tokenizer.tokenize("☆");
    ASSERT_EQ(star.size(), 1u);
    EXPECT_EQ(star[0].charType, 12);
    EXPECT_TRUE(star[0].isUnknown);
    // No KANJI entries: a listed word still spans 漢字, but 字 alone has no path.
    EXPECT_EQ(surfaces(tokenizer.tokenize("漢字へ")), (Surfaces{"漢字", "へ"}));
    EXPECT_TRUE(tokenizer.tokenize("東京の字").size() == 0);
}

TEST(JapaneseTokenizer, CheapestPathWithConnectionCostsAndFirstStoredOnTies) {
    const orvanta::testing::TempDir dir;
    TinyDictionary tiny;
    tiny.words = {{"か", 1, 1, 10, "x,カ,カ"}, {"かき", 2, 2, 20, "x,カキ,カキ"}, {"き", 1, 1, 10, "x,キ,キ"},
                  {"く", 3, 3, 5, "x,ク,ク"}};
    // か+き+く and かき+く cost the same: the path through the node stored first (かき) wins.
    EXPECT_EQ(surfaces(tokenizerFor(tiny, dir).tokenize("かきく")), (Surfaces{"かき", "く"}));
    // A connection cost between かき and く tips it the other way.
    tiny.costs = {{{2, 3}, 1}};
    EXPECT_EQ(surfaces(tokenizerFor(tiny, dir).tokenize("かきく")), (Surfaces{"か", "き", "く"}));
    // So does the cost of ending the text after く's right context... and of starting with か's left one.
    tiny.costs = {{{0, 1}, 50}};
    EXPECT_EQ(surfaces(tokenizerFor(tiny, dir).tokenize("かきく")), (Surfaces{"かき", "く"}));
    tiny.costs = {{{0, 2}, 50}};
    EXPECT_EQ(surfaces(tokenizerFor(tiny, dir).tokenize("かきく")), (Surfaces{"か", "き", "く"}));
}

// A damaged dictionary: a key of no bytes, cheaper than any word. It is never
// a word, so it neither shows up nor feeds the position it is read from.
TEST(JapaneseTokenizer, AKeyWithoutBytesIsNoWord) {
    const orvanta::testing::TempDir dir;
    TinyDictionary tiny = withWords();
    for (int k = 0; k < 3; ++k) tiny.words.push_back({"", 0, 0, -500, "x,*,*"});
    const auto words = tokenizerFor(tiny, dir).tokenize("東京へ行く");
    EXPECT_EQ(surfaces(words), (Surfaces{"東京", "へ", "行く"}));
}

// The most entries a key can hold, for a dictionary word and for the unknown
// words of a category with every candidate length: the lattice keeps one word
// per position and context, so a long text is read in one pass instead of
// entries times entries at every character.
TEST(JapaneseTokenizer, KeysWithManyEntriesOnALongText) {
    const orvanta::testing::TempDir dir;
    TinyDictionary tiny;
    for (int k = 0; k < 255; ++k) tiny.words.push_back({"ア", 0, static_cast<std::uint16_t>(k % 4), 100, "x,ア,ア"});
    std::erase_if(tiny.unknown, [](const Token& t) { return t.key == "KATAKANA"; });
    for (int k = 0; k < 255; ++k)
        tiny.unknown.push_back({"KATAKANA", 1, static_cast<std::uint16_t>(k % 4), static_cast<std::int16_t>(4000 + k % 7),
                                "unknown,*,*"});
    tiny.ranges.push_back({0x30A1, 0x30FF, 7, true, true, 15});
    std::string text;
    for (int k = 0; k < 1500; ++k) text += "ア";
    const auto words = tokenizerFor(tiny, dir).tokenize(text);
    // One unknown word over the whole run is cheaper than 1500 dictionary words.
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].surface, text);
    EXPECT_TRUE(words[0].isUnknown);
}

// Many words of different right contexts ending at one place, more than a
// position holds at first or looks through one by one: the cheapest of them
// wins wherever it came, and a later entry of a context already there takes
// its place only when cheaper. Going on from context 1 is dear, so a word
// kept under another context than its own loses.
TEST(JapaneseTokenizer, CheapestOfManyWordsEndingAtOnePlace) {
    constexpr int contexts = 30;
    for (int chosen = 0; chosen < 2 * contexts; ++chosen) {
        if (chosen % contexts == 0) continue;
        const orvanta::testing::TempDir dir;
        TinyDictionary tiny;
        tiny.contexts = contexts + 1;
        tiny.costs = {{{1, 0}, 2000}};
        for (int k = 0; k < 2 * contexts; ++k) {
            const std::string n = std::to_string(k);
            tiny.words.push_back({"あ", 0, static_cast<std::uint16_t>(k % contexts + 1),
                                  static_cast<std::int16_t>(k == chosen ? 100 : 1000), "x,P" + n + ",K" + n});
        }
        tiny.words.push_back({"い", 0, 0, 100, "x,イ,イ"});
        const auto words = tokenizerFor(tiny, dir).tokenize("あい");
        ASSERT_EQ(surfaces(words), (Surfaces{"あ", "い"})) << chosen;
        EXPECT_EQ(words[0].pron, "P" + std::to_string(chosen));
    }
}

// The cheapest path of the whole lattice, every word against every word
// ending before it, over texts of one category; empty when two paths tie,
// where which one wins is a rule of its own.
struct PlainWord {
    std::size_t start, end;
    int left, right, cost;
    std::string pron;
    bool isUnknown;
};

std::vector<PlainWord> plainCheapestPath(const TinyDictionary& tiny, const CharRange& range, const std::string& text) {
    constexpr std::size_t kana = 3;  // bytes of each character of these texts
    const std::size_t n = text.size() / kana;
    std::vector<PlainWord> words;
    for (std::size_t i = 0; i < n; ++i) {
        bool known = false;
        for (const Token& t : tiny.words)
            if (!t.key.empty() && text.compare(i * kana, t.key.size(), t.key) == 0) {
                const auto comma = t.feature.find(',');
                words.push_back({i * kana, i * kana + t.key.size(), t.left, t.right, t.cost,
                                 t.feature.substr(comma + 1, t.feature.find(',', comma + 1) - comma - 1), false});
                known = true;
            }
        if (known && !range.invoke) continue;
        std::set<std::size_t> lengths;
        if (range.group) lengths.insert(n - i);
        for (std::size_t j = 1; j <= range.length && i + j <= n; ++j) lengths.insert(j);
        if (lengths.empty()) lengths.insert(1);
        for (const std::size_t length : lengths)
            for (const Token& t : tiny.unknown)
                if (t.key == "HIRAGANA")
                    words.push_back({i * kana, (i + length) * kana, t.left, t.right, t.cost, "", true});
    }
    const auto connection = [&](int right, int left) {
        const auto it = tiny.costs.find({right, left});
        return it == tiny.costs.end() ? 0 : it->second;
    };
    // Words by end; the beginning of the text is word -1, of context 0.
    constexpr std::int64_t none = std::numeric_limits<std::int64_t>::max();
    std::vector<std::int64_t> best(words.size(), none), ways(words.size(), 0), previous(words.size(), -1);
    std::vector<std::size_t> order(words.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return words[a].end < words[b].end; });
    const auto cheapestInto = [&](std::size_t at, int left, std::int64_t& cost, std::int64_t& count,
                                  std::int64_t& from) {
        cost = none;
        count = 0;
        if (at == 0) {
            cost = connection(0, left);
            count = 1;
            return;
        }
        for (std::size_t m = 0; m < words.size(); ++m) {
            if (words[m].end != at || best[m] == none) continue;
            const std::int64_t total = best[m] + connection(words[m].right, left);
            if (total < cost) {
                cost = total;
                count = ways[m];
                from = static_cast<std::int64_t>(m);
            } else if (total == cost) {
                count += ways[m];
            }
        }
    };
    for (const std::size_t k : order) {
        std::int64_t cost = none, count = 0, from = -1;
        cheapestInto(words[k].start, words[k].left, cost, count, from);
        if (cost == none) continue;
        best[k] = cost + words[k].cost;
        ways[k] = std::min<std::int64_t>(count, 2);
        previous[k] = from;
    }
    std::int64_t cost = none, count = 0, last = -1;
    cheapestInto(text.size(), 0, cost, count, last);
    if (cost == none || count != 1) return {};
    std::vector<PlainWord> path;
    for (std::int64_t at = last; at >= 0; at = previous[static_cast<std::size_t>(at)])
        path.insert(path.begin(), words[static_cast<std::size_t>(at)]);
    return path;
}

// Most words ending at a place are dearer than the cheapest there by more
// than their contexts can ever make up and are passed over; a word that one
// next word's connection costs do favour must stay. Random dictionaries,
// matrices and category rules against the plain lattice.
TEST(JapaneseTokenizer, PassingOverBeatenWordsKeepsTheCheapestPath) {
    std::mt19937 random(20261219);
    const auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const std::vector<std::string> letters{"あ", "い", "う", "え"};
    std::size_t compared = 0;
    for (int round = 0; round < 24; ++round) {
        TinyDictionary tiny;
        tiny.contexts = static_cast<std::uint16_t>(uniform(3, 9));
        const auto context = [&] { return static_cast<std::uint16_t>(uniform(1, tiny.contexts - 1)); };
        for (int l = 0; l < tiny.contexts; ++l)
            for (int r = 0; r < tiny.contexts; ++r)
                if (uniform(0, 3) > 0) tiny.costs[{r, l}] = static_cast<std::int16_t>(uniform(-800, 2500));
        for (int k = 0; k < 30; ++k) {
            std::string key;
            for (int c = uniform(1, 3); c > 0; --c) key += letters[static_cast<std::size_t>(uniform(0, 3))];
            tiny.words.push_back({key, context(), context(), static_cast<std::int16_t>(uniform(0, 4000)),
                                  "x,P" + std::to_string(k) + ",K"});
        }
        std::erase_if(tiny.unknown, [](const Token& t) { return t.key == "HIRAGANA"; });
        for (int k = uniform(1, 6); k > 0; --k)
            tiny.unknown.push_back({"HIRAGANA", context(), context(), static_cast<std::int16_t>(uniform(500, 7000)),
                                    "unknown,*,*"});
        const CharRange range{0x3041, 0x309F, 6, uniform(0, 1) == 1, uniform(0, 1) == 1,
                              static_cast<std::uint32_t>(uniform(0, 3))};
        tiny.ranges = {range};
        const orvanta::testing::TempDir dir;
        const auto tokenizer = tokenizerFor(tiny, dir);
        for (int sentence = 0; sentence < 40; ++sentence) {
            std::string text;
            for (int c = uniform(1, 14); c > 0; --c) text += letters[static_cast<std::size_t>(uniform(0, 3))];
            const auto expected = plainCheapestPath(tiny, range, text);
            if (expected.empty()) continue;
            ++compared;
            const auto words = tokenizer.tokenize(text);
            ASSERT_EQ(words.size(), expected.size()) << round << " " << text;
            for (std::size_t k = 0; k < words.size(); ++k) {
                EXPECT_EQ(words[k].surface, text.substr(expected[k].start, expected[k].end - expected[k].start))
                    << round << " " << text << " " << k;
                EXPECT_EQ(words[k].pron, expected[k].pron) << round << " " << text << " " << k;
                EXPECT_EQ(words[k].isUnknown, expected[k].isUnknown) << round << " " << text << " " << k;
            }
        }
    }
    // Ties are rare with costs this spread: most texts are compared.
    EXPECT_GT(compared, 600u);
}

// A thread reuses its working buffers from call to call: what one text or
// dictionary leaves there never shows in the next, smaller or larger, with
// other contexts, or on another thread.
TEST(JapaneseTokenizer, CallsInTurnAnswerAsCallsAlone) {
    const orvanta::testing::TempDir small, large;
    TinyDictionary one = withWords();
    one.costs = {{{0, 1}, 50}};
    TinyDictionary two;
    two.contexts = 40;
    two.words = {{"東京", 30, 31, 100, "名詞,トウキョウ,トウキョウ"}, {"東", 7, 39, 10, "名詞,ヒガシ,ヒガシ"},
                 {"京", 39, 7, 10, "名詞,キョウ,キョウ"},        {"へ", 12, 12, 100, "助詞,エ,ヘ"}};
    two.costs = {{{39, 39}, -300}, {{31, 12}, 2000}};
    const auto first = tokenizerFor(one, small);
    const auto second = tokenizerFor(two, large);
    std::string longText;
    for (int k = 0; k < 200; ++k) longText += "東京へ OK アイ ";
    const std::vector<std::pair<const JapaneseTokenizer*, std::string>> calls{
        {&first, "東京へ行く"}, {&second, longText}, {&first, "東京へ"}, {&second, "東京へ"}, {&first, longText},
        {&second, "アイ東京"},  {&first, "アイ東京"},
    };
    std::vector<std::vector<Word>> alone;
    for (const auto& [tokenizer, text] : calls) {
        std::vector<Word> words;
        std::thread([&, t = tokenizer, x = text] { words = t->tokenize(x); }).join();
        alone.push_back(std::move(words));
    }
    for (int round = 0; round < 2; ++round)
        for (std::size_t k = 0; k < calls.size(); ++k)
            EXPECT_EQ(calls[k].first->tokenize(calls[k].second), alone[k]) << k;
    EXPECT_EQ(surfaces(second.tokenize("東京へ")), (Surfaces{"東", "京", "へ"}));
}

}  // namespace japaneseTokenizerTests
