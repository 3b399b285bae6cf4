/*
 * Checks that model metadata survives decoding, gives the right derived sizes and shapes the
 * recurrent state, and that bad metadata is refused. Config text goes through fromConfigText,
 * where missing keys and wrong types surface as the JSON library's exceptions and out-of-range
 * values as LSEENDError; the LSEENDState constructor refuses bad records too. State objects are
 * handles on tensors: assignment shares them, copy() doesn't, and reset() zeroes them in place.
 * The tests start from one small config and change a few fields at a time.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "nimbrel/Diarizer/LS-EEND/LSEENDError.hpp"
#include "nimbrel/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "nimbrel/Diarizer/LS-EEND/LSEENDState.hpp"

namespace LSEENDMetadataTests {

using nimbrel::LSEENDError;
using nimbrel::LSEENDMetadata;
using nimbrel::LSEENDState;
using orvanta::platform::ml::MLMultiArray;

// Small but complete, as a model's "config" entry writes it.
const char* snakeConfig = R"({"chunk_size": 10, "frame_duration_seconds": 0.1, "max_speakers": 4, "sample_rate": 8000,
  "max_nspks": 6, "hop_length": 80, "win_length": 200, "n_mels": 23, "context_size": 7, "subsampling": 10,
  "conv_delay": 4, "n_units": 8, "n_heads": 2, "enc_n_layers": 3, "dec_n_layers": 2, "conv_kernel_size": 5,
  "unrelated_key": "ignored"})";

LSEENDMetadata small() { return LSEENDMetadata::fromConfigText(snakeConfig); }

TEST(LSEENDMetadata, SnakeAndFieldNameKeysDecodeAlikeAndRoundTrip) {
    const auto m = small();
    EXPECT_EQ(m.chunkSize, 10);
    EXPECT_FLOAT_EQ(m.frameDurationSeconds, 0.1f);
    EXPECT_EQ(m.maxNspks, 6);
    EXPECT_EQ(m.encNLayers, 3);
    EXPECT_EQ(m.decNLayers, 2);
    EXPECT_EQ(m.convKernelSize, 5);

    // ordered_json keeps the order in which the encoder wrote its keys, so the list below pins
    // that order too; plain json would sort them.
    nlohmann::ordered_json encoded = m;
    std::vector<std::string> keys;
    for (const auto& [k, v] : encoded.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"chunkSize", "frameDurationSeconds", "maxSpeakers", "sampleRate", "maxNspks", "hopLength",
                                              "winLength", "nMels", "contextSize", "subsampling", "convDelay", "nUnits", "nHeads",
                                              "encNLayers", "decNLayers", "convKernelSize"}));
    const auto camel = LSEENDMetadata::fromConfigText(encoded.dump());
    EXPECT_EQ(nlohmann::json(camel), nlohmann::json(m));
    EXPECT_EQ(nlohmann::json(camel), nlohmann::json::parse(encoded.dump()));
}

TEST(LSEENDMetadata, DecodingFailsWithTheJsonReadersError) {
    auto json = nlohmann::json::parse(snakeConfig);
    for (const char* key : {"chunk_size", "frame_duration_seconds", "conv_kernel_size"}) {
        auto missing = json;
        missing.erase(key);
        EXPECT_THROW(LSEENDMetadata::fromConfigText(missing.dump()), nlohmann::json::exception) << key;
    }
    // Plain nlohmann conversion to an integer would cut 10.5 to 10, so the decoder has to check
    // the stored type itself.
    for (const auto& value : {nlohmann::json("10"), nlohmann::json(10.5), nlohmann::json(true), nlohmann::json(nullptr)}) {
        auto wrong = json;
        wrong["n_heads"] = value;
        EXPECT_THROW(LSEENDMetadata::fromConfigText(wrong.dump()), nlohmann::json::exception) << value.dump();
    }
    EXPECT_THROW(LSEENDMetadata::fromConfigText("not json"), nlohmann::json::exception);
    EXPECT_THROW(LSEENDMetadata::fromConfigText("[1, 2]"), nlohmann::json::exception);
}

TEST(LSEENDMetadata, DerivedValues) {
    auto m = small();
    EXPECT_EQ(m.melFrames(), 105);  // (10 - 1) x 10 + 2 x 7 + 1
    // With one frame per chunk the term (chunkSize - 1) x subsampling is zero, and 2 x 7 + 1
    // remains.
    m.chunkSize = 1;
    for (std::int64_t sub : {1, 10, 64}) {
        m.subsampling = sub;
        EXPECT_EQ(m.melFrames(), 15) << sub;
    }
    // nFFT() is the smallest power of two not below winLength, so 512 stays and 513 goes up to
    // 1024; lengths of zero or less give 0.
    for (auto [win, nfft] : std::vector<std::pair<std::int64_t, std::int64_t>>{{400, 512}, {512, 512}, {513, 1024}, {1, 1}, {0, 0}, {-3, 0}}) {
        m.winLength = win;
        EXPECT_EQ(m.nFFT(), nfft) << win;
    }
    m.nUnits = 256;
    m.nHeads = 4;
    EXPECT_EQ(m.headDim(), 64);
    m.nUnits = 250;
    // Integer division: 250 / 4 is 62, and two units are left over.
    EXPECT_EQ(m.headDim(), 62);
    m.nHeads = 0;
    EXPECT_EQ(m.headDim(), 0);  // no division by zero; validate() refuses it
}

// Metadata comes from a downloaded file and sizes every state tensor: each
// bad value must be refused, naming its field, before anything is allocated.
TEST(LSEENDMetadata, RefusesOutOfRangeFieldsNamingThem) {
    struct Case {
        const char* key;
        nlohmann::json value;
        const char* field;
    };
    // Values lie beyond both ends of the ranges. INT64_MAX would overflow in a size product or in
    // the search for a power of two, so a field has to be bounded before anything is derived from
    // it; 1e300 is more than a float can hold.
    const std::vector<Case> cases = {
        {"n_heads", 0, "nHeads"},
        {"n_heads", -2, "nHeads"},
        {"n_heads", 9, "nHeads"},  // more heads than units: headDim 0
        {"n_units", 0, "nUnits"},
        {"n_units", 1'000'000, "nUnits"},
        {"chunk_size", 0, "chunkSize"},
        {"chunk_size", -1, "chunkSize"},
        {"chunk_size", INT64_MAX, "chunkSize"},
        {"subsampling", 0, "subsampling"},
        {"context_size", -1, "contextSize"},
        {"conv_delay", -1, "convDelay"},
        {"enc_n_layers", 0, "encNLayers"},
        {"dec_n_layers", 100'000, "decNLayers"},
        {"conv_kernel_size", 0, "convKernelSize"},
        {"max_nspks", 0, "maxNspks"},
        {"max_speakers", -4, "maxSpeakers"},
        {"sample_rate", 0, "sampleRate"},
        {"hop_length", 0, "hopLength"},
        {"win_length", 0, "winLength"},
        {"win_length", INT64_MAX, "winLength"},
        {"n_mels", 0, "nMels"},
        {"frame_duration_seconds", 0, "frameDurationSeconds"},
        {"frame_duration_seconds", -0.1, "frameDurationSeconds"},
        {"frame_duration_seconds", 1e300, "frameDurationSeconds"},
    };
    for (const auto& c : cases) {
        auto json = nlohmann::json::parse(snakeConfig);
        json[c.key] = c.value;
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        try {
            LSEENDMetadata::fromConfigText(json.dump());
            ADD_FAILURE() << "accepted";
        } catch (const LSEENDError& e) {
            EXPECT_TRUE(std::holds_alternative<LSEENDError::InitializationFailed>(e.kind()));
            // The message uses the field's name and not the config key: a bad "n_heads" must be
            // reported as "nHeads".
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
        }
    }
}

TEST(LSEENDMetadata, RefusesFieldsThatAreEachFineButTogetherHuge) {
    struct Case {
        std::vector<std::pair<const char*, std::int64_t>> values;
        const char* tensor;
    };
    // Sizes are products, so limits on single fields aren't enough. The second case comes to 2^36
    // floats, or 256 GiB. In the third, a window has 9999 x 1024 + 2 x 7 + 1 = 10238991 frames of
    // 1024 bands, about 10.5 billion floats.
    const std::vector<Case> cases = {
        // 256 layers x 256 slots x 1024 heads x 16 x 16 floats: 64 GiB of decoder state.
        {{{"n_units", 16'384}, {"n_heads", 1'024}, {"dec_n_layers", 256}, {"max_nspks", 256}}, "decRetKv"},
        // One head over 16384 units: 256 x 16384^2 floats.
        {{{"n_units", 16'384}, {"n_heads", 1}, {"enc_n_layers", 256}}, "encRetKv"},
        {{{"chunk_size", 10'000}, {"subsampling", 1'024}, {"n_mels", 1'024}}, "mel input"},
    };
    for (const auto& c : cases) {
        auto json = nlohmann::json::parse(snakeConfig);
        for (const auto& [key, value] : c.values) json[key] = value;
        try {
            LSEENDMetadata::fromConfigText(json.dump());
            ADD_FAILURE() << c.tensor << " accepted";
        } catch (const LSEENDError& e) {
            EXPECT_NE(std::string(e.what()).find(c.tensor), std::string::npos) << e.what();
        }
    }
    // The state constructor checks a record built in code too.
    auto m = small();
    m.nHeads = 0;
    EXPECT_THROW(LSEENDState{m}, LSEENDError);
}

// The array is a handle: setValue can be called on a const one, and it writes memory that other
// handles may share.
void fill(const MLMultiArray& a, double v) {
    for (std::int64_t i = 0; i < a.count(); ++i) a.setValue(i, v);
}
// Exact comparison works for the values used here, 0 and 1.5, which a float32 stores without
// rounding. An empty array counts as equal.
bool allEqual(const MLMultiArray& a, double v) {
    for (std::int64_t i = 0; i < a.count(); ++i) {
        if (a.value(i) != v) return false;
    }
    return true;
}
// The pointers lead into s and hold only as long as it lives, so pass a named state and not a
// temporary.
std::vector<const MLMultiArray*> tensors(const LSEENDState& s) {
    return {&s.encRetKv, &s.encRetScale, &s.encConvCache, &s.cnnWindow, &s.decRetKv, &s.decRetScale};
}

TEST(LSEENDState, ShapesFollowTheMetadata) {
    const LSEENDState s(small());
    using Shape = std::vector<std::int64_t>;
    // The last two axes are the head size, 8 units over 2 heads. The decoder's second axis below
    // is maxNspks, 6, and not maxSpeakers, 4.
    EXPECT_EQ(s.encRetKv.shape(), (Shape{3, 1, 2, 4, 4}));
    EXPECT_EQ(s.encRetScale.shape(), (Shape{3, 1}));
    EXPECT_EQ(s.encConvCache.shape(), (Shape{3, 1, 5, 8}));
    EXPECT_EQ(s.cnnWindow.shape(), (Shape{1, 8, 8}));
    EXPECT_EQ(s.decRetKv.shape(), (Shape{2, 6, 2, 4, 4}));
    EXPECT_EQ(s.decRetScale.shape(), (Shape{2, 1}));
    for (const auto* t : tensors(s)) {
        EXPECT_EQ(t->dataType(), orvanta::platform::ml::MLMultiArrayDataType::float32);
        EXPECT_TRUE(allEqual(*t, 0.0));
    }

    auto m = small();
    m.convDelay = 0;
    const LSEENDState noDelay(m);
    // The last axis shrinks from 8 at a delay of 4 to 0, and reset() and copy() have to cope with
    // a tensor that has no elements.
    EXPECT_EQ(noDelay.cnnWindow.shape(), (Shape{1, 8, 0}));
    noDelay.reset();
    EXPECT_NO_THROW(noDelay.copy());
}

TEST(LSEENDState, ResetSharedHandlesAndCopies) {
    const LSEENDState source(small());
    for (const auto* t : tensors(source)) fill(*t, 1.5);

    // A copy of the record shares the tensors, so a reset reaches it.
    const LSEENDState shared = source;
    // This handle is taken before the reset. It reads zero afterwards only if reset() clears the
    // memory in place instead of putting new tensors into the state.
    const MLMultiArray heldBefore = source.decRetKv;
    const LSEENDState snapshot = source.copy();
    const LSEENDState destination(small());
    // destination is const, so its tensors can't be exchanged for others; the values have to be
    // written into the memory it already has.
    source.copy(destination);
    const MLMultiArray destinationTensor = destination.encConvCache;

    source.reset();
    EXPECT_TRUE(allEqual(heldBefore, 0.0));
    for (const auto* t : tensors(shared)) EXPECT_TRUE(allEqual(*t, 0.0));
    // copy() and copy(to:) hold their own contents.
    for (const auto* t : tensors(snapshot)) EXPECT_TRUE(allEqual(*t, 1.5));
    for (const auto* t : tensors(destination)) EXPECT_TRUE(allEqual(*t, 1.5));
    EXPECT_EQ(destination.encConvCache.dataPointer(), destinationTensor.dataPointer());
    EXPECT_NE(snapshot.encRetKv.dataPointer(), source.encRetKv.dataPointer());
}

TEST(LSEENDError, Messages) {
    EXPECT_STREQ(LSEENDError::missingConfig().what(), "No `config` found in model metadata");
    EXPECT_STREQ(LSEENDError::modelMissingAfterDownload("/m/ls-eend", "300ms/ls_eend_ch_300ms.mlmodelc").what(),
                 "HF download completed but mlmodelc missing at /m/ls-eend. Expected HF path: 300ms/ls_eend_ch_300ms.mlmodelc");
    const auto stride = LSEENDError::probsInnermostStride({40, 4, 2});
    EXPECT_STREQ(stride.what(), "Probs innermost stride must be 1. CoreML model produced strides: [40, 4, 2].");
    EXPECT_TRUE(std::holds_alternative<LSEENDError::InferenceFailed>(stride.kind()));
    // 2415 is 105 frames x 23 bands, the mel input size of the small config above.
    const auto size = LSEENDError::inputSizeMismatch(12, 2415);
    EXPECT_STREQ(size.what(), "Input size mismatch: new=12 expected=2415");
    EXPECT_TRUE(std::holds_alternative<LSEENDError::InvalidInputSize>(size.kind()));
    EXPECT_TRUE(std::holds_alternative<LSEENDError::NotInitialized>(LSEENDError(LSEENDError::NotInitialized{}).kind()));
}

}  // namespace LSEENDMetadataTests
