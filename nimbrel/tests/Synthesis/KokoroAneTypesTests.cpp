/*
 * Checks the plain data types around the synthesizer: how results are joined, how timings add up,
 * and how stages and variants map to names, bundles, repositories and voice lists. The result
 * tests build their inputs with two helpers that fill fields with distinct, predictable values, so
 * a field that is dropped or mixed up during joining changes the outcome. The stage and variant
 * tests compare the lookup functions with literal tables. One voice test also reads a directory of
 * voice files and needs it to be present.
 */
#include "nimbrel/TTS/KokoroAne/KokoroAneTypes.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <set>
#include <string>

namespace kokoroAneTypesTests {

using namespace nimbrel;

// Gives the ten fields base times 1 to 10, so two swapped fields would be noticed and the total is
// base times 55.
KokoroAneStageTimings timingsOf(double base) {
    KokoroAneStageTimings t;
    double* fields[] = {&t.albert, &t.postAlbert, &t.alignment, &t.prosody, &t.noise,
                        &t.vocoder, &t.tail, &t.nativeSource, &t.decoder, &t.generator};
    for (int i = 0; i < 10; ++i) *fields[i] = base * (i + 1);
    return t;
}

// Samples count up from start in steps of one, which makes a part recognisable by its values after
// joining. The sample count is independent of the durations, so a part need not be consistent as
// audio.
KokoroAneSynthesisResult part(std::size_t sampleCount, float start, std::vector<std::int32_t> ids,
                              std::vector<std::int32_t> durations, double timingBase, bool fast) {
    std::vector<float> samples(sampleCount);
    std::iota(samples.begin(), samples.end(), start);
    // Both counts are taken here, before the return statement moves the vectors away. The 64-bit
    // start value makes the sum run in 64 bits.
    const auto frames = std::accumulate(durations.begin(), durations.end(), std::int64_t{0});
    const auto tokens = static_cast<std::int64_t>(ids.size());
    return {std::move(samples), 24000, tokens, frames, timingsOf(timingBase), std::move(ids), std::move(durations),
            std::string("text"), "ph", fast};
}

// With no first part to take a rate from, the result falls back to 24000. The fast vocoder flag is
// false here, although "all parts used it" would hold trivially for an empty list.
TEST(KokoroAneSynthesisResult, JoiningAnEmptyListGivesAnEmptyResultAt24k) {
    const auto joined = KokoroAneSynthesisResult::concatenating({});
    EXPECT_TRUE(joined.samples.empty());
    EXPECT_EQ(joined.sampleRate, 24000);
    EXPECT_EQ(joined.encoderTokens, 0);
    EXPECT_EQ(joined.acousticFrames, 0);
    EXPECT_TRUE(joined.inputIds.empty());
    EXPECT_TRUE(joined.predictedDurations.empty());
    EXPECT_EQ(joined.timings, KokoroAneStageTimings{});
    EXPECT_FALSE(joined.usedFastVocoder);
    EXPECT_FALSE(joined.normalizedText.has_value());
    EXPECT_EQ(joined.phonemes, "");
}

TEST(KokoroAneSynthesisResult, JoiningAppendsPartsInOrderAndSumsCounts) {
    // Sample values run from 0 to 999 here and from 5000 to 5499 in the second part, so the ranges
    // cannot be confused if the order were wrong.
    auto a = part(1000, 0.0f, {0, 5, 6, 0}, {1, 3, 4, 2}, 1.0, false);
    auto b = part(500, 5000.0f, {0, 9, 0}, {2, 7, 1}, 10.0, false);
    b.sampleRate = 22050;  // only the first part's rate is taken
    const auto joined = KokoroAneSynthesisResult::concatenating({a, b});

    ASSERT_EQ(joined.samples.size(), 1500u);
    EXPECT_TRUE(std::equal(a.samples.begin(), a.samples.end(), joined.samples.begin()));
    EXPECT_TRUE(std::equal(b.samples.begin(), b.samples.end(), joined.samples.begin() + 1000));
    EXPECT_EQ(joined.sampleRate, 24000);
    // Tokens add up as 4 + 3 and frames as 10 + 10. The ids below keep the 0 tokens of both parts,
    // which leaves two in a row at the join.
    EXPECT_EQ(joined.encoderTokens, 7);
    EXPECT_EQ(joined.acousticFrames, 20);
    EXPECT_EQ(joined.inputIds, (std::vector<std::int32_t>{0, 5, 6, 0, 0, 9, 0}));
    EXPECT_EQ(joined.predictedDurations, (std::vector<std::int32_t>{1, 3, 4, 2, 2, 7, 1}));
    // Timings add field by field: 1 and 10 times a field's multiplier make 11 times it, for a
    // total of 605.
    EXPECT_EQ(joined.timings, timingsOf(11.0));
    EXPECT_DOUBLE_EQ(joined.timings.totalMs(), 11.0 * 55);
    // Both parts carry a text and phonemes, yet the joined result has neither.
    EXPECT_FALSE(joined.normalizedText.has_value());
    EXPECT_EQ(joined.phonemes, "");
}

TEST(KokoroAneSynthesisResult, FastVocoderOnlyWhenEveryPartUsedIt) {
    const auto yes = part(1, 0, {0}, {1}, 0, true);
    const auto no = part(1, 0, {0}, {1}, 0, false);
    EXPECT_TRUE(KokoroAneSynthesisResult::concatenating({yes}).usedFastVocoder);
    EXPECT_TRUE(KokoroAneSynthesisResult::concatenating({yes, yes}).usedFastVocoder);
    // Both orders are tried, so taking the flag from just the first or just the last part would
    // fail.
    EXPECT_FALSE(KokoroAneSynthesisResult::concatenating({yes, no}).usedFastVocoder);
    EXPECT_FALSE(KokoroAneSynthesisResult::concatenating({no, yes}).usedFastVocoder);
}

// Seconds come from the sample count: these parts have no durations and therefore zero acoustic
// frames, but 24000 samples at 24000 per second still give 1.0.
TEST(KokoroAneSynthesisResult, DurationAndTimingTotals) {
    EXPECT_DOUBLE_EQ(part(24000, 0, {}, {}, 0, false).durationSeconds(), 1.0);
    EXPECT_DOUBLE_EQ(part(12000, 0, {}, {}, 0, false).durationSeconds(), 0.5);
    EXPECT_EQ(KokoroAneStageTimings{}.totalMs(), 0.0);
    KokoroAneStageTimings t;
    // One non-zero field is enough to break equality and to show up in the total.
    t.generator = 2.5;
    EXPECT_NE(t, KokoroAneStageTimings{});
    EXPECT_DOUBLE_EQ(t.totalMs(), 2.5);
}

// The table follows the order of allKokoroAneStages, which is also the order the chain runs in.
// Three bundles carry a _v2 suffix, so a bundle name cannot be built from the raw name by one
// pattern.
TEST(KokoroAneStage, RawValuesAndBundles) {
    const std::pair<const char*, const char*> table[] = {
        {"albert", "KokoroAlbert.mlmodelc"},       {"postAlbert", "KokoroPostAlbert.mlmodelc"},
        {"alignment", "KokoroAlignment.mlmodelc"}, {"prosody", "KokoroProsody_v2.mlmodelc"},
        {"noise", "KokoroNoise_v2.mlmodelc"},      {"vocoder", "KokoroVocoder.mlmodelc"},
        {"tail", "KokoroTail_v2.mlmodelc"}};
    for (std::size_t i = 0; i < 7; ++i) {
        const KokoroAneStage s = allKokoroAneStages[i];
        EXPECT_EQ(toRaw(s), table[i].first);
        EXPECT_EQ(bundleName(s), table[i].second);
        EXPECT_EQ(kokoroAneStageFromRaw(table[i].first), s);
    }
    // Parsing is case-sensitive, and unknown names give an empty optional, not a default stage.
    EXPECT_FALSE(kokoroAneStageFromRaw("Albert").has_value());
    EXPECT_FALSE(kokoroAneStageFromRaw("").has_value());
}

TEST(KokoroAneVariant, RepositoriesVoicesAndFolders) {
    EXPECT_EQ(kokoroAneVariantFromRaw("english"), KokoroAneVariant::english);
    EXPECT_FALSE(kokoroAneVariantFromRaw("English").has_value());
    struct Row {
        KokoroAneVariant variant;
        Repo repo;
        const char* defaultVoice;
        std::size_t voices;
        bool subdir;
    };
    // English, Spanish and French share one repository and keep voices outside a subfolder, while
    // Mandarin and Japanese each have their own repository and use one.
    const Row rows[] = {{KokoroAneVariant::english, Repo::kokoroAne, "af_heart", 54, false},
                        {KokoroAneVariant::mandarin, Repo::kokoroAneZh, "zf_001", 103, true},
                        {KokoroAneVariant::japanese, Repo::kokoroAneJa, "jf_alpha", 5, true},
                        {KokoroAneVariant::spanish, Repo::kokoroAne, "ef_dora", 3, false},
                        {KokoroAneVariant::french, Repo::kokoroAne, "ff_siwis", 1, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(toRaw(r.variant)));
        EXPECT_EQ(repo(r.variant), r.repo);
        EXPECT_EQ(defaultVoice(r.variant), r.defaultVoice);
        EXPECT_EQ(useVoicesSubdir(r.variant), r.subdir);
        const auto voices = knownVoices(r.variant);
        EXPECT_EQ(voices.size(), r.voices);
        // The default voice is one the variant can fetch, and no name repeats.
        EXPECT_NE(std::find(voices.begin(), voices.end(), defaultVoice(r.variant)), voices.end());
        // A set drops repeats, so equal sizes mean the names are unique.
        EXPECT_EQ(std::set<std::string_view>(voices.begin(), voices.end()).size(), voices.size());
    }
}

TEST(KokoroAneVariant, VoiceListsKeepTheirOrder) {
    const auto& en = KokoroAneConstants::englishVoices;
    EXPECT_EQ(en.front(), "af_alloy");
    EXPECT_EQ(en[3], "af_heart");
    // The Spanish default voice is also in this list, at index 28.
    EXPECT_EQ(en[28], "ef_dora");
    EXPECT_EQ(en.back(), "zm_yunyang");
    EXPECT_TRUE(std::is_sorted(en.begin(), en.end()));

    const auto& zh = KokoroAneConstants::mandarinVoices;
    EXPECT_EQ(zh[0], "af_maple");
    EXPECT_EQ(zh[1], "af_sol");
    EXPECT_EQ(zh[2], "bf_vale");
    EXPECT_EQ(zh[3], "zf_001");
    EXPECT_EQ(zh[10], "zf_008");
    // The numbering is split between the two groups: zf_008 is followed directly by zf_017, and
    // zm_009 opens the other group. Indices 3 to 57 hold 55 zf voices and 58 to 102 hold 45 zm
    // voices, 100 in total.
    EXPECT_EQ(zh[11], "zf_017");
    EXPECT_EQ(zh[57], "zf_099");
    EXPECT_EQ(zh[58], "zm_009");
    EXPECT_EQ(zh[102], "zm_100");
    EXPECT_TRUE(std::is_sorted(zh.begin() + 3, zh.begin() + 58));
    EXPECT_TRUE(std::is_sorted(zh.begin() + 58, zh.end()));
    // Female and male numbers together cover 001..100 once each.
    std::set<std::string> numbers;
    // Starts at 3 to skip the unnumbered names, and substr(3) cuts the zf_ or zm_ prefix. A number
    // used in both groups would collapse in the set and leave fewer than 100.
    for (std::size_t i = 3; i < zh.size(); ++i) numbers.insert(std::string(zh[i].substr(3)));
    EXPECT_EQ(numbers.size(), 100u);
    // Numbers are padded to three digits, so the text order of the set matches numeric order.
    EXPECT_EQ(*numbers.begin(), "001");
    EXPECT_EQ(*numbers.rbegin(), "100");

    // The English list names exactly the published voice files.
    std::set<std::string> published;
    // Files with another extension or size are ignored. Collecting into a set makes the
    // unspecified directory order harmless, and the comparison fails on a missing name as well as
    // on an extra one.
    for (const auto& entry : std::filesystem::directory_iterator(orvanta::testing::kokoroVoicesDirectory()))
        if (entry.path().extension() == ".bin" && entry.file_size() == 522240) published.insert(entry.path().stem().string());
    EXPECT_EQ(published, std::set<std::string>(en.begin(), en.end()));

    EXPECT_EQ(KokoroAneConstants::japaneseVoices.back(), "jm_kumo");
    EXPECT_EQ(KokoroAneConstants::spanishVoices[2], "em_santa");
}

}  // namespace kokoroAneTypesTests
