/*
 * Checks the offline diarizer's configuration type: its default values, the rules and messages of
 * validate(), the sample counts derived from window, rate and ratio, and the copies and aliases
 * that change single fields. Most tests start from a default config, edit a few fields and compare
 * either the error text or the resulting fields. validate() goes through its rules in a fixed
 * order and stops at the first broken one, so several expected texts depend on that order. The
 * accessors for sample counts also have to protect themselves, as they can be called without
 * validation.
 */
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizationError.hpp"

namespace OfflineDiarizerConfigTests {

using nimbrel::OfflineDiarizationError;
using nimbrel::OfflineDiarizerConfig;
// A NaN compares false with every number, so a rule that asks whether a value is too small would
// let it through. The cases with NaN hold the rules to accepting just what lies in range.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr float nanf = std::numeric_limits<float>::quiet_NaN();

// The description of the error validate() throws, or "" when it passes.
std::string validationFailure(const OfflineDiarizerConfig& config) {
    // Catches the diarizer's own error type alone, so an exception of another type passes through
    // and fails the test.
    try {
        config.validate();
    } catch (const OfflineDiarizationError& e) {
        return e.what();
    }
    return "";
}

TEST(OfflineDiarizerConfig, DefaultsMatchTheNamedSettingsAndValidate) {
    const auto& config = OfflineDiarizerConfig::defaultConfig();
    // This equality would survive a changed default, since both sides would change together; the
    // lines below pin the values themselves.
    EXPECT_EQ(config, OfflineDiarizerConfig{});
    EXPECT_EQ(validationFailure(config), "");
    // 10.0 s at 16000 samples per second are 160000 samples, and the step ratio of 0.2 makes 32000
    // of them one step.
    EXPECT_EQ(config.samplesPerWindow(), 160000);
    EXPECT_EQ(config.samplesPerStep(), 32000);
    EXPECT_DOUBLE_EQ(config.segmentation.windowDurationSeconds, 10.0);
    EXPECT_EQ(config.embedding.batchSize, 32);
    EXPECT_TRUE(std::holds_alternative<OfflineDiarizerConfig::NoSkip>(config.embedding.skipStrategy));
    EXPECT_DOUBLE_EQ(config.clustering.threshold, 0.6);
    EXPECT_DOUBLE_EQ(config.clustering.warmStartFa, 0.07);
    EXPECT_DOUBLE_EQ(config.clustering.warmStartFb, 0.8);
    // With none of the three counts set, the number of speakers is left to the clustering.
    EXPECT_FALSE(config.clustering.numSpeakers || config.clustering.minSpeakers || config.clustering.maxSpeakers);
    EXPECT_TRUE(config.clustering.constrainedAssignment);
    EXPECT_EQ(config.vbx.maxIterations, 20);
    EXPECT_DOUBLE_EQ(config.vbx.convergenceTolerance, 0.0001);
    EXPECT_DOUBLE_EQ(config.postProcessing.minGapDurationSeconds, 0.1);
    EXPECT_FALSE(config.zeroVoteReembed.enabled);
    EXPECT_DOUBLE_EQ(config.zeroVoteReembed.minDurationSeconds, 0.4);
    EXPECT_FALSE(config.export_.embeddingsPath.has_value());
    EXPECT_FALSE(config.exposeChunkEmbeddings);
    EXPECT_EQ(&OfflineDiarizerConfig::defaultConfig(), &config);  // built once
}

TEST(OfflineDiarizerConfig, ValidateReportsEachRuleWithItsMessage) {
    using Edit = std::function<void(OfflineDiarizerConfig&)>;
    // A case changes the defaults just enough to break a rule or to touch its limit. The whole
    // text is compared, so wording and number format are pinned too.
    struct Case {
        const char* name;
        Edit edit;
        std::string expected;  // "" = passes
    };
    // The two prefixes stand for two kinds of error: the batch size has its own, and the other
    // rules in the table share the first.
    const std::string bad = "Invalid configuration: ";
    const std::string batch = "Invalid batch size: ";
    // Ranges are tested at their ends: threshold 2 and step ratio 1 pass because those ends are
    // included, while 0 fails for both. A minimum duration may be 0 and fails just below it, and
    // the zero-vote duration is checked even while that feature is off.
    const std::vector<Case> cases = {
        {"threshold 2 passes", [](auto& c) { c.clustering.threshold = 2.0; }, ""},
        {"threshold 0", [](auto& c) { c.clustering.threshold = 0.0; },
         bad + "clustering.threshold must be within (0, 2], got 0.0"},
        {"threshold 3", [](auto& c) { c.clustering.threshold = 3.0; },
         bad + "clustering.threshold must be within (0, 2], got 3.0"},
        {"threshold nan", [](auto& c) { c.clustering.threshold = nan; },
         bad + "clustering.threshold must be within (0, 2], got nan"},
        {"Fa 0", [](auto& c) { c.clustering.warmStartFa = 0.0; },
         bad + "clustering warm-start Fa/Fb must be positive (Fa=0.0, Fb=0.8)"},
        {"Fb nan", [](auto& c) { c.clustering.warmStartFb = nan; },
         bad + "clustering warm-start Fa/Fb must be positive (Fa=0.07, Fb=nan)"},
        {"window 0", [](auto& c) { c.segmentation.windowDurationSeconds = 0; },
         bad + "segmentation.windowDurationSeconds must be positive, got 0.0"},
        {"window -2.5", [](auto& c) { c.segmentation.windowDurationSeconds = -2.5; },
         bad + "segmentation.windowDurationSeconds must be positive, got -2.5"},
        {"rate 0", [](auto& c) { c.segmentation.sampleRate = 0; }, bad + "sampleRate must be positive"},
        {"step 1 passes", [](auto& c) { c.segmentation.stepRatio = 1.0; }, ""},
        {"step 0", [](auto& c) { c.segmentation.stepRatio = 0.0; },
         bad + "segmentation.stepRatio must be within (0, 1], got 0.0"},
        {"step 1.5", [](auto& c) { c.segmentation.stepRatio = 1.5; },
         bad + "segmentation.stepRatio must be within (0, 1], got 1.5"},
        {"batch 32 passes", [](auto& c) { c.embedding.batchSize = 32; }, ""},
        {"batch 1 passes", [](auto& c) { c.embedding.batchSize = 1; }, ""},
        {"batch 33", [](auto& c) { c.embedding.batchSize = 33; },
         batch + "embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
        {"batch 0", [](auto& c) { c.embedding.batchSize = 0; }, batch + "embeddingBatchSize must be > 0"},
        {"iterations 0", [](auto& c) { c.vbx.maxIterations = 0; }, bad + "maxVBxIterations must be > 0, got 0"},
        {"iterations -3", [](auto& c) { c.vbx.maxIterations = -3; }, bad + "maxVBxIterations must be > 0, got -3"},
        {"tolerance 0", [](auto& c) { c.vbx.convergenceTolerance = 0; }, bad + "convergenceTolerance must be positive"},
        {"tolerance nan", [](auto& c) { c.vbx.convergenceTolerance = nan; },
         bad + "convergenceTolerance must be positive"},
        {"min segment 0 passes", [](auto& c) { c.embedding.minSegmentDurationSeconds = 0; }, ""},
        {"min segment negative", [](auto& c) { c.embedding.minSegmentDurationSeconds = -0.1; },
         bad + "embedding.minSegmentDuration must be >= 0"},
        {"min gap nan", [](auto& c) { c.postProcessing.minGapDurationSeconds = nan; },
         bad + "minGapDuration must be >= 0"},
        {"zero-vote negative while disabled", [](auto& c) { c.zeroVoteReembed.minDurationSeconds = -1e-05; },
         bad + "zeroVoteReembed.minDurationSeconds must be >= 0, got -1e-05"},
        {"min on negative", [](auto& c) { c.segmentation.minDurationOn = -1; },
         bad + "segmentation.minDurationOn must be >= 0"},
        {"min off nan", [](auto& c) { c.segmentation.minDurationOff = nan; },
         bad + "segmentation.minDurationOff must be >= 0"},
        {"onset and offset 0 pass",
         [](auto& c) {
             // The offset may equal the onset, so two zeros satisfy both ranges.
             c.segmentation.speechOnsetThreshold = 0.0f;
             c.segmentation.speechOffsetThreshold = 0.0f;
         },
         ""},
        {"onset 1.5 checked before offset",
         [](auto& c) {
             // Both values break their rules, and the text names the onset. The offset's range
             // ends at the onset, so it makes sense only once the onset itself is known to be
             // valid.
             c.segmentation.speechOnsetThreshold = 1.5f;
             c.segmentation.speechOffsetThreshold = 2.0f;
         },
         bad + "speechOnsetThreshold must be within [0, 1], got 1.5"},
        {"onset nan", [](auto& c) { c.segmentation.speechOnsetThreshold = nanf; },
         bad + "speechOnsetThreshold must be within [0, 1], got nan"},
        {"offset above onset",
         [](auto& c) {
             c.segmentation.speechOnsetThreshold = 0.5f;
             // 0.6 would lie within [0, 1] and fails only against the onset of 0.5. The number is
             // printed as a float, giving 0.6; widened to a double first, it would read
             // 0.6000000238418579.
             c.segmentation.speechOffsetThreshold = 0.6f;
         },
         bad + "speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6"},
        {"offset negative", [](auto& c) { c.segmentation.speechOffsetThreshold = -0.1f; },
         bad + "speechOffsetThreshold must be within [0, speechOnsetThreshold], got -0.1"},
        {"not checked: speaker counts, strategy, export",
         [](auto& c) {
             // Contradicting bounds, a count of 0 and a NaN similarity pass here, so code that
             // uses these fields can't take them as checked by validate().
             c.clustering.minSpeakers = 9;
             c.clustering.maxSpeakers = -1;
             c.clustering.numSpeakers = 0;
             c.embedding.skipStrategy = OfflineDiarizerConfig::MaskSimilarity{nanf};
             c.export_.embeddingsPath = "";
             c.zeroVoteReembed.enabled = true;
         },
         ""},
    };
    for (const auto& c : cases) {
        // A new default config for each case, so the edits don't add up.
        OfflineDiarizerConfig config;
        c.edit(config);
        EXPECT_EQ(validationFailure(config), c.expected) << c.name;
    }
}

TEST(OfflineDiarizerConfig, ValidateStopsAtTheFirstBrokenRuleAndKeepsTheCase) {
    OfflineDiarizerConfig config;
    // Batch size and onset are both out of range, and the text below names the batch size because
    // its rule comes first.
    config.embedding.batchSize = 99;
    config.segmentation.speechOnsetThreshold = 7.0f;
    EXPECT_EQ(validationFailure(config), "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits");
    config.clustering.threshold = -1;  // earlier in the order: hides the batch size
    try {
        config.validate();
        // FAIL() leaves the test function without throwing, so the handler below sees just what
        // validate() threw.
        FAIL() << "expected a throw";
    } catch (const OfflineDiarizationError& e) {
        // std::get throws if the variant holds another alternative, so the kind is asserted before
        // the message is read.
        ASSERT_TRUE(std::holds_alternative<OfflineDiarizationError::InvalidConfiguration>(e.kind()));
        // The stored message has no prefix; "Invalid configuration: " appears only in the text
        // from what().
        EXPECT_EQ(std::get<OfflineDiarizationError::InvalidConfiguration>(e.kind()).message,
                  "clustering.threshold must be within (0, 2], got -1.0");
    }
    // With the threshold valid again, the batch rule is reached once more, this time at its lower
    // limit. The onset of 7 is still out of range but is checked later.
    config.clustering.threshold = 1;
    config.embedding.batchSize = 0;
    try {
        config.validate();
        FAIL() << "expected a throw";
    } catch (const OfflineDiarizationError& e) {
        EXPECT_TRUE(std::holds_alternative<OfflineDiarizationError::InvalidBatchSize>(e.kind()));
    }
    EXPECT_EQ(config.embedding.batchSize, 0);  // left as it was
}

TEST(OfflineDiarizerConfig, NumbersInMessagesUseShortestRoundTripText) {
    struct Case {
        double value;
        const char* shown;
    };
    // The table pins the format: a trailing .0 on whole numbers, and an exponent for 1e-05 and
    // 1e16 but not for 0.0001. The sum 0.1 + 0.2 is a different double from 0.3, so it needs all
    // 17 digits to read back unchanged.
    const std::vector<Case> cases = {
        {2.5, "2.5"},      {1e-05, "1e-05"},  {0.0001, "0.0001"},     {inf, "inf"},      {-inf, "-inf"},
        {12345.0, "12345.0"}, {0.1 + 0.2, "0.30000000000000004"}, {1e16, "1e+16"}, {-1.5e-07, "-1.5e-07"},
        {123.456, "123.456"},
    };
    for (const auto& c : cases) {
        OfflineDiarizerConfig config;
        config.segmentation.windowDurationSeconds = 1;
        config.zeroVoteReembed.minDurationSeconds = -1;  // make the rule with a shown value fail
        config.clustering.threshold = c.value;
        const std::string message = validationFailure(config);
        // The threshold rule prints its value only when it fails. Values inside (0, 2] pass it, so
        // they have to be shown through the zero-vote rule instead.
        if (c.value > 0 && c.value <= 2) {
            EXPECT_EQ(message, "Invalid configuration: zeroVoteReembed.minDurationSeconds must be >= 0, got -1.0");
            config.clustering.threshold = 0.6;
            // Negated so that the rule breaks, hence the minus sign in the expected text: 0.0001
            // must end the message with "got -0.0001".
            config.zeroVoteReembed.minDurationSeconds = -c.value;
            EXPECT_EQ(validationFailure(config),
                      std::string("Invalid configuration: zeroVoteReembed.minDurationSeconds must be >= 0, got -") +
                          c.shown);
        } else {
            // Both rules are broken here. The threshold's comes first, so the -1 of the zero-vote
            // duration doesn't show.
            EXPECT_EQ(message, std::string("Invalid configuration: clustering.threshold must be within (0, 2], got ") +
                                   c.shown);
        }
    }
}

TEST(OfflineDiarizerConfig, SampleCountsTruncateAndStepNeverFallsBelowOne) {
    struct Case {
        double window;
        std::int64_t rate;
        double ratio;
        std::int64_t perWindow;
        std::int64_t perStep;
    };
    // In the last row 0.0001 s at 7 samples per second make 0.0007 samples. The window count stays
    // 0 and just the step is raised to 1, since windows that advance by 0 would not move on.
    const std::vector<Case> cases = {
        {10.0, 16000, 0.2, 160000, 32000},
        {10.0, 16000, 1.0, 160000, 160000},
        {0.99999, 3, 0.5, 2, 1},       // 2.99997 truncates to 2; 1.0
        {1.0, 16000, 1e-9, 16000, 1},  // the step truncates to 0: raised to 1
        {5.0, 8000, 0.33, 40000, 13200},
        {0.0001, 7, 0.5, 0, 1},  // no whole sample in the window
    };
    for (const auto& c : cases) {
        OfflineDiarizerConfig config;
        config.segmentation.windowDurationSeconds = c.window;
        config.segmentation.sampleRate = c.rate;
        config.segmentation.stepRatio = c.ratio;
        EXPECT_EQ(config.samplesPerWindow(), c.perWindow) << c.window << " s at " << c.rate;
        EXPECT_EQ(config.samplesPerStep(), c.perStep) << c.window << " s, ratio " << c.ratio;
    }
}

TEST(OfflineDiarizerConfig, AWindowWithNoSampleCountIsAnInvalidConfiguration) {
    // At the default rate of 16000, 6e14 s are 9.6e18 samples, more than the roughly 9.22e18 that
    // std::int64_t can hold, and converting such a double is undefined in C++. The other two
    // values lie far beyond that limit.
    for (double window : {inf, 1e300, 6e14}) {
        OfflineDiarizerConfig config;
        config.segmentation.windowDurationSeconds = window;  // passes rule 3, no upper bound there
        EXPECT_THROW((void)config.samplesPerWindow(), OfflineDiarizationError) << window;
        // With the default ratio of 0.2, the step for 6e14 s would be 1.92e18 and fit the type,
        // yet it must be refused along with the window.
        EXPECT_THROW((void)config.samplesPerStep(), OfflineDiarizationError) << window;
        const std::string message = validationFailure(config);
        // rfind() with position 0 can match only at the start, so this compares the beginning of
        // the text and leaves the rest open.
        EXPECT_EQ(message.rfind("Invalid configuration: segmentation window has no sample count", 0), 0u) << message;
    }
    OfflineDiarizerConfig nanRatio;
    nanRatio.segmentation.stepRatio = nan;  // validate() catches this by rule, the accessor must not convert it
    EXPECT_THROW((void)nanRatio.samplesPerStep(), OfflineDiarizationError);
    OfflineDiarizerConfig largest;
    largest.segmentation.windowDurationSeconds = 5e14;  // 8e18 samples: still a count
    // 5e14 * 16000 = 8e18 can be held exactly by a double, so the count is compared to the last
    // digit.
    EXPECT_EQ(largest.samplesPerWindow(), 8000000000000000000);
}

TEST(OfflineDiarizerConfig, SpeakerCountVariantsReplaceOnlyTheCountFields) {
    OfflineDiarizerConfig base;
    // Two fields are moved off their defaults, so a variant built from a fresh config instead of
    // from base would fail the final comparison.
    base.clustering.threshold = 0.9;
    base.exposeChunkEmbeddings = true;
    // Bounds and an exact count exclude each other, and either form of withSpeakers() clears what
    // the other one sets. The chain from bounded to exact to rebounded goes through both
    // directions.
    const auto bounded = base.withSpeakers(2, 5);
    EXPECT_EQ(bounded.clustering.minSpeakers, 2);
    EXPECT_EQ(bounded.clustering.maxSpeakers, 5);
    EXPECT_FALSE(bounded.clustering.numSpeakers);

    const auto exact = bounded.withSpeakers(3);
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
    EXPECT_FALSE(exact.clustering.minSpeakers);
    EXPECT_FALSE(exact.clustering.maxSpeakers);

    // The second argument selects the form with bounds, and std::nullopt leaves the upper end
    // open. With one argument, the 2 would be an exact count.
    const auto rebounded = exact.withSpeakers(2, std::nullopt);
    EXPECT_EQ(rebounded.clustering.minSpeakers, 2);
    EXPECT_FALSE(rebounded.clustering.maxSpeakers);
    EXPECT_FALSE(rebounded.clustering.numSpeakers);

    // Everything else is carried over; the source is untouched.
    auto expected = base;
    expected.clustering.minSpeakers = 2;
    expected.clustering.maxSpeakers = std::nullopt;
    // Also compares the threshold of 0.9 and exposeChunkEmbeddings, which have come through three
    // calls by now.
    EXPECT_EQ(rebounded, expected);
    EXPECT_FALSE(base.clustering.minSpeakers);
}

TEST(OfflineDiarizerConfig, FlatInitialiserAndAliasesMapToNestedFields) {
    // The arguments are positional, and a swap of two neighbours of one type would compile.
    // Neighbouring numbers therefore differ, such as Fa 0.1 and Fb 0.9, onset 0.6 and offset 0.4,
    // or 0.05 and 0.15 for the minimum durations.
    const OfflineDiarizerConfig flat(0.7, 0.1, 0.9, 5.0, 8000, 0.5, 16, false, OfflineDiarizerConfig::MaskSimilarity{0.95f},
                                     0.5, 0.25, false, 0.6f, 0.4f, 0.05, 0.15, 12, 0.001, std::string("/x/e.json"));
    EXPECT_DOUBLE_EQ(flat.clustering.threshold, 0.7);
    EXPECT_DOUBLE_EQ(flat.clustering.warmStartFa, 0.1);
    EXPECT_DOUBLE_EQ(flat.clustering.warmStartFb, 0.9);
    EXPECT_DOUBLE_EQ(flat.segmentation.windowDurationSeconds, 5.0);
    EXPECT_EQ(flat.segmentation.sampleRate, 8000);
    EXPECT_DOUBLE_EQ(flat.segmentation.stepRatio, 0.5);
    EXPECT_EQ(flat.embedding.batchSize, 16);
    EXPECT_FALSE(flat.embedding.excludeOverlap);
    // Wrapping the value in the variant type gives both sides the same type, so the comparison
    // covers the alternative as well as its number.
    EXPECT_EQ(flat.embedding.skipStrategy, OfflineDiarizerConfig::EmbeddingSkipStrategy(OfflineDiarizerConfig::MaskSimilarity{0.95f}));
    EXPECT_DOUBLE_EQ(flat.embedding.minSegmentDurationSeconds, 0.5);
    EXPECT_DOUBLE_EQ(flat.postProcessing.minGapDurationSeconds, 0.25);
    EXPECT_FALSE(flat.postProcessing.exclusiveSegments);
    EXPECT_FLOAT_EQ(flat.segmentation.speechOnsetThreshold, 0.6f);
    EXPECT_FLOAT_EQ(flat.segmentation.speechOffsetThreshold, 0.4f);
    EXPECT_DOUBLE_EQ(flat.segmentation.minDurationOn, 0.05);
    EXPECT_DOUBLE_EQ(flat.segmentation.minDurationOff, 0.15);
    EXPECT_EQ(flat.vbx.maxIterations, 12);
    EXPECT_DOUBLE_EQ(flat.vbx.convergenceTolerance, 0.001);
    EXPECT_EQ(flat.export_.embeddingsPath, "/x/e.json");
    // Fixed by the flat form.
    EXPECT_TRUE(flat.clustering.constrainedAssignment);
    EXPECT_FALSE(flat.clustering.minSpeakers || flat.clustering.maxSpeakers || flat.clustering.numSpeakers);
    EXPECT_EQ(flat.zeroVoteReembed, OfflineDiarizerConfig::ZeroVoteReembed::disabled());
    EXPECT_FALSE(flat.exposeChunkEmbeddings);
    // Arguments after the first may be left out and then take the default values, so the default
    // threshold alone gives the default config.
    EXPECT_EQ(OfflineDiarizerConfig(0.6), OfflineDiarizerConfig::defaultConfig());

    // Each alias reads and writes its nested field.
    OfflineDiarizerConfig config;
    // The aliases return references, so an assignment lands in the nested field itself. They are
    // checked together below.
    config.clusteringThreshold() = 1.1;
    config.Fa() = 0.2;
    config.Fb() = 0.3;
    config.windowDuration() = 8.0;
    config.sampleRate() = 22050;
    config.segmentationStepRatio() = 0.4;
    config.embeddingBatchSize() = 8;
    config.embeddingExcludeOverlap() = false;
    config.embeddingSkipStrategy() = OfflineDiarizerConfig::MaskSimilarity{0.5f};
    config.minSegmentDuration() = 2.0;
    config.minGapDuration() = 0.3;
    config.exclusiveSegments() = false;
    config.speechOnsetThreshold() = 0.7f;
    config.speechOffsetThreshold() = 0.2f;
    config.segmentationMinDurationOn() = 0.01;
    config.segmentationMinDurationOff() = 0.02;
    config.maxVBxIterations() = 3;
    config.convergenceTolerance() = 0.5;
    config.embeddingExportPath() = "p";
    // The same values in the order of the flat form, whose mapping was checked above. If Fa()
    // wrote to the field behind Fb(), for example, the two configs would differ.
    const OfflineDiarizerConfig viaFlat(1.1, 0.2, 0.3, 8.0, 22050, 0.4, 8, false,
                                        OfflineDiarizerConfig::MaskSimilarity{0.5f}, 2.0, 0.3, false, 0.7f, 0.2f, 0.01,
                                        0.02, 3, 0.5, std::string("p"));
    EXPECT_EQ(config, viaFlat);
    // Reading through a const reference needs const versions of the aliases; without them the
    // lines below would not compile.
    const OfflineDiarizerConfig& constView = config;
    EXPECT_DOUBLE_EQ(constView.clusteringThreshold(), 1.1);
    EXPECT_EQ(constView.sampleRate(), 22050);
    EXPECT_EQ(constView.embeddingExportPath(), "p");
}

}  // namespace OfflineDiarizerConfigTests
