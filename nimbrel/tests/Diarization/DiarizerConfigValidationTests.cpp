/*
 * Checks that a bad setting is refused with the same error text whether a config is validated
 * directly or handed to the object built from it. Every table starts from a config that must pass
 * and breaks one setting per row. The shared helper runs validate() on the broken copy first and
 * keeps its message as the yardstick for the constructor. Rows share no state, and a failure is
 * labelled with the row's own description.
 */
#include "nimbrel/Diarizer/Core/DiarizerConfig.hpp"
#include "nimbrel/Diarizer/Core/DiarizerManager.hpp"
#include "nimbrel/Diarizer/DiarizerError.hpp"
#include "nimbrel/Diarizer/DiarizerTimeline.hpp"
#include "nimbrel/Diarizer/DiarizerTypes.hpp"
#include "nimbrel/Diarizer/Sortformer/SortformerConfig.hpp"
#include "nimbrel/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "nimbrel/Diarizer/Sortformer/SortformerError.hpp"
#include "nimbrel/tests/support/ErrorCase.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace DiarizerConfigValidationTests {

namespace {

using namespace nimbrel;
using nimbrel::testsupport::errorText;

// One way to spoil a valid Config. The change edits a copy in place, and std::function lets rows
// with different lambdas share one vector; their auto& parameter becomes Config& here.
template <class Config>
struct Broken {
    const char* what;
    std::function<void(Config&)> change;
    // Matched as a substring, so a bare field name is enough and the rest of the wording may
    // change.
    const char* named;  // what the message names
};

// Every row refused by validate() with Error, its message naming the setting,
// and refused the same way by `make` before anything else is set up.
template <class Error, class Config, class Make>
void expectRefused(const Config& valid, const std::vector<Broken<Config>>& rows, Make make) {
    // The base must pass both ways first. If it were already refused, a row could fail for a
    // reason unrelated to its own change.
    EXPECT_NO_THROW(valid.validate());
    EXPECT_NO_THROW(make(valid));
    for (const auto& row : rows) {
        // A fresh copy per row keeps one row's damage out of the next.
        Config config = valid;
        row.change(config);
        const std::string text = errorText<Error>([&] { config.validate(); });
        EXPECT_NE(text.find(row.named), std::string::npos) << row.what << ": " << text;
        // An object that got further and failed for another reason, or worded its refusal
        // differently, would not match here.
        EXPECT_EQ(errorText<Error>([&] { make(config); }), text) << row.what;
    }
}

}  // namespace

// The base is the default config, whose chunk is 10 s long, so the first row makes overlap and
// chunk equal. Speaker counts of 0 and -2 are refused while the default of -1 passes, so the check
// can't simply reject negative numbers.
TEST(DiarizerConfiguration, ChunkedDiariserSettingsAreCheckedWhenTheManagerIsMade) {
    expectRefused<DiarizerError>(
        DiarizerConfig::defaultConfig(),
        std::vector<Broken<DiarizerConfig>>{
            {"overlap as long as the chunk", [](auto& c) { c.chunkOverlap = 10.0f; }, "Invalid chunk configuration"},
            {"negative overlap", [](auto& c) { c.chunkOverlap = -1.0f; }, "Invalid chunk configuration"},
            {"chunk under half a second", [](auto& c) { c.chunkDuration = 0.4f; }, "Invalid chunk configuration"},
            {"NaN chunk", [](auto& c) { c.chunkDuration = std::nanf(""); }, "Invalid chunk configuration"},
            {"NaN threshold", [](auto& c) { c.clusteringThreshold = std::nanf(""); }, "clusteringThreshold"},
            {"negative speech", [](auto& c) { c.minSpeechDuration = -1.0f; }, "minSpeechDuration"},
            {"infinite update", [](auto& c) { c.minEmbeddingUpdateDuration = INFINITY; }, "minEmbeddingUpdateDuration"},
            {"negative gap", [](auto& c) { c.minSilenceGap = -0.5f; }, "minSilenceGap"},
            {"negative active frames", [](auto& c) { c.minActiveFramesCount = -1.0f; }, "minActiveFramesCount"},
            {"no speaker", [](auto& c) { c.numClusters = 0; }, "numClusters"},
            {"negative speaker count", [](auto& c) { c.numClusters = -2; }, "numClusters"},
        },
        [](const DiarizerConfig& config) { DiarizerManager manager(config); });
}

// NaN compares false with every number, so a plain test for values at or below zero would let the
// NaN rows through. The padding, run and storage counts are integers and only need the negative
// case.
TEST(DiarizerConfiguration, TimelineSettingsAreCheckedWhenTheTimelineIsMade) {
    expectRefused<DiarizerError>(
        DiarizerTimelineConfig::make(2, 0.08f),
        std::vector<Broken<DiarizerTimelineConfig>>{
            {"no frame duration", [](auto& c) { c.frameDurationSeconds = 0.0f; }, "frameDurationSeconds"},
            {"NaN frame duration", [](auto& c) { c.frameDurationSeconds = std::nanf(""); }, "frameDurationSeconds"},
            {"NaN onset", [](auto& c) { c.onsetThreshold = std::nanf(""); }, "onsetThreshold"},
            {"infinite offset", [](auto& c) { c.offsetThreshold = INFINITY; }, "offsetThreshold"},
            {"negative pad", [](auto& c) { c.onsetPadFrames = -1; }, "onsetPadFrames"},
            {"negative off pad", [](auto& c) { c.offsetPadFrames = -2; }, "offsetPadFrames"},
            {"negative run", [](auto& c) { c.minFramesOn = -1; }, "minFramesOn"},
            {"negative gap", [](auto& c) { c.minFramesOff = -1; }, "minFramesOff"},
            {"negative store", [](auto& c) { c.maxStoredFrames = -1; }, "maxStoredFrames"},
        },
        [](const DiarizerTimelineConfig& config) { DiarizerTimeline timeline(config); });
    // A negative speaker count keeps the timeline's own error.
    EXPECT_THROW(DiarizerTimeline(DiarizerTimelineConfig::make(-1, 0.08f)), std::invalid_argument);
    // This case can't be a table row: rows need one error type from both paths, but here the
    // constructor has to throw std::invalid_argument.
    EXPECT_THROW(DiarizerTimelineConfig::make(-1, 0.08f).validate(), DiarizerError);
}

// The counts and strides that must be at least 1 are tried at 0. The FIFO length is tried only at
// -1, so this table says nothing about an empty FIFO.
TEST(DiarizerConfiguration, SortformerSettingsAreCheckedBeforeTheDiariserSetsUp) {
    expectRefused<SortformerError>(
        SortformerConfig::defaultConfig(),
        std::vector<Broken<SortformerConfig>>{
            {"no speaker", [](auto& c) { c.numSpeakers = 0; }, "numSpeakers"},
            {"no chunk", [](auto& c) { c.chunkLen = 0; }, "chunkLen"},
            {"negative FIFO", [](auto& c) { c.fifoLen = -1; }, "fifoLen"},
            {"no subsampling", [](auto& c) { c.subsamplingFactor = 0; }, "subsamplingFactor"},
            {"no mel stride", [](auto& c) { c.melStride = 0; }, "melStride"},
            {"NaN silence threshold", [](auto& c) { c.silenceThreshold = std::nanf(""); }, "silenceThreshold"},
            {"infinite boost", [](auto& c) { c.strongBoostRate = INFINITY; }, "strongBoostRate"},
        },
        [](const SortformerConfig& config) { SortformerDiarizer diarizer(config); });
}

}  // namespace DiarizerConfigValidationTests
