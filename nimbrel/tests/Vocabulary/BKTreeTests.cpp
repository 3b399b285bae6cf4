/*
 * Checks a BK-tree that finds vocabulary terms within a given edit distance of a query, ignoring
 * case. Small trees pin down exact results, distance limits and the order of nodes, while a large
 * random one is compared with linearScan, which measures every term in turn. Both sides pass
 * through sorted before comparison, because the order of siblings is not fixed. The remaining
 * checks cover copies that outlive their original and very deep chains of equal keys.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/EditDistance.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace BKTreeTests {

using nimbrel::BKTree;
using nimbrel::CustomVocabularyTerm;

// The lowercased form is filled in here with the same function that linearScan applies to the
// query, so both sides of a comparison are folded alike.
CustomVocabularyTerm term(const std::string& text, std::optional<float> weight = std::nullopt) {
    CustomVocabularyTerm made;
    made.text = text;
    made.weight = weight;
    made.textLowercased = nimbrel::vocabularytext::lowercased(text);
    return made;
}

// Results in a fixed order, for comparing searches whose sibling order is free.
std::vector<std::tuple<std::string, std::int64_t, std::string, std::optional<float>>> sorted(
    const std::vector<BKTree::SearchResult>& results) {
    // Text and weight are part of the tuple so that terms sharing a key stay distinct. Duplicates
    // are kept, so a term returned twice or lost makes the lists differ.
    std::vector<std::tuple<std::string, std::int64_t, std::string, std::optional<float>>> out;
    for (const auto& result : results) out.emplace_back(result.normalizedText, result.distance, result.term.text, result.term.weight);
    std::sort(out.begin(), out.end());
    return out;
}

// The distance itself is checked against its definition in RescorerTextTests.
std::vector<BKTree::SearchResult> linearScan(const std::vector<CustomVocabularyTerm>& terms, const std::string& query,
                                             std::int64_t maxDistance) {
    std::vector<BKTree::SearchResult> results;
    const auto lowered = nimbrel::vocabularytext::lowercased(query);
    for (const auto& t : terms) {
        const auto d = static_cast<std::int64_t>(nimbrel::editdistance::measure(lowered, t.textLowercased, false).distance);
        // The limit is inclusive, and a negative one matches nothing. Terms with equal keys each
        // give their own result.
        if (d <= maxDistance) results.push_back({t, t.textLowercased, d});
    }
    return results;
}

TEST(BKTree, EmptyTree) {
    const BKTree tree({});
    EXPECT_TRUE(tree.isEmpty());
    EXPECT_EQ(tree.count(), 0);
    EXPECT_TRUE(tree.search("anything", 100).empty());
    EXPECT_TRUE(tree.search("", 0).empty());
}

TEST(BKTree, FindsKeysWithinTheDistanceWhateverTheQueryCase) {
    // Entries 0 and 2 share a lowercased key but differ in text and weight; entries 1 and 4 differ
    // by one accented letter.
    const std::vector<CustomVocabularyTerm> terms{term("Kubernetes"), term("Z\xC3\xBCrich"), term("kubernetes", 2.0f),
                                                  term("Docker"), term("Zurich"), term("\xE6\x9D\xB1\xE4\xBA\xAC")};
    const BKTree tree(terms);
    EXPECT_FALSE(tree.isEmpty());
    EXPECT_EQ(tree.count(), 6);

    // Both spellings share a key and are both kept.
    const auto exact = tree.search("KUBERNETES", 0);
    ASSERT_EQ(exact.size(), 2u);
    EXPECT_EQ(sorted(exact), sorted({{terms[0], "kubernetes", 0}, {terms[2], "kubernetes", 0}}));

    EXPECT_EQ(sorted(tree.search("Z\xC3\x9CRICH", 0)), sorted({{terms[1], "z\xC3\xBCrich", 0}}));
    // Distance counts characters, not bytes: the accented letter takes two bytes, yet replacing it
    // with a plain u costs 1. Likewise, the query below lacks one three-byte character and is at
    // distance 1.
    EXPECT_EQ(sorted(tree.search("Z\xC3\x9CRICH", 1)), sorted({{terms[1], "z\xC3\xBCrich", 0}, {terms[4], "zurich", 1}}));
    EXPECT_EQ(sorted(tree.search("\xE6\x9D\xB1", 1)), sorted({{terms[5], "\xE6\x9D\xB1\xE4\xBA\xAC", 1}}));

    // dockers is at distance 1 of docker: never returned at 0, returned at 1.
    EXPECT_TRUE(tree.search("dockers", 0).empty());
    EXPECT_EQ(sorted(tree.search("dockers", 1)), sorted({{terms[3], "docker", 1}}));

    // A negative limit excludes even an exact match.
    EXPECT_TRUE(tree.search("docker", -1).empty());
    // The largest limit must return every term. Adding any positive distance to it would overflow,
    // so the search cannot rely on such a sum.
    EXPECT_EQ(tree.search("x", std::numeric_limits<std::int64_t>::max()).size(), terms.size());
}

TEST(BKTree, NodesComeBeforeTheirDescendants) {
    // The first term is the root; a key repeated later hangs below it.
    const BKTree tree({term("acme"), term("acne"), term("acme", 1.0f), term("acme", 2.0f)});
    const auto results = tree.search("acme", 1);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].term, term("acme"));
    // Only the equal keys are collected, since acne is also within distance 1 and its place among
    // the results is free. The chain must come out in insertion order.
    std::vector<std::optional<float>> chain;
    for (const auto& result : results)
        if (result.normalizedText == "acme") chain.push_back(result.term.weight);
    EXPECT_EQ(chain, (std::vector<std::optional<float>>{std::nullopt, 1.0f, 2.0f}));
}

TEST(BKTree, LargeVocabularyWithManyDuplicatesMatchesALinearScan) {
    // The fixed seed makes a failing run repeatable with the same standard library.
    std::mt19937 random(1234);
    const std::string letters = "abcdefgh";
    const auto randomWord = [&](int minLength, int maxLength) {
        std::uniform_int_distribution<int> length(minLength, maxLength);
        std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
        std::string word;
        for (int i = length(random); i > 0; --i) word += letters[pick(random)];
        return word;
    };
    std::vector<CustomVocabularyTerm> terms;
    for (int i = 0; i < 10000; ++i) {
        // The weights differ for each of these terms, so a lost or repeated one shows up although
        // the keys are equal.
        if (i % 3 == 0)
            terms.push_back(term("Acme", static_cast<float>(i)));  // a third of them share one key
        else if (i % 3 == 1)
            terms.push_back(term(randomWord(2, 9)));
        else
            terms.push_back(term(i % 2 ? "caf\xC3\xA9" : randomWord(3, 6)));
    }
    const BKTree tree(terms);
    EXPECT_EQ(tree.count(), 10000);
    for (int i = 0; i < 150; ++i) {
        // The limit follows from the same index, so ACMe is searched only at 0 and CAFE only at 1,
        // which is just enough to reach the accented form. Random queries get all limits from 0 to
        // 4.
        const auto query = i % 10 == 0 ? std::string("ACMe") : i % 10 == 1 ? std::string("CAFE") : randomWord(1, 9);
        const std::int64_t maxDistance = i % 5;
        ASSERT_EQ(sorted(tree.search(query, maxDistance)), sorted(linearScan(terms, query, maxDistance)))
            << query << " within " << maxDistance;
    }

    // A copy shares the nodes and outlives the original.
    std::optional<BKTree> original(std::in_place, terms);
    const BKTree copy = *original;
    original.reset();
    // Indices 0, 3, ..., 9999 give 9999 / 3 + 1 = 3334 terms. No random word can add to them, as
    // the letters stop at h and acme needs an m.
    EXPECT_EQ(copy.search("acme", 0).size(), 3334u);
}

TEST(BKTree, LongChainsOfIdenticalKeysBuildAndFreeWithoutRecursion) {
    // Equal keys hang below one another, so these terms form a chain 200000 nodes deep, where one
    // call per level could exhaust the stack.
    const std::vector<CustomVocabularyTerm> terms(200000, term("same"));
    {
        // The inner block destroys the tree within the test, so freeing the chain is exercised as
        // well as building and searching it.
        const BKTree tree(terms);
        EXPECT_EQ(tree.search("SAME", 0).size(), terms.size());
        EXPECT_TRUE(tree.search("other", 2).empty());
    }
}

}  // namespace BKTreeTests
