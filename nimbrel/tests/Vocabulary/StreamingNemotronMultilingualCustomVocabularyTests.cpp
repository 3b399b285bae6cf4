/*
 * Checks that a custom vocabulary given to the streaming manager ends up in its stored bias terms
 * with text, weight and aliases unchanged and in list order. A small accessor struct reads those
 * stored terms, so the test compares state and needs no audio.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/StreamingNemotronMultilingualCustomVocabulary.hpp"

#include <gtest/gtest.h>

namespace nimbrel {

struct StreamingNemotronMultilingualBiasTestAccess {
    static const std::vector<NemotronBiasTerm>& terms(const StreamingNemotronMultilingualAsrManager& m) { return m.vocabulary_.terms; }
};

}  // namespace nimbrel

namespace StreamingNemotronMultilingualCustomVocabularyTests {

using namespace nimbrel;
using Access = StreamingNemotronMultilingualBiasTestAccess;

TEST(StreamingNemotronMultilingualCustomVocabulary, HandsTextWeightAndAliasesOverInOrder) {
    // The first term also carries token ids and a trailing 0.5f, which the expected bias term
    // leaves out. The second has only its text, so its weight and aliases must arrive as nullopt.
    const std::vector<CustomVocabularyTerm> terms{
        CustomVocabularyTerm("Grandal", 3.0f, std::vector<std::string>{"Grand Al"}, std::vector<std::int64_t>{7, 8},
                             std::vector<std::int64_t>{9}, 0.5f),
        CustomVocabularyTerm("Kessel"),
    };
    const std::vector<NemotronBiasTerm> expected{{"Grandal", 3.0f, std::vector<std::string>{"Grand Al"}},
                                                 {"Kessel", std::nullopt, std::nullopt}};
    EXPECT_EQ(nemotronBiasTerm(terms[0]), expected[0]);

    StreamingNemotronMultilingualAsrManager manager;
    setCustomVocabulary(manager, terms);
    EXPECT_EQ(Access::terms(manager), expected);
    // An empty list must replace the two terms already stored, not add to them.
    setCustomVocabulary(manager, {});
    EXPECT_TRUE(Access::terms(manager).empty());
}

}  // namespace StreamingNemotronMultilingualCustomVocabularyTests
