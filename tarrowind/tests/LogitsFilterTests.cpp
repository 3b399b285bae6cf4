/*
 * Checks the filters that forbid tokens by writing negative infinity into a half-precision logits
 * array, and how the timestamp filter works together with the greedy sampler. The filters change
 * the array in place, so cases that need untouched logits build a new one. Which rule applies
 * depends on the tokens so far and on the index where sampling began. After the timestamp filter
 * has run without forcing a timestamp, it offers a normaliser that the sampler can reuse for the
 * same logits, and the results must be identical to those of a sampler working alone. The last
 * test compares the filter with a plain calculation over 400 random rounds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <span>

#include "TarrowindTestSupport.hpp"
#include "tarrowind/Core/Text/LogitMath.hpp"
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
    // This id also lies in the timestamp range. The prompts below start with it, yet it must not
    // count as a timestamp, because only tokens from the sampling start onwards are examined.
    s.startOfTranscriptToken = 15;
    return s;
}

// Returns the ids in ascending order, so the expected lists have to be sorted too.
std::vector<int> forbiddenIds(const MLMultiArray& logits) {
    std::vector<int> out;
    const auto values = readLogits(logits);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (isForbidden(values[i])) out.push_back(static_cast<int>(i));
    }
    return out;
}

// The upper end is excluded: range(14, 17) gives 14, 15 and 16.
std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int i = from; i < to; ++i) out.push_back(i);
    return out;
}

TEST(LogitsFilters, SuppressTokensSkipsIdsOutsideTheVocabulary) {
    // Must exist before the filters, because the warning about negative ids comes from the
    // constructor.
    tarrowind::testing::CapturedLog log;
    SuppressTokensFilter none({});
    auto logits = halfLogits(std::vector<float>(20, 1.0F));
    EXPECT_TRUE(forbiddenIds(none.filterLogits(logits, {})).empty());

    // -1 is negative and 25 lies past the 20 logits, so both are passed over instead of being
    // written outside the array.
    SuppressTokensFilter some({-1, 2, 7, 25});
    EXPECT_EQ(log.count("SuppressTokensFilter: ignoring negative ids in suppressTokens; the -1 sentinel (suppress "
                        "default non-speech tokens) is not supported"),
              1u);
    // The list is kept as given, including the ids that have no effect.
    EXPECT_EQ(some.suppressTokens, (std::vector<int>{-1, 2, 7, 25}));
    EXPECT_EQ(forbiddenIds(some.filterLogits(logits, {})), (std::vector<int>{2, 7}));
    // The very bit pattern of half-precision negative infinity.
    EXPECT_EQ(logits.data<Float16>()[2].bits, 0xFC00);
}

TEST(LogitsFilters, SuppressBlankOnlyAtTheFirstSampledToken) {
    SuppressBlankFilter filter(smallSpecials(), 4);
    auto first = halfLogits(std::vector<float>(20, 1.0F));
    // Four tokens equal the begin index of 4, so nothing has been sampled yet: the lone space and
    // the end token are closed. With a fifth token the filter does nothing.
    EXPECT_EQ(forbiddenIds(filter.filterLogits(first, {15, 1, 12, 2})), (std::vector<int>{3, 10}));
    auto later = halfLogits(std::vector<float>(20, 1.0F));
    EXPECT_TRUE(forbiddenIds(filter.filterLogits(later, {15, 1, 12, 2, 5})).empty());
}

TEST(LogitsFilters, LanguageFilterLeavesOnlyLanguagesOpen) {
    LanguageLogitsFilter filter({5, 6}, 30, 2);
    // 30 ids less the two languages leaves 28. The logits below have only 20 entries, so ids 20 to
    // 29 must be skipped when filtering.
    EXPECT_EQ(filter.nonLanguageTokenIndexes.size(), 28u);
    auto logits = halfLogits(std::vector<float>(20, 1.0F));
    // With one token the begin index of 2 is not reached and nothing changes, which is why the
    // same array can serve the next call.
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
    // Appends tokens after the prompt, so that they count as sampled.
    auto with = [&](std::vector<int> sampled) {
        std::vector<int> all = prompt;
        all.insert(all.end(), sampled.begin(), sampled.end());
        return all;
    };
    // After a timestamp followed by text, the next timestamp must be later: 16 itself is closed
    // and 17 to 19 stay open. In the case where 16 was the very last token, it stays allowed
    // instead.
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
        // The given begin is 2, but in a multilingual prompt the filter starts right after the
        // task token, here 12 at index 2, hence 3.
        TimestampRulesFilter filter(smallSpecials(), 2, std::nullopt, true);
        auto logits = halfLogits(base);
        EXPECT_EQ(forbiddenIds(filter.filterLogits(logits, c.tokens)), c.forbidden) << c.name;
    }
}

TEST(LogitsFilters, TimestampFilterNeedsATaskTokenWhenMultilingual) {
    TimestampRulesFilter filter(smallSpecials(), 2, 5, true);
    auto logits = halfLogits(std::vector<float>(20, 1.0F));
    // Neither 12 nor 13 occurs in these tokens, so the whole filter stands aside; not even the
    // no-timestamps token 11 is closed.
    EXPECT_TRUE(forbiddenIds(filter.filterLogits(logits, {15, 1, 2, 3})).empty());
    EXPECT_TRUE(forbiddenIds(filter.filterLogits(logits, {})).empty());
    // English-only models use the given begin.
    TimestampRulesFilter english(smallSpecials(), 2, std::nullopt, false);
    // One text token is put far ahead, so that the probability comparison stays out of the result
    // and only 11 is closed.
    std::vector<float> textAhead(20, -5.0F);
    textAhead[4] = 5.0F;
    auto ahead = halfLogits(textAhead);
    EXPECT_EQ(forbiddenIds(english.filterLogits(ahead, {15, 1})), (std::vector<int>{11}));
}

// The rule sets the sum of all timestamp probabilities against the single most likely other token,
// not against the sum of the text. Six timestamps at 0 weigh as much as one token at log 6 = 1.79,
// so 1.5 loses to them and 2.0 wins.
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
    // Token 11 was already at negative infinity and must still show up as forbidden once.
    EXPECT_EQ(std::count(forbidden.begin(), forbidden.end(), 11), 1);
}

TEST(LogitsFilters, TheRulesNormaliserGivesTheSamplerTheSamePick) {
    // Text ahead (nothing forced), a timestamp forced, and a tie for the best entry.
    struct Case {
        const char* name;
        std::vector<float> logits;
        // Whether the filter is expected to offer its normaliser to the sampler.
        bool shared;
    };
    std::vector<float> textAhead(20, -1.0F);
    textAhead[6] = 4.0F;
    textAhead[17] = 0.5F;
    std::vector<float> timestampsAhead(20, -30.0F);
    // The six timestamps rise from 0 to 1.25 and sum to about 12.3 after exp, against e^1 = 2.7
    // for text token 2, so a timestamp is forced.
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
        // When a timestamp is forced, more logits are closed after the sum was considered, so
        // there is no normaliser that fits the final array.
        ASSERT_EQ(normaliser.has_value(), c.shared) << c.name;

        GreedyTokenSampler plain(Float16(0.0F), 10, DecodingOptions{});
        const auto expected = plain.update({1}, array, {0.0F});
        GreedyTokenSampler told(Float16(0.0F), 10, DecodingOptions{});
        if (normaliser) told.useNormaliser(*normaliser);
        const auto result = told.update({1}, array, {0.0F});
        EXPECT_EQ(result.tokens, expected.tokens) << c.name;
        // Compared for exact equality: reusing the normaliser may save work but must not change a
        // single bit of the score.
        EXPECT_EQ(result.logProbs, expected.logProbs) << c.name;
    }

    // A normaliser of other logits is ignored.
    TimestampRulesFilter filter(smallSpecials(), 3, std::nullopt, false);
    auto first = halfLogits(textAhead);
    filter.filterLogits(first, {15, 1, 12});
    auto other = halfLogits(tie);
    GreedyTokenSampler sampler(Float16(0.0F), 10, DecodingOptions{});
    sampler.useNormaliser(*filter.lastNormaliser());
    // Token 6 leads in the logits the normaliser came from, so picking 5 shows that the sampler
    // read the new ones. Of the tied 5 and 8, the lower id wins.
    EXPECT_EQ(sampler.update({1}, other, {0.0F}).tokens.back(), 5);
}


// The timestamp rule's comparison worked out plainly over the whole
// vocabulary, each log-probability rounded to half precision.
bool timestampsAheadPlainly(const std::vector<float>& logits, int timeBegin) {
    std::vector<float> widened(logits.size());
    // The filter sees logits that went through half precision, so the reference has to start from
    // the same rounded values.
    for (std::size_t i = 0; i < logits.size(); ++i) widened[i] = static_cast<float>(Float16(logits[i]));
    const auto split = static_cast<std::size_t>(timeBegin);
    const std::span<const float> all(widened);
    // Everything below the first timestamp counts on the text side, special tokens included.
    const float textLogit = logitMath::maximum(all.first(split));
    const float maximum = std::max(textLogit, logitMath::maximum(all.subspan(split)));
    // Subtracting the largest logit before exp keeps each term at or below 1; the maximum is taken
    // off again in every log-probability.
    const float logSum = std::log(logitMath::sumOfExp(all, maximum));
    const auto rounded = [](float v) { return static_cast<float>(Float16(v)); };
    std::vector<float> timestamps;
    // Each log-probability is rounded to half before the timestamps are summed. Near a tie that
    // rounding can decide the outcome, so moving it would change the answer.
    for (std::size_t i = split; i < widened.size(); ++i) timestamps.push_back(rounded(widened[i] - maximum - logSum));
    const float top = logitMath::maximum(timestamps);
    float timestampSide = top;
    // If every timestamp is forbidden, top is negative infinity and p - top would be NaN; the side
    // then stays at negative infinity and loses.
    if (std::isfinite(top)) {
        float total = 0;
        for (const float p : timestamps) total += std::exp(p - top);
        timestampSide = rounded(top + std::log(total));
    }
    // Six timestamps at 0 against text at 1.5 give logSum = 0.85, so each timestamp is at -2.35
    // and together they reach -2.35 + 1.79 = -0.56. The text side is 1.5 - 1.5 - 0.85 = -0.85, so
    // the timestamps are ahead. On equal values the result is false.
    return timestampSide > rounded(textLogit - maximum - logSum);
}

TEST(LogitsFilters, TheTimestampRuleDecidesAsThePlainComputationNearAndFarFromTheTie) {
    // Text 0..899, specials 900.., timestamps 1000..1499.
    SpecialTokens specials;
    specials.endToken = 900;
    specials.specialTokenBegin = 900;
    specials.noTimestampsToken = 901;
    specials.transcribeToken = 902;
    specials.translateToken = 903;
    specials.startOfTranscriptToken = 904;
    specials.timeTokenBegin = 1000;
    specials.whitespaceToken = 3;
    const std::size_t vocabulary = 1500;
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0F, 1.0F);
    // ahead and behind split the rounds by the expected answer; settled and worked split the
    // rounds that yield a normaliser by how it was obtained.
    int ahead = 0, behind = 0, settled = 0, worked = 0;
    for (int round = 0; round < 400; ++round) {
        // Text around 0 with one clear best; the timestamps shifted so that the
        // two sides meet within a few hundredths (half the rounds) or a few units.
        std::vector<float> logits(vocabulary);
        // At a deviation of 2, the value 12 set below is six deviations out. At 8 it is only 1.5,
        // so about 7 in 100 text logits exceed it and the text side is far stronger.
        const float spread = round % 3 == 0 ? 8.0F : 2.0F;
        for (std::size_t i = 0; i < 1000; ++i) logits[i] = spread * noise(random);
        logits[static_cast<std::size_t>(random() % 900)] = 12.0F;
        const float gap = round % 2 ? 0.05F * noise(random) : 4.0F * noise(random);
        // 500 draws spread by 0.5 sum as 500 at the mean plus 0.5^2 / 2.
        const float timestampMean = 12.0F - std::log(500.0F) - 0.125F + gap;
        // With a gap of 0 the mean is 12 - 6.21 - 0.125 = 5.66, which makes the timestamps
        // together weigh about as much as one token at 12.
        for (std::size_t i = 1000; i < vocabulary; ++i) logits[i] = timestampMean + 0.5F * noise(random);
        // Now and then one timestamp is already forbidden, so infinite entries pass through the
        // sums too.
        if (round % 7 == 0) logits[1000 + random() % 500] = -std::numeric_limits<float>::infinity();
        // The rule forbids the no-timestamps token before it compares.
        auto plain = logits;
        // Token 901 lies on the text side and got a random logit, so leaving it open could change
        // both the best text value and the sum.
        plain[901] = -std::numeric_limits<float>::infinity();
        const bool expected = timestampsAheadPlainly(plain, 1000);
        (expected ? ahead : behind) += 1;

        TimestampRulesFilter filter(specials, 3, std::nullopt, false);
        auto array = halfLogits(logits);
        // The begin index of 3 equals the number of tokens, so the trailing 1000 belongs to the
        // prompt and closes no timestamps.
        filter.filterLogits(array, {904, 902, 1000});
        const auto values = readLogits(array);
        // The first and last text ids stand for the whole text range. Their logits start out
        // finite, so only a forced timestamp can close both.
        EXPECT_EQ(isForbidden(values[0]) && isForbidden(values[899]), expected) << "round " << round;

        // A sampler told the normaliser picks and scores as one that works it out.
        const auto normaliser = filter.lastNormaliser();
        ASSERT_EQ(normaliser.has_value(), !expected) << "round " << round;
        if (!normaliser) continue;
        // Settled from the logits alone, or worked out over the whole vocabulary.
        (normaliser->sum ? worked : settled) += 1;
        for (const float temperature : {0.0F, 0.6F}) {
            // A constant random source makes both samplers draw the same number at temperature
            // 0.6, so a difference can come only from the normaliser.
            const auto source = [] { return 0.37; };
            GreedyTokenSampler plainSampler(Float16(temperature), 900, DecodingOptions{}, source);
            GreedyTokenSampler told(Float16(temperature), 900, DecodingOptions{}, source);
            told.useNormaliser(*normaliser);
            const auto want = plainSampler.update({1}, array, {0.0F});
            const auto got = told.update({1}, array, {0.0F});
            EXPECT_EQ(got.tokens, want.tokens) << "round " << round << " temperature " << temperature;
            EXPECT_EQ(got.logProbs, want.logProbs) << "round " << round << " temperature " << temperature;
        }
    }
    // Both answers come up, and both roads to them.
    EXPECT_GT(ahead, 50);
    EXPECT_GT(behind, 50);
    EXPECT_GT(settled, 20);
    EXPECT_GT(worked, 20);
}

}  // namespace

}  // namespace logitsFilterTests
