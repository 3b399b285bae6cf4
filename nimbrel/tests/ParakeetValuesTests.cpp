/*
 * Pins down the value types and small steps around the Parakeet decoder without loading a model.
 * Hand-built configurations, tokens, JSON and arrays go in, and exact values or whole error texts
 * are expected back. Array tests fill the elements with numbers that encode their own position, so
 * a swapped axis or a wrong stride shows up as a wrong value. The tests share no state and can run
 * in any order.
 */
#include "nimbrel/tests/support/TestHelpers.hpp"
#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV2.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace parakeetValuesTests {

using nimbrel::ASRConfig;
using nimbrel::ASRError;
using nimbrel::ASRResult;
using nimbrel::TokenTiming;
using orvanta::platform::ml::MLMultiArray;
using orvanta::platform::ml::MLMultiArrayDataType;

// Takes a callable that is expected to throw and gives back the error text, so that whole messages
// can be compared.
const auto messageOf = nimbrel::testsupport::errorText;

TEST(ParakeetValues, ConfigurationClampsAndDefaults) {
    // Varies the two settings that are clamped and holds the other arguments fixed.
    const auto build = [](std::int64_t concurrency, double minGap) {
        return ASRConfig(16000, nimbrel::TdtConfig::defaultConfig(), 1024, concurrency, true, 480000, std::nullopt, false, true, minGap);
    };
    // Concurrency has a floor of 1: both 0 and -3 become 1, while 2 passes unchanged.
    EXPECT_EQ(build(0, 1.5).parallelChunkConcurrency, 1);
    EXPECT_EQ(build(-3, 1.5).parallelChunkConcurrency, 1);
    EXPECT_EQ(build(2, 1.5).parallelChunkConcurrency, 2);
    // The gap has a floor of 0.5, so 0.2 is raised and 2.0 is kept.
    EXPECT_EQ(build(2, 0.2).seamGapRepairMinGapSeconds, 0.5);
    EXPECT_EQ(build(2, 2.0).seamGapRepairMinGapSeconds, 2.0);
    // NaN compares false with every number, so a plain less-than test would let it through; it has
    // to end up at the floor as well.
    EXPECT_EQ(build(2, std::nan("")).seamGapRepairMinGapSeconds, 0.5);
    EXPECT_TRUE(ASRConfig::defaultConfig().melChunkContext());
    ASRConfig off;
    // An explicit false must win over the default, which is true.
    off.melChunkContextOverride = false;
    EXPECT_FALSE(off.melChunkContext());
    EXPECT_EQ(ASRConfig::defaultConfig().tdtConfig.blankId, 8192);

    // The settings of blank-1024 models.
    ASRConfig noRepair = build(3, 2.0);
    noRepair.seamGapRepair = false;
    // The blank id passed in is not 1024, so the decoder rewrites it and resets seam repair to on
    // with a gap of 1.5. The concurrency of 3 is not part of that and survives.
    const nimbrel::TdtDecoderV2 v2(noRepair);
    EXPECT_EQ(v2.config.tdtConfig.blankId, 1024);
    EXPECT_TRUE(v2.config.seamGapRepair);
    EXPECT_EQ(v2.config.seamGapRepairMinGapSeconds, 1.5);
    EXPECT_EQ(v2.config.parallelChunkConcurrency, 3);
    // With blank 1024 already set the configuration is kept whole: repair stays off and the gap
    // stays 2.0. The rewrite therefore depends on the blank id.
    ASRConfig already = noRepair;
    already.tdtConfig.blankId = 1024;
    EXPECT_EQ(nimbrel::TdtDecoderV2(already).config, already);
}

TEST(ParakeetValues, ResultsAndTheirDocuments) {
    ASRResult result;
    result.text = "bonjour";
    result.confidence = 0.5f;
    result.duration = 10;
    result.processingTime = 0.5;
    // Audio seconds over processing seconds: 10 / 0.5 = 20.
    EXPECT_FLOAT_EQ(result.rtfx(), 20.0f);
    const nlohmann::json minimal = result;
    // Absent optional fields are left out of the document, so the four values set above are its
    // only keys.
    EXPECT_EQ(minimal.size(), 4u);
    EXPECT_EQ(minimal.get<ASRResult>(), result);

    result.tokenTimings = std::vector<TokenTiming>{{" bon", 5, 0.0, 0.08, 0.9f}};
    result.ctcDetectedTerms = std::vector<std::string>{"Orvanta"};
    const nlohmann::json full = result;
    EXPECT_EQ(full.get<ASRResult>(), result);
    EXPECT_EQ(full["tokenTimings"][0]["tokenId"], 5);
    // Duration and processing time are missing here, and reading must fail instead of filling in
    // defaults.
    EXPECT_THROW(nlohmann::json::parse(R"({"text": "x", "confidence": 1})").get<ASRResult>(), nlohmann::json::exception);

    // An instant result has no finite speed: its document carries null, not an invalid number.
    result.processingTime = 0;
    result.duration = 0;
    // Zero over zero gives NaN, which is unequal even to itself, hence isnan.
    EXPECT_TRUE(std::isnan(result.rtfx()));
    // The term lists are taken as passed, so nullopt clears the detected terms set above, while
    // the token timings carry over.
    const auto rescored = result.withRescoring("Orvanta", std::nullopt, std::vector<std::string>{"Orvanta"});
    EXPECT_EQ(rescored.text, "Orvanta");
    EXPECT_FALSE(rescored.ctcDetectedTerms.has_value());
    EXPECT_EQ(rescored.tokenTimings, result.tokenTimings);
}

TEST(ParakeetValues, WordTimingsFromPieces) {
    // This mark opens a new word; a piece without it is joined to the word before.
    const std::string mark = "\u2581";
    EXPECT_TRUE(nimbrel::buildWordTimings({}).empty());
    // Special tokens are dropped, so a list made up of them yields no words.
    EXPECT_TRUE(nimbrel::buildWordTimings({{"<blank>", 0, 0, 0.1, 1}, {"<pad>", 1, 0, 0.1, 1}}).empty());
    // A word runs from the start of its first piece to the end of its last. "Hel" from 0.0 and
    // "lo" up to 0.16 give Hello, and the full stop, having no mark, stretches world to 0.40.
    const auto words = nimbrel::buildWordTimings(
        {{mark + "Hel", 1, 0.0, 0.08, 1}, {"lo", 2, 0.08, 0.16, 1}, {mark + "world", 3, 0.24, 0.32, 1}, {".", 4, 0.32, 0.40, 1}});
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], (nimbrel::WordTiming{"Hello", 0.0, 0.16}));
    EXPECT_EQ(words[1], (nimbrel::WordTiming{"world.", 0.24, 0.40}));
    // A bare mark has no text of its own, so the word starts with abc at 0.08 and not with the
    // mark at 0.0.
    EXPECT_EQ(nimbrel::buildWordTimings({{mark, 1, 0.0, 0.08, 1}, {"abc", 2, 0.08, 0.16, 1}}),
              (std::vector<nimbrel::WordTiming>{{"abc", 0.08, 0.16}}));
    EXPECT_TRUE(nimbrel::buildWordTimings({{mark + " ", 1, 0.0, 0.08, 1}}).empty());
    // A first piece without the mark still opens a word.
    EXPECT_EQ(nimbrel::buildWordTimings({{"abc", 1, 0.5, 0.6, 1}}).front().word, "abc");
}

TEST(ParakeetValues, ErrorTexts) {
    EXPECT_STREQ(ASRError(ASRError::FileAccessFailed{"/tmp/a.wav", "x"}).what(), "Failed to access audio file at /tmp/a.wav: x");
    EXPECT_STREQ(ASRError(ASRError::UnsupportedPlatform{"y"}).what(), "y");
    EXPECT_STREQ(ASRError::processingFailed("boom").what(), "ASR processing failed: boom");
    EXPECT_STREQ(ASRError(ASRError::InvalidAudioData{}).what(), "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
    // The bin is an index into the list, so five entries accept 0 to 4. The values 5 and -1 lie
    // just outside at either end.
    EXPECT_EQ(messageOf([] { nimbrel::TdtDurationMapping::mapDurationBin(5, {0, 1, 2, 3, 4}); }),
              "ASR processing failed: Duration bin index out of range: 5");
    EXPECT_EQ(messageOf([] { nimbrel::TdtDurationMapping::mapDurationBin(-1, {0, 1, 2, 3, 4}); }),
              "ASR processing failed: Duration bin index out of range: -1");
    EXPECT_EQ(nimbrel::TdtDurationMapping::mapDurationBin(4, {0, 1, 2, 3, 4}), 4);
}

TEST(ParakeetValues, DecoderStateCopiesAndUpdates) {
    auto state = nimbrel::TdtDecoderState::make(2);
    // The first dimension is the layer count given to make.
    EXPECT_EQ(state.hiddenState.shape(), (std::vector<std::int64_t>{2, 1, 640}));
    state.hiddenState.setValue(0, 3.0);
    state.lastToken = 9;
    state.timeJump = -2;
    state.predictorOutput = MLMultiArray({1, 640, 1}, MLMultiArrayDataType::float32);
    // The copy needs arrays of its own: writing 7.0 into it below must leave 3.0 in the source.
    // The last token and time jump are taken over, but the cached predictor output is not.
    auto copy = nimbrel::TdtDecoderState::copying(state);
    EXPECT_FALSE(copy.predictorOutput.has_value());
    EXPECT_EQ(copy.lastToken, 9);
    EXPECT_EQ(copy.timeJump, -2);
    copy.hiddenState.setValue(0, 7.0);
    EXPECT_EQ(state.hiddenState.value(0), 3.0);

    MLMultiArray hOut({2, 1, 640}, MLMultiArrayDataType::float32);
    hOut.setValue(0, 1.0);
    orvanta::platform::ml::MLDictionaryFeatureProvider output;
    output.set("h_out", orvanta::platform::ml::MLFeatureValue(hOut));
    // The output built above has no cell entry, so update must leave the cell array alone;
    // comparing pointers shows that even its storage stays in place.
    const auto cellBefore = state.cellState.dataPointer();
    state.update(output);
    EXPECT_EQ(state.hiddenState.value(0), 1.0);
    EXPECT_EQ(state.cellState.dataPointer(), cellBefore);

    EXPECT_EQ(messageOf([] { nimbrel::TdtDecoderState::make(0); }), "ASR processing failed: Invalid decoder layer count: 0");
}

TEST(ParakeetValues, EncoderFramesAndProjections) {
    // The same frames as [1, H, T] and [1, T, H]; with H == T the first reading wins.
    MLMultiArray hiddenMajor({1, 4, 3}, MLMultiArrayDataType::float32);
    MLMultiArray timeMajor({1, 3, 4}, MLMultiArrayDataType::float32);
    // Each value is 10 * t + h and so names its own place: frame 2, element 3 holds 23 in both
    // layouts.
    for (std::int64_t h = 0; h < 4; ++h) {
        for (std::int64_t t = 0; t < 3; ++t) {
            const std::int64_t a[3] = {0, h, t};
            const std::int64_t b[3] = {0, t, h};
            hiddenMajor.setValue(a, static_cast<double>(10 * t + h));
            timeMajor.setValue(b, static_cast<double>(10 * t + h));
        }
    }
    // The stated length of 99 exceeds the three frames stored, so the count is cut to 3.
    const nimbrel::EncoderFrameView viewA(hiddenMajor, 99, 4);
    const nimbrel::EncoderFrameView viewB(timeMajor, 99, 4);
    EXPECT_EQ(viewA.count(), 3);
    float frameA[8] = {};
    float frameB[4] = {};
    // A stride of 2 puts the four elements in slots 0, 2, 4 and 6, which is why frameA needs eight
    // floats and frameB four.
    viewA.copyFrame(2, frameA, 2);
    viewB.copyFrame(2, frameB, 1);
    for (int h = 0; h < 4; ++h) {
        EXPECT_EQ(frameA[2 * h], 20.0f + static_cast<float>(h));
        EXPECT_EQ(frameB[h], 20.0f + static_cast<float>(h));
    }
    EXPECT_EQ(nimbrel::EncoderFrameView(MLMultiArray({1, 4, 4}, MLMultiArrayDataType::float32), 4, 4).hiddenAxis(), 1);

    // Many frames, read out of order and across tile boundaries, back and forth,
    // and only the valid ones: both layouts give every frame exactly.
    constexpr std::int64_t kHidden = 70;
    constexpr std::int64_t kTime = 41;
    MLMultiArray wideHiddenMajor({1, kHidden, kTime}, MLMultiArrayDataType::float32);
    MLMultiArray wideTimeMajor({1, kTime, kHidden}, MLMultiArrayDataType::float32);
    for (std::int64_t h = 0; h < kHidden; ++h) {
        for (std::int64_t t = 0; t < kTime; ++t) {
            const std::int64_t a[3] = {0, h, t};
            const std::int64_t b[3] = {0, t, h};
            // With h below 70, 1000 * t + h is different for every element, and the largest,
            // 40069, is exact in a float, so the checks can use plain equality.
            wideHiddenMajor.setValue(a, static_cast<double>(1000 * t + h));
            wideTimeMajor.setValue(b, static_cast<double>(1000 * t + h));
        }
    }
    // Here the stated length, 37, is below the 41 stored frames and sets the count, the reverse of
    // the 99 above.
    const nimbrel::EncoderFrameView wideA(wideHiddenMajor, 37, kHidden);
    const nimbrel::EncoderFrameView wideB(wideTimeMajor, 37, kHidden);
    EXPECT_EQ(wideA.count(), 37);
    // The order jumps between both ends, returns to 36 and crosses between 15, 16 and 17 and
    // between 31 and 32, so a view that held on to converted frames would be caught giving stale
    // ones.
    for (std::int64_t t : {36, 0, 17, 16, 15, 31, 32, 1, 36, 35}) {
        // No frame contains -1, so the slots between strided elements show whether the copy wrote
        // outside its own places.
        std::vector<float> fromA(2 * kHidden, -1.0f);
        std::vector<float> fromB(kHidden, -1.0f);
        wideA.copyFrame(t, fromA.data(), 2);
        wideB.copyFrame(t, fromB.data(), 1);
        for (std::int64_t h = 0; h < kHidden; ++h) {
            ASSERT_EQ(fromA[static_cast<std::size_t>(2 * h)], static_cast<float>(1000 * t + h)) << "frame " << t << ", element " << h;
            ASSERT_EQ(fromA[static_cast<std::size_t>(2 * h + 1)], -1.0f);
            ASSERT_EQ(fromB[static_cast<std::size_t>(h)], static_cast<float>(1000 * t + h));
        }
    }
    float beyond[kHidden];
    // Frame 37 exists in the array but lies past the valid length, so it must be refused.
    EXPECT_EQ(messageOf([&] { wideA.copyFrame(37, beyond, 1); }), "ASR processing failed: Encoder frame index out of range: 37");

    struct Case {
        std::vector<std::int64_t> shape;
        MLMultiArrayDataType type;
        std::int64_t valid;
        std::string message;
    };
    // Each row breaks one rule, checked against a hidden size of 4: three dimensions, a batch of
    // 1, an axis of the hidden size, at least one valid frame and a supported element type.
    const std::vector<Case> cases{
        {{4, 3}, MLMultiArrayDataType::float32, 3, "ASR processing failed: Invalid encoder output shape: [4, 3]"},
        {{2, 4, 3}, MLMultiArrayDataType::float32, 3, "ASR processing failed: Unsupported batch dimension: 2"},
        {{1, 5, 3}, MLMultiArrayDataType::float32, 3, "ASR processing failed: Encoder hidden size mismatch: [1, 5, 3], expected 4"},
        {{1, 4, 3}, MLMultiArrayDataType::float32, 0, "ASR processing failed: Encoder output has no frames"},
        {{1, 4, 3}, MLMultiArrayDataType::float16, 3, "ASR processing failed: Unsupported encoder output type: float16"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageOf([&] { nimbrel::EncoderFrameView(MLMultiArray(c.shape, c.type), c.valid, 4); }), c.message);
    float sink[4];
    EXPECT_EQ(messageOf([&] { viewA.copyFrame(3, sink, 1); }), "ASR processing failed: Encoder frame index out of range: 3");

    MLMultiArray column({1, 640, 1}, MLMultiArrayDataType::float32);
    MLMultiArray row({1, 1, 640}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < 640; ++i) {
        column.setValue(i, static_cast<double>(i));
        row.setValue(i, static_cast<double>(i));
    }
    const auto fromColumn = nimbrel::TdtModelInference::normalizeDecoderProjection(column, std::nullopt);
    const auto fromRow = nimbrel::TdtModelInference::normalizeDecoderProjection(row, std::nullopt);
    // Both shapes must come out in the same linear order; steps of 97 sample seven indices, from 0
    // to 582.
    for (std::int64_t i = 0; i < 640; i += 97) EXPECT_EQ(fromColumn.value(i), fromRow.value(i));
    EXPECT_EQ(messageOf([&] {
                  // A prepared array of 1x320x2 also holds 640 values, so it is the shape that is
                  // checked and not the element count.
                  nimbrel::TdtModelInference::normalizeDecoderProjection(column, MLMultiArray({1, 320, 2}, MLMultiArrayDataType::float32));
              }),
              "ASR processing failed: Prepared decoder step shape mismatch: 1x320x2");
    EXPECT_EQ(messageOf([&] { nimbrel::TdtModelInference::normalizeDecoderProjection(MLMultiArray({1, 640, 2}, MLMultiArrayDataType::float32), std::nullopt); }),
              "ASR processing failed: Decoder projection time axis must be 1: [1, 640, 2]");
}

TEST(ParakeetValues, TokenFilters) {
    const std::string mark = "\u2581";
    // Ids 506, 12 and 40 serve the blocklist; 7 to 10 serve the script filter, with 8 as the
    // Cyrillic entry.
    const nimbrel::Vocabulary vocabulary{{506, mark + "the"}, {12, mark + "le"}, {40, mark + "la"}, {7, mark + "hello"}, {8, mark + "\u043f\u0440\u0438"},
                                         {9, mark + "42"},   {10, mark}};
    const std::optional<std::vector<std::int64_t>> ids = std::vector<std::int64_t>{506, 12, 40};
    // Matched to ids by position: 5 for 506, 4 for 12 and 4.5 for 40.
    const std::optional<std::vector<float>> logits = std::vector<float>{5, 4, 4.5f};

    std::int64_t label = 506;
    float score = 0.9f;
    // Label and score are changed in place. The blocked 506 gives way to the best candidate left,
    // 40 with 4.5 ahead of 12 with 4.
    nimbrel::TdtDecoderV3::applyEnglishBlocklist(label, score, ids, logits, &vocabulary, 8192);
    EXPECT_EQ(label, 40);
    // The score is a softmax over all three candidates, with the blocked one still in the sum.
    // Relative to the top logit of 5 the terms are 1, exp(-1) and exp(-0.5), which gives about
    // 0.307.
    EXPECT_NEAR(score, std::exp(-0.5) / (1 + std::exp(-1.0) + std::exp(-0.5)), 1e-6);

    // The script filter takes the best candidate in the language's script; digits, a bare mark and blank stay.
    label = 7;
    score = 0.9f;
    // The Latin piece has the higher logit, 3 against 2, but it is not in the script of Russian,
    // so the Cyrillic one is taken.
    nimbrel::TdtDecoderV3::tokenLanguageFilter(label, score, std::vector<std::int64_t>{7, 8}, std::vector<float>{3, 2}, nimbrel::Language::russian,
                                               &vocabulary, 8192);
    EXPECT_EQ(label, 8);
    // A Cyrillic candidate is on offer in each round, so an unchanged label shows that the current
    // token was exempt and not that a replacement was lacking.
    for (std::int64_t kept : {9, 10, 8192}) {
        label = kept;
        nimbrel::TdtDecoderV3::tokenLanguageFilter(label, score, std::vector<std::int64_t>{8}, std::vector<float>{3}, nimbrel::Language::russian,
                                                   &vocabulary, 8192);
        EXPECT_EQ(label, kept);
    }
    label = 7;
    // With no language given there is no script to hold to, so the label stays although another
    // candidate is offered.
    nimbrel::TdtDecoderV3::tokenLanguageFilter(label, score, std::vector<std::int64_t>{8}, std::vector<float>{3}, std::nullopt, &vocabulary, 8192);
    EXPECT_EQ(label, 7);
}

}  // namespace parakeetValuesTests
