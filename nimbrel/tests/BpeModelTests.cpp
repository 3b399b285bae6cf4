/*
 * Checks the BPE model in two ways: against a slow, plain version of the merge loops on random
 * input, and against hand-worked ids and rule strings. For the random part, one list of merges
 * feeds both the model and a rank map, and the two results must agree symbol by symbol. The map
 * has to settle repeated pairs by the same policy the model is given, or the comparison means
 * nothing. The remaining tests cover how merged symbols become ids, how bytes become characters
 * and how merge rules are parsed.
 */
#include "nimbrel/Shared/Bpe/BpeModel.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace BpeModelTests {

using nimbrel::BpeModel;
using Order = BpeModel::MergeOrder;
using Ranks = std::map<std::pair<std::string, std::string>, std::int64_t>;

// The merge loops as the tokenizers first wrote them, on strings.
std::vector<std::string> referenceMerge(std::vector<std::string> symbols, const Ranks& ranks, Order order) {
    // The two orders can end differently. Take a b a b with (a,b) at rank 5 and (ab,a) at rank 1:
    // one pair at a time gives ab a b, then aba b, while a full round gives ab ab and stops there.
    while (symbols.size() >= 2) {
        std::optional<std::int64_t> best;
        std::size_t at = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto found = ranks.find({symbols[i], symbols[i + 1]});
            // The strict comparison keeps the leftmost pair when ranks are equal, whether it is
            // the same pair again or another one of that rank.
            if (found != ranks.end() && (!best || found->second < *best)) {
                best = found->second;
                at = i;
            }
        }
        if (!best) break;
        if (order == Order::pairAtATime) {
            symbols[at] += symbols[at + 1];
            symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(at) + 1);
            continue;
        }
        const std::string left = symbols[at], right = symbols[at + 1];
        std::vector<std::string> next;
        for (std::size_t i = 0; i < symbols.size();) {
            // Matches are taken from left to right without overlap, so a a a with the pair (a,a)
            // becomes aa a.
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                next.push_back(left + right);
                i += 2;
            } else {
                next.push_back(symbols[i++]);
            }
        }
        symbols.swap(next);
    }
    return symbols;
}

// Makes each byte its own unit: the result has size() + 1 entries, unit i runs from entry i to
// entry i + 1, and an empty word gives just {0}.
std::vector<std::size_t> byteBounds(const std::string& word) {
    std::vector<std::size_t> bounds;
    for (std::size_t i = 0; i <= word.size(); ++i) bounds.push_back(i);
    return bounds;
}

// Random tables over a three-letter alphabet (ranks out of creation order,
// pairs listed twice, equal ranks on different pairs) and random words on
// both sides of the length where merging moves from scanning to the heap.
TEST(BpeModel, MergesAsTheStringLoopsDo) {
    // The fixed seed makes the tables and words the same on each run, so a failure can be repeated
    // from the table number and word it prints.
    std::mt19937 random(20240611);
    for (const Order order : {Order::pairAtATime, Order::roundByRound}) {
        for (const auto repeated : {BpeModel::RepeatedPair::keepFirst, BpeModel::RepeatedPair::keepLast}) {
            for (int table = 0; table < 40; ++table) {
                // Symbols: the letters, then what merges of them make.
                std::vector<std::string> known{"a", "b", "c"};
                std::vector<BpeModel::Merge> merges;
                Ranks ranks;
                const int count = 3 + static_cast<int>(random() % 25);
                for (int m = 0; m < count; ++m) {
                    const std::string left = known[random() % known.size()];
                    const std::string right = known[random() % known.size()];
                    // Even tables draw ranks from 0 to 99 and odd ones from 0 to 7. With 3 to 27
                    // merges, the narrow range makes ties between different pairs likely.
                    const auto rank = static_cast<std::int64_t>(random() % (table % 2 == 0 ? 100 : 8));
                    merges.push_back({left, right, rank});
                    // Must be looked up before the map is written. The merge list keeps both
                    // entries of a repeated pair, while the map holds the one rank that the policy
                    // lets stand.
                    const bool seen = ranks.contains({left, right});
                    if (!seen || repeated == BpeModel::RepeatedPair::keepLast) ranks[{left, right}] = rank;
                    // Feeding results back lets later merges build on earlier ones; the cap of 12
                    // symbols keeps the chance of a usable chain high.
                    if (known.size() < 12) known.push_back(left + right);
                }
                const BpeModel model({order, repeated, {}, {}}, merges);
                for (int w = 0; w < 30; ++w) {
                    const std::size_t length = 1 + random() % (w % 3 == 0 ? 200 : 40);
                    std::string word;
                    // Odd words use just a and b, which gives more repeated and overlapping pairs
                    // than three letters do.
                    for (std::size_t i = 0; i < length; ++i) word += static_cast<char>('a' + random() % (w % 2 ? 2 : 3));
                    std::vector<std::string> units;
                    for (const char c : word) units.emplace_back(1, c);
                    ASSERT_EQ(model.mergedSymbols(word, byteBounds(word)), referenceMerge(units, ranks, order))
                        << "word " << word << ", table " << table << ", order " << static_cast<int>(order);
                }
            }
        }
    }
}

TEST(BpeModel, IdsOfMergedSymbolsAndOfUnitsNoMergeNames) {
    const std::map<std::string, std::int64_t> vocab{{"a", 1}, {"ab", 2}, {"x", 9}, {"\xC4\xA0", 5}, {"\xC4\xA0w", 6}};
    BpeModel::Options options;
    // Captures the vocabulary by reference, so the map has to outlive the model that calls this.
    options.idOf = [&](std::string_view symbol) -> std::optional<std::int64_t> {
        const auto found = vocab.find(std::string(symbol));
        if (found == vocab.end()) return std::nullopt;
        return found->second;
    };
    const BpeModel model(options, {{"a", "b", 0}, {"ab", "c", 1}, {"\xC4\xA0", "w", 2}});
    const auto unitIds = [&](const std::string& word) {
        std::vector<std::int64_t> ids;
        const auto bounds = byteBounds(word);
        model.encodeUnits(word, bounds, ids);
        return ids;
    };
    // "abc" has no id and is dropped; "x" is named by no merge but has an id; "y" has neither.
    EXPECT_EQ(unitIds("ab"), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(unitIds("abcxya"), (std::vector<std::int64_t>{9, 1}));
    EXPECT_EQ(unitIds(""), (std::vector<std::int64_t>{}));
    // Bytes go through the byte-level characters: the space byte is U+0120.
    std::vector<std::int64_t> ids;
    // The space and w join under the third merge to id 6, and a and b under the first to id 2.
    model.encodeBytes(" wab", ids);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{6, 2}));
}

TEST(BpeModel, ByteLevelCharactersAndRuleStrings) {
    const auto& chars = nimbrel::byteLevelChars();
    EXPECT_EQ(chars['!'], "!");
    EXPECT_EQ(chars[0], "\xC4\x80");             // U+0100
    EXPECT_EQ(chars[' '], "\xC4\xA0");           // U+0120
    // Bytes 0 to 32, 127 to 160 and 173 are the ones moved: 33 + 34 + 1 = 68. They take code
    // points from 256 upwards in byte order, so the last gets 256 + 67 = 323, or U+0143.
    EXPECT_EQ(chars[173], "\xC5\x83");           // U+0143, the last of the 68
    EXPECT_EQ(chars[0xE9], "\xC3\xA9");          // U+00E9 keeps its code point

    const struct {
        std::string rule;
        std::optional<std::pair<std::string, std::string>> pair;
    } rules[] = {
        {"a b", std::pair<std::string, std::string>{"a", "b"}},
        {"ab c", std::pair<std::string, std::string>{"ab", "c"}},
        {"a b c", std::nullopt},
        {"ab", std::nullopt},
        {" a", std::nullopt},
        {"a ", std::nullopt},
        {"", std::nullopt},
    };
    // A rule is accepted when one space parts two nonempty sides; a second space or an empty side
    // gives no merge.
    for (const auto& r : rules) {
        const auto merge = BpeModel::mergeOfRule(r.rule, 7);
        // Stops the test on a mismatch, so the pair is known to be present when it is dereferenced
        // below.
        ASSERT_EQ(merge.has_value(), r.pair.has_value()) << r.rule;
        if (merge) {
            EXPECT_EQ(std::pair(merge->left, merge->right), *r.pair);
            EXPECT_EQ(merge->rank, 7);
        }
    }
    using nlohmann::json;
    // Both spellings of a merge, one string or an array of exactly two strings, come out as the
    // same rule string; other shapes and element types give nothing.
    EXPECT_EQ(BpeModel::ruleOfElement(json("a b")), "a b");
    EXPECT_EQ(BpeModel::ruleOfElement(json::array({"a", "b"})), "a b");
    EXPECT_EQ(BpeModel::ruleOfElement(json::array({"a", "b", "c"})), std::nullopt);
    EXPECT_EQ(BpeModel::ruleOfElement(json::array({"a", 1})), std::nullopt);
    EXPECT_EQ(BpeModel::ruleOfElement(json(3)), std::nullopt);
}

}  // namespace BpeModelTests
