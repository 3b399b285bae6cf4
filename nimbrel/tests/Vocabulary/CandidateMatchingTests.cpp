#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.hpp"
#include "platform/ML/FakeModelBackend.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace CandidateMatchingTests {

namespace ml = orvanta::platform::ml;
using nimbrel::CustomVocabularyTerm;
using nimbrel::VocabularyRescorer;
using Match = VocabularyRescorer::CandidateMatch;

CustomVocabularyTerm term(const std::string& text, std::optional<float> minSimilarity = std::nullopt) {
    CustomVocabularyTerm made;
    made.text = text;
    made.minSimilarity = minSimilarity;
    made.textLowercased = nimbrel::vocabularytext::lowercased(text);
    return made;
}

// A rescorer over `terms`; its CTC models are never run by the lookup.
VocabularyRescorer rescorer(const std::vector<CustomVocabularyTerm>& terms) {
    static const auto melRegistration = ml::FakeModelBackend::registerModel("CandidateMatchingMel.mlmodelc", ml::FakeModel{});
    static const auto encoderRegistration = ml::FakeModelBackend::registerModel("CandidateMatchingEncoder.mlmodelc", ml::FakeModel{});
    nimbrel::CtcModels models{ml::MLModel::load("CandidateMatchingMel.mlmodelc"), ml::MLModel::load("CandidateMatchingEncoder.mlmodelc"),
                              {}, {}, nimbrel::CtcModelVariant::ctc110m};
    nimbrel::CustomVocabularyContext vocabulary;
    vocabulary.terms = terms;
    return VocabularyRescorer(nimbrel::CtcKeywordSpotter(std::move(models), 1024), vocabulary, std::nullopt,
                              VocabularyRescorer::Config{});
}

VocabularyRescorer treeRescorer(const std::vector<CustomVocabularyTerm>& terms, std::int64_t maxDistance = 3) {
    auto made = rescorer(terms);
    made.useBKTree = true;
    made.bkTree.emplace(terms);
    made.bkTreeMaxDistance = maxDistance;
    return made;
}

// (term text, similarity, span) of each candidate, in order.
struct Seen {
    std::string text;
    float similarity;
    std::int64_t span;
    bool operator==(const Seen& other) const {
        return text == other.text && span == other.span && std::abs(similarity - other.similarity) < 1e-6f;
    }
    friend std::ostream& operator<<(std::ostream& out, const Seen& seen) {
        return out << '(' << seen.text << ", " << seen.similarity << ", " << seen.span << ')';
    }
};

std::vector<Seen> seen(const std::vector<Match>& matches) {
    std::vector<Seen> out;
    for (const auto& match : matches) out.push_back({match.term.text, match.similarity, match.spanLength});
    return out;
}

float penalty(float shorter, float longer) { return std::sqrt(shorter / longer); }

TEST(CandidateMatching, SingleWordTermsAgainstTheWordAndItsConcatenations) {
    const auto lookup = rescorer({term("Blackboard")});
    EXPECT_EQ(seen(lookup.findCandidateTermsForWord("black", {"board"}, 0.5f)),
              (std::vector<Seen>{{"Blackboard", 1.0f, 2}, {"Blackboard", 0.5f, 1}}));
    EXPECT_EQ(seen(lookup.findCandidateTermsForWord("black", {"board"}, 0.51f)), (std::vector<Seen>{{"Blackboard", 1.0f, 2}}));
    EXPECT_EQ(seen(lookup.findCandidateTermsForWord("blackboard", {}, 0.9f)), (std::vector<Seen>{{"Blackboard", 1.0f, 1}}));
    // An empty first neighbour glues nothing.
    EXPECT_TRUE(lookup.findCandidateTermsForWord("black", {"", "board"}, 0.51f).empty());

    // Three words glued are scored only past five characters, counted as characters.
    const auto three = rescorer({term("abcde"), term("abcdef"), term("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9")});
    EXPECT_EQ(seen(three.findCandidateTermsForWord("ab", {"c", "de"}, 0.9f)), std::vector<Seen>{});
    EXPECT_EQ(seen(three.findCandidateTermsForWord("abc", {"de", "f"}, 0.9f)),
              (std::vector<Seen>{{"abcdef", 1.0f, 3}, {"abcde", 1.0f, 2}}));
    EXPECT_EQ(seen(three.findCandidateTermsForWord("\xC3\xA9\xC3\xA9", {"\xC3\xA9", "\xC3\xA9\xC3\xA9"}, 0.9f)), std::vector<Seen>{});

    // The concatenation is penalised by the square root of the length ratio.
    const auto penalised = rescorer({term("abc")});
    EXPECT_EQ(seen(penalised.findCandidateTermsForWord("a", {"b", "c"}, 0.0f)),
              (std::vector<Seen>{{"abc", (2.0f / 3.0f) * penalty(2, 3), 2}, {"abc", 1.0f / 3.0f, 1}}));
}

TEST(CandidateMatching, MultiWordTermsOnlyAgainstPhrases) {
    const auto lookup = rescorer({term("New York City")});
    EXPECT_TRUE(lookup.findCandidateTermsForWord("newyorkcity", {}, 0.0f).empty());
    // Spans 2 to 4: at most three neighbours are used.
    EXPECT_EQ(seen(lookup.findCandidateTermsForWord("new", {"york", "city", "hall", "now"}, 0.0f)),
              (std::vector<Seen>{{"New York City", 1.0f, 3},
                                 {"New York City", 1.0f - 5.0f / 18.0f, 4},
                                 {"New York City", 1.0f - 5.0f / 13.0f, 2}}));
}

TEST(CandidateMatching, EachTermsOwnThresholdWins) {
    const auto lookup = rescorer({term("Kubernetes", 0.95f), term("abcde", 0.3f), term("flaw"), term("!!!")});
    EXPECT_TRUE(lookup.findCandidateTermsForWord("kubernetis", {}, 0.5f).empty());       // 0.9 under its own 0.95
    EXPECT_EQ(seen(lookup.findCandidateTermsForWord("abxyz", {}, 0.5f)), (std::vector<Seen>{{"abcde", 0.4f, 1}}));
    EXPECT_EQ(seen(lookup.findCandidateTermsForWord("lawn", {}, 0.5f)), (std::vector<Seen>{{"flaw", 0.5f, 1}}));  // equal passes
    // A term that normalises to nothing is never proposed, even at threshold 0.
    for (const auto& match : lookup.findCandidateTermsForWord("zz", {}, 0.0f)) EXPECT_NE(match.term.text, "!!!");
    EXPECT_TRUE(lookup.findCandidateTermsForWord("", {"flaw"}, 0.0f).empty());
    EXPECT_TRUE(rescorer({}).findCandidateTermsForWord("flaw", {"lawn"}, 0.0f).empty());
}

TEST(CandidateMatching, BestFirstThenLongerSpanThenVocabularyOrder) {
    EXPECT_EQ(seen(rescorer({term("cat"), term("bat")}).findCandidateTermsForWord("rat", {}, 0.5f)),
              (std::vector<Seen>{{"cat", 2.0f / 3.0f, 1}, {"bat", 2.0f / 3.0f, 1}}));
    EXPECT_EQ(seen(rescorer({term("bat"), term("cat")}).findCandidateTermsForWord("rat", {}, 0.5f)),
              (std::vector<Seen>{{"bat", 2.0f / 3.0f, 1}, {"cat", 2.0f / 3.0f, 1}}));
    EXPECT_EQ(seen(rescorer({term("Ab"), term("Ab Cd"), term("aB")}).findCandidateTermsForWord("ab", {"cd"}, 0.9f)),
              (std::vector<Seen>{{"Ab Cd", 1.0f, 2}, {"Ab", 1.0f, 1}, {"aB", 1.0f, 1}}));
}

TEST(CandidateMatching, TreeSearchComparesLowerCasedTermsWithinABoundedRadius) {
    const std::vector<CustomVocabularyTerm> terms{term("C.I.A."), term("abxy", 0.4f), term("New York"), term("Kubernetes")};
    // The tree's keys keep their punctuation; the linear scan normalises it away.
    EXPECT_EQ(seen(treeRescorer(terms).findCandidateTermsForWord("cia", {}, 0.0f)), (std::vector<Seen>{{"C.I.A.", 0.5f, 1}}));
    EXPECT_EQ(seen(rescorer(terms).findCandidateTermsForWord("cia", {}, 0.9f)), (std::vector<Seen>{{"C.I.A.", 1.0f, 1}}));
    // Switched off, or switched on without a tree: the linear scan.
    auto off = treeRescorer(terms);
    off.useBKTree = false;
    EXPECT_EQ(seen(off.findCandidateTermsForWord("cia", {}, 0.9f)), (std::vector<Seen>{{"C.I.A.", 1.0f, 1}}));
    auto noTree = rescorer(terms);
    noTree.useBKTree = true;
    EXPECT_EQ(seen(noTree.findCandidateTermsForWord("cia", {}, 0.9f)), (std::vector<Seen>{{"C.I.A.", 1.0f, 1}}));

    // abcd is two edits from abxy: radius (1 - 0.52) x 4 truncates to 1; a
    // search floor of 0.3 widens it to 2, and the term's own 0.4 accepts 0.5.
    const auto tree = treeRescorer(terms);
    EXPECT_TRUE(tree.findCandidateTermsForWord("abcd", {}, 0.52f).empty());
    EXPECT_EQ(seen(tree.findCandidateTermsForWord("abcd", {}, 0.52f, 0.3f)), (std::vector<Seen>{{"abxy", 0.5f, 1}}));
    // A floor above the threshold never narrows the search: abxd is one edit away.
    EXPECT_EQ(seen(treeRescorer({term("abxd")}).findCandidateTermsForWord("abcd", {}, 0.52f, 0.9f)),
              (std::vector<Seen>{{"abxd", 0.75f, 1}}));
    // Short queries search at least as far as a three-character one.
    EXPECT_EQ(seen(treeRescorer({term("abxyz")}).findCandidateTermsForWord("ab", {}, 0.0f)), (std::vector<Seen>{{"abxyz", 0.4f, 1}}));
    // Every result of the span-1 search is scored, multi-word terms included.
    EXPECT_EQ(seen(tree.findCandidateTermsForWord("newyork", {}, 0.8f)), (std::vector<Seen>{{"New York", 1.0f - 1.0f / 8.0f, 1}}));
}

TEST(CandidateMatching, TreeRadiusIsCappedWithOneMoreEditForPhrases) {
    const std::vector<CustomVocabularyTerm> terms{term("New York"), term("Kubernetes")};
    const auto tight = treeRescorer(terms, 1);
    // "new yrok" is two edits away: found as a phrase (cap 2), not glued (three edits, cap 1).
    EXPECT_EQ(seen(tight.findCandidateTermsForWord("new", {"yrok"}, 0.0f)), (std::vector<Seen>{{"New York", 0.75f, 2}}));
    EXPECT_TRUE(tight.findCandidateTermsForWord("kubernetiz", {}, 0.0f).empty());
    EXPECT_EQ(seen(treeRescorer(terms, 2).findCandidateTermsForWord("kubernetiz", {}, 0.0f)),
              (std::vector<Seen>{{"Kubernetes", 0.8f, 1}}));
    EXPECT_EQ(seen(treeRescorer(terms, 1).findCandidateTermsForWord("kub", {"erne", "tis"}, 0.85f)),
              (std::vector<Seen>{{"Kubernetes", 0.9f, 3}}));
    // Glued neighbours are penalised by length as in the linear scan.
    EXPECT_EQ(seen(treeRescorer(terms, 3).findCandidateTermsForWord("kuber", {"netes"}, 0.0f)),
              (std::vector<Seen>{{"Kubernetes", 1.0f, 2}, {"Kubernetes", 1.0f - 1.0f / 11.0f, 2}}));
}

TEST(CandidateMatching, TreeRadiusStaysSaneForThresholdsOutsideTheUnitRange) {
    const std::vector<CustomVocabularyTerm> terms{term("Kubernetes"), term("Docker", 0.0f)};
    // Far below 0: the radius is the cap.
    EXPECT_EQ(seen(treeRescorer(terms, 2).findCandidateTermsForWord("kubernetiz", {}, -1e30f)),
              (std::vector<Seen>{{"Kubernetes", 0.8f, 1}}));
    EXPECT_EQ(seen(treeRescorer(terms, std::numeric_limits<std::int64_t>::max()).findCandidateTermsForWord("kubernetiz", {}, -3.0f)),
              (std::vector<Seen>{{"Kubernetes", 0.8f, 1}, {"Docker", 0.1f, 1}}));
    // Above 1 the radius is negative and the tree finds nothing; NaN searches exact keys only.
    EXPECT_TRUE(treeRescorer(terms).findCandidateTermsForWord("docker", {}, 1e30f).empty());
    EXPECT_EQ(seen(treeRescorer(terms).findCandidateTermsForWord("docker", {}, std::nanf(""))), (std::vector<Seen>{{"Docker", 1.0f, 1}}));
}

}  // namespace CandidateMatchingTests
