/*
 * Checks that unusable recogniser and voice activity settings are refused with an error that names
 * the setting. Each table row changes one field of a configuration that is valid by itself, and
 * expectRefused runs validate() on the result. Further checks construct the managers with a bad
 * configuration and no model at hand, which shows that the settings are checked before a model is
 * needed. Errors are compared by type and by text, so rewording a message can break these tests.
 */
#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "nimbrel/VAD/VadManager.hpp"
#include "nimbrel/VAD/VadTypes.hpp"
#include "nimbrel/tests/support/ErrorCase.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace ConfigurationValidationTests {

namespace {

using namespace nimbrel;
using nimbrel::testsupport::errorText;
// A comparison with NaN is false, so a check written as "value < 0" would let it through. The NaN
// rows make sure the range checks are not written that way alone.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row of a table: a single change that makes a valid Config invalid. The generic lambdas in
// the tables become std::function<void(Config&)> here, which is why the callers spell out Config.
template <class Config>
struct Broken {
    const char* what;
    std::function<void(Config&)> change;
    const char* named;  // the setting the message names
};

// The untouched configuration has to pass first; otherwise a row could be refused for a reason
// other than its own change. Error appears in no parameter, so the caller must name it.
template <class Config, class Error>
void expectRefused(const Config& valid, const std::vector<Broken<Config>>& rows) {
    EXPECT_NO_THROW(valid.validate());
    for (const auto& row : rows) {
        // A fresh copy for each row keeps the changes from adding up.
        Config config = valid;
        row.change(config);
        const std::string text = errorText<Error>([&] { config.validate(); });
        EXPECT_NE(text.find(row.named), std::string::npos) << row.what << ": " << text;
        // A setting's name could also turn up in an exception of the wrong type, so the name alone
        // does not prove that Error was thrown.
        EXPECT_EQ(text.find("other error"), std::string::npos) << row.what << ": " << text;
        EXPECT_NE(text, "nothing thrown") << row.what;
    }
}

// The baseline for the unified tests. The values go in by position, so a change to the order of
// the fields in UnifiedConfig has to be followed here.
const UnifiedConfig kUnified{70, 13, 13, 16000, 1280, 128, 2, 640, 1024, 10};

}  // namespace

// The rows reach into the nested tdtConfig as well, so validating an ASRConfig has to cover the
// settings inside it. In the bins {0, 1, -2} just the last is negative, so every bin needs
// checking and not the first alone.
TEST(RecogniserConfiguration, ParakeetSettingsTheDecoderCannotRunWithAreRefused) {
    expectRefused<ASRConfig, ASRError>(ASRConfig::defaultConfig(), {
        {"another sample rate", [](auto& c) { c.sampleRate = 8000; }, "sampleRate"},
        {"no hidden size", [](auto& c) { c.encoderHiddenSize = 0; }, "encoderHiddenSize"},
        {"no worker", [](auto& c) { c.parallelChunkConcurrency = 0; }, "parallelChunkConcurrency"},
        {"negative threshold", [](auto& c) { c.streamingThreshold = -1; }, "streamingThreshold"},
        {"NaN gap", [](auto& c) { c.seamGapRepairMinGapSeconds = kNaN; }, "seamGapRepairMinGapSeconds"},
        {"negative gap", [](auto& c) { c.seamGapRepairMinGapSeconds = -1; }, "seamGapRepairMinGapSeconds"},
        // Time would run backwards on a token of this duration.
        {"negative duration bin", [](auto& c) { c.tdtConfig.durationBins = {0, 1, -2}; }, "durationBins"},
        {"no duration bin", [](auto& c) { c.tdtConfig.durationBins.clear(); }, "durationBins"},
        {"no symbol per step", [](auto& c) { c.tdtConfig.maxSymbolsPerStep = 0; }, "maxSymbolsPerStep"},
        {"no token per chunk", [](auto& c) { c.tdtConfig.maxTokensPerChunk = 0; }, "maxTokensPerChunk"},
        {"negative blank", [](auto& c) { c.tdtConfig.blankId = -1; }, "blankId"},
        {"negative search", [](auto& c) { c.tdtConfig.boundarySearchFrames = -3; }, "boundarySearchFrames"},
        {"negative blank limit", [](auto& c) { c.tdtConfig.consecutiveBlankLimit = -1; }, "consecutiveBlankLimit"},
    });
    // The constructor's clamps stay: what they make is valid.
    EXPECT_NO_THROW(ASRConfig(16000, TdtConfig{}, 1024, 0, true, 480000, std::nullopt, false, true, kNaN).validate());

    // Checked before any model is taken.
    ASRConfig config;
    // Writing the field directly passes by the constructor, so the manager has to validate what it
    // is given. The message must carry the offending value, here -1.
    config.tdtConfig.durationBins = {-1};
    EXPECT_EQ(errorText<ASRError>([&] { AsrManager manager(config); }),
              "ASR processing failed: invalid TdtConfig: durationBins must not be negative, got -1");
}

// Zero is refused for the sizes and counts, while the two context lengths and the blank index are
// refused only when negative in these rows.
TEST(RecogniserConfiguration, UnifiedGeometryThatCannotWorkIsRefusedByBothManagers) {
    expectRefused<UnifiedConfig, ASRError>(kUnified, {
        {"no chunk", [](auto& c) { c.chunkFrames = 0; }, "chunkFrames"},
        {"negative left context", [](auto& c) { c.leftFrames = -1; }, "leftFrames"},
        {"negative look-ahead", [](auto& c) { c.rightFrames = -1; }, "rightFrames"},
        // latencyMs divides by it.
        {"no sample rate", [](auto& c) { c.sampleRate = 0; }, "sampleRate"},
        {"no frame", [](auto& c) { c.frameSamples = 0; }, "frameSamples"},
        {"no mel band", [](auto& c) { c.melFeatures = 0; }, "melFeatures"},
        {"no decoder layer", [](auto& c) { c.decoderLayers = 0; }, "decoderLayers"},
        {"no decoder width", [](auto& c) { c.decoderHidden = 0; }, "decoderHidden"},
        {"negative blank", [](auto& c) { c.blankIdx = -1; }, "blankIdx"},
        {"no symbol per frame", [](auto& c) { c.maxSymbolsPerFrame = 0; }, "maxSymbolsPerFrame"},
    });
    // One broken field is enough here, since the table above covers the others. What matters is
    // that both constructors call the check.
    UnifiedConfig broken = kUnified;
    broken.sampleRate = 0;
    EXPECT_THROW(UnifiedAsrManager(std::nullopt, broken, UnifiedEncoderPrecision::fp16), ASRError);
    EXPECT_THROW(StreamingUnifiedAsrManager(std::nullopt, broken, UnifiedEncoderPrecision::fp16), ASRError);
    // The same call with the intact settings succeeds, so the refusals above come from the sample
    // rate and not from the other arguments.
    EXPECT_NO_THROW(UnifiedAsrManager(std::nullopt, kUnified, UnifiedEncoderPrecision::fp16));
}

// Fields can be changed after construction, when the constructor's own checks no longer help;
// validate() has to catch the same ranges then.
TEST(VadConfiguration, ValuesSetFieldByFieldAreCheckedLikeTheConstructorChecksThem) {
    expectRefused<VadConfig, VadError>(VadConfig::defaultConfig(), {
        {"NaN threshold", [](auto& c) { c.defaultThreshold = std::nanf(""); }, "defaultThreshold"},
        {"threshold above 1", [](auto& c) { c.defaultThreshold = 1.5f; }, "defaultThreshold"},
        {"negative threshold", [](auto& c) { c.defaultThreshold = -0.1f; }, "defaultThreshold"},
    });
    // The error type depends on the path: a field changed afterwards gives VadError from
    // validate(), while a bad constructor argument gives std::invalid_argument.
    expectRefused<VadSegmentationConfig, VadError>(VadSegmentationConfig::defaultConfig(), {
        {"NaN split threshold", [](auto& c) { c.silenceThresholdForSplit = std::nanf(""); }, "silenceThresholdForSplit"},
        {"negative speech", [](auto& c) { c.minSpeechDuration = -1; }, "minSpeechDuration"},
        {"negative silence", [](auto& c) { c.minSilenceDuration = -0.5; }, "minSilenceDuration"},
        {"no longest run", [](auto& c) { c.maxSpeechDuration = 0; }, "maxSpeechDuration"},
        {"NaN padding", [](auto& c) { c.speechPadding = kNaN; }, "speechPadding"},
        {"negative offset", [](auto& c) { c.negativeThresholdOffset = -0.1f; }, "negativeThresholdOffset"},
        {"negative silence at the longest run", [](auto& c) { c.minSilenceAtMaxSpeech = -1; }, "minSilenceAtMaxSpeech"},
        {"negative threshold above 1", [](auto& c) { c.negativeThreshold = 2.0f; }, "negativeThreshold"},
    });
    // The constructor keeps its own error for the same ranges.
    EXPECT_THROW(VadSegmentationConfig(0.15, 0.75, 0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, true), std::invalid_argument);
}

TEST(VadConfiguration, TheManagerRefusesABadThresholdBeforeLookingForItsModel) {
    orvanta::testing::TempDir empty;
    VadConfig config;
    // 2.0 lies above the upper bound of 1. The expected text shows it as 2.000000, with six
    // decimals, so the number format is part of what is compared.
    config.defaultThreshold = 2.0f;
    // A missing model would be a loading failure; the threshold is named first.
    EXPECT_EQ(errorText<VadError>([&] { VadManager manager(config, empty.path()); }),
              "Model processing failed: invalid VadConfig: defaultThreshold must be in [0, 1], got 2.000000");
}

}  // namespace ConfigurationValidationTests
