#include <gtest/gtest.h>

#include "TarrowindTestSupport.hpp"
#include "tarrowind/Core/Text/LogitsFilter.hpp"
#include "tarrowind/Core/Text/TokenSampler.hpp"

namespace logitsFilterTests {

namespace {

using namespace tarrowind;
using tarrowind::testing::halfLogits;
using orvanta::platform::signal::Float16;
using tarrowind::testing::isForbidden;
using tarrowind::testing::readLogits;

// Vocabulary of 20: text 0..9, end 10, no-timestamps 11, transcribe 12,
// translate 13, timestamps 14..19 (0.00 … 0.10 s); a lone space is 3.
SpecialTokens smallSpecials() {
    SpecialTokens s;
    s.endToken = 10;
    s.specialTokenBegin = 10;
    s.noTimestampsToken = 11;
    s.transcribeToken = 12;
    s.translateToken = 13;
    s.timeTokenBegin = 14;
    s.whitespaceToken = 3;
    s.startOfTranscriptToken = 15;
    return s;
}

std::vector<int> forbiddenIds(const MLMultiArray& logits) {
    std::vector<int> out;
    const auto values = readLogits(logits);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (isForbidden(values[i])) out.push_back(static_cast<int>(i));
    }
    return out;
}

std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int i = from; i < to; ++i) out.push_back(i);
    return out;
}

TEST(LogitsFilters, SuppressTokensSkipsIdsOutsideTheVocabulary) {
    tarrowind::testing::CapturedLog log;
    SuppressTokensFilter none({});
    auto logits = halfLogits(std::vector<float>(20, 1.0F));
    EXPECT_TRUE(forbiddenIds(none.filterLogits(logits, {})).empty());

    SuppressTokensFilter some({-1, 2, 7, 25});
    EXPECT_EQ(log.count("SuppressTokensFilter: ignoring negative ids in suppressTokens; the -1 sentinel (suppress "
                        "default non-speech tokens) is not supported"),
              1u);
    EXPECT_EQ(some.suppressTokens, (std::vector<int>{-1, 2, 7, 25}));
    EXPECT_EQ(forbiddenIds(some.filterLogits(logits, {})), (std::vector<int>{2, 7}));
    // The very bit pattern of half-precision negative infinity.
    EXPECT_EQ(logits.data<Float16>()[2].bits, 0xFC00);
}

TEST(LogitsFilters, SuppressBlankOnlyAtTheFirstSampledToken) {
    SuppressBlankFilter filter(smallSpecials(), 4);
    auto first = halfLogits(std::vector<float>(20, 1.0F));
    EXPECT_EQ(forbiddenIds(filter.filterLogits(first, {15, 1, 12, 2})), (std::vector<int>{3, 10}));
    auto later = halfLogits(std::vector<float>(20, 1.0F));
    EXPECT_TRUE(forbiddenIds(filter.filterLogits(later, {15, 1, 12, 2, 5})).empty());
}

TEST(LogitsFilters, LanguageFilterLeavesOnlyLanguagesOpen) {
    LanguageLogitsFilter filter({5, 6}, 30, 2);
    EXPECT_EQ(filter.nonLanguageTokenIndexes.size(), 28u);
    auto logits = halfLogits(std::vector<float>(20, 1.0F));
    EXPECT_TRUE(forbiddenIds(filter.filterLogits(logits, {1})).empty());
    auto open = forbiddenIds(filter.filterLogits(logits, {1, 2}));
    std::vector<int> expected = range(0, 20);
    expected.erase(std::remove_if(expected.begin(), expected.end(), [](int id) { return id == 5 || id == 6; }),
                   expected.end());
    EXPECT_EQ(open, expected);
}

TEST(LogitsFilters, TimestampGrammar) {
    // Text logits well above the timestamps, so the mass test never fires.
    std::vector<float> base(20, -5.0F);
    for (int i = 0; i < 10; ++i) base[static_cast<std::size_t>(i)] = 5.0F;
    struct Case {
        const char* name;
        std::vector<int> tokens;
        std::vector<int> forbidden;
    };
    // Prompt: start, language 1, transcribe → effective begin 3 (given 2).
    const std::vector<int> prompt{15, 1, 12};
    auto with = [&](std::vector<int> sampled) {
        std::vector<int> all = prompt;
        all.insert(all.end(), sampled.begin(), sampled.end());
        return all;
    };
    std::vector<int> timestampsUpTo16 = {11};
    for (int id : range(14, 17)) timestampsUpTo16.push_back(id);
    const Case cases[] = {
        {"no sampled token yet", prompt, {11}},
        {"one sampled timestamp", with({14}), []{ auto v = std::vector<int>{11}; for (int i = 14; i < 20; ++i) v.push_back(i); return v; }()},
        // With text closed the timestamps outweigh what is left, so every
        // other token is closed too; t itself stays open.
        {"text then timestamp t stays allowed", with({2, 16}), range(0, 16)},
        {"two timestamps close every timestamp", with({14, 2, 16, 17}), []{ auto v = std::vector<int>{11}; for (int i = 14; i < 20; ++i) v.push_back(i); return v; }()},
        {"timestamp then text", with({16, 2}), timestampsUpTo16},
    };
    for (const auto& c : cases) {
        TimestampRulesFilter filter(smallSpecials(), 2, std::nullopt, true);
        auto logits = halfLogits(base);
        EXPECT_EQ(forbiddenIds(filter.filterLogits(logits, c.tokens)), c.forbidden) << c.name;
    }
}

TEST(LogitsFilters, TimestampFilterNeedsATaskTokenWhenMultilingual) {
    TimestampRulesFilter filter(smallSpecials(), 2, 5, true);
    auto logits = halfLogits(std::vector<float>(20, 1.0F));
    EXPECT_TRUE(forbiddenIds(filter.filterLogits(logits, {15, 1, 2, 3})).empty());
    EXPECT_TRUE(forbiddenIds(filter.filterLogits(logits, {})).empty());
    // English-only models use the given begin.
    TimestampRulesFilter english(smallSpecials(), 2, std::nullopt, false);
    std::vector<float> textAhead(20, -5.0F);
    textAhead[4] = 5.0F;
    auto ahead = halfLogits(textAhead);
    EXPECT_EQ(forbiddenIds(english.filterLogits(ahead, {15, 1})), (std::vector<int>{11}));
}

TEST(LogitsFilters, TimestampMassForcesATimestamp) {
    // Six timestamps at 0 against one text token at log(6) - tiny: the mass wins.
    std::vector<float> logits(20, -30.0F);
    for (int i = 14; i < 20; ++i) logits[static_cast<std::size_t>(i)] = 0.0F;
    logits[4] = 1.5F;  // e^1.5 = 4.48 < 6
    TimestampRulesFilter filter(smallSpecials(), 3, std::nullopt, false);
    auto array = halfLogits(logits);
    auto forbidden = forbiddenIds(filter.filterLogits(array, {15, 1, 12}));
    EXPECT_EQ(forbidden, range(0, 14));

    // A text token more likely than all timestamps together: nothing more forbidden.
    logits[4] = 2.0F;  // e^2 = 7.39 > 6
    auto second = halfLogits(logits);
    EXPECT_EQ(forbiddenIds(filter.filterLogits(second, {15, 1, 12})), (std::vector<int>{11}));
}

TEST(LogitsFilters, EqualMassForbidsNothingMore) {
    // One timestamp and one text token with the same logit: T == M.
    std::vector<float> logits(20, -std::numeric_limits<float>::infinity());
    logits[4] = 0.0F;
    logits[14] = 0.0F;
    TimestampRulesFilter filter(smallSpecials(), 0, std::nullopt, false);
    auto array = halfLogits(logits);
    auto forbidden = forbiddenIds(filter.filterLogits(array, {}));
    EXPECT_FALSE(isForbidden(readLogits(array)[4]));
    EXPECT_EQ(std::count(forbidden.begin(), forbidden.end(), 11), 1);
}

TEST(LogitsFilters, TheRulesNormaliserGivesTheSamplerTheSamePick) {
    // Text ahead (nothing forced), a timestamp forced, and a tie for the best entry.
    struct Case {
        const char* name;
        std::vector<float> logits;
        bool shared;
    };
    std::vector<float> textAhead(20, -1.0F);
    textAhead[6] = 4.0F;
    textAhead[17] = 0.5F;
    std::vector<float> timestampsAhead(20, -30.0F);
    for (int i = 14; i < 20; ++i) timestampsAhead[static_cast<std::size_t>(i)] = 0.25F * static_cast<float>(i - 14);
    timestampsAhead[2] = 1.0F;
    std::vector<float> tie(20, 0.0F);
    tie[5] = 3.0F;
    tie[8] = 3.0F;
    const std::vector<Case> cases{{"text ahead", textAhead, true},
                                  {"timestamp forced", timestampsAhead, false},
                                  {"tie", tie, true}};
    for (const auto& c : cases) {
        TimestampRulesFilter filter(smallSpecials(), 3, std::nullopt, false);
        auto array = halfLogits(c.logits);
        filter.filterLogits(array, {15, 1, 12});
        const auto normaliser = filter.lastNormaliser();
        ASSERT_EQ(normaliser.has_value(), c.shared) << c.name;

        GreedyTokenSampler plain(Float16(0.0F), 10, DecodingOptions{});
        const auto expected = plain.update({1}, array, {0.0F});
        GreedyTokenSampler told(Float16(0.0F), 10, DecodingOptions{});
        if (normaliser) told.useNormaliser(*normaliser);
        const auto result = told.update({1}, array, {0.0F});
        EXPECT_EQ(result.tokens, expected.tokens) << c.name;
        EXPECT_EQ(result.logProbs, expected.logProbs) << c.name;
    }

    // A normaliser of other logits is ignored.
    TimestampRulesFilter filter(smallSpecials(), 3, std::nullopt, false);
    auto first = halfLogits(textAhead);
    filter.filterLogits(first, {15, 1, 12});
    auto other = halfLogits(tie);
    GreedyTokenSampler sampler(Float16(0.0F), 10, DecodingOptions{});
    sampler.useNormaliser(*filter.lastNormaliser());
    EXPECT_EQ(sampler.update({1}, other, {0.0F}).tokens.back(), 5);
}

}  // namespace

}  // namespace logitsFilterTests
