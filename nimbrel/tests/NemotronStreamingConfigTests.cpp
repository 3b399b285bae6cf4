/*
 * Pins down the streaming chunk sizes and the model geometry that goes with them. Each chunk size
 * maps to a raw millisecond value, a repository and folder names, and two of the three also have
 * built-in geometry. Loading metadata.json fills absent keys from the 1120 ms values, whereas a
 * default-constructed record holds the 2240 ms ones. A damaged value raises an ASRError naming its
 * key, and a file that cannot be read or parsed fails with a different error. Records changed in
 * code after creation are covered by validate, which names the offending key in the same way.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace nemotronStreamingConfigTests {

namespace {

using nimbrel::ASRError;
using nimbrel::NemotronChunkSize;
using nimbrel::NemotronStreamingConfig;
namespace t = orvanta::testing;

// Each call writes to a fresh folder that is gone once the function returns, so the record must
// not depend on the file afterwards. Exceptions from load pass straight through to the caller.
NemotronStreamingConfig loadText(const std::string& text) {
    t::TempDir dir;
    t::writeFile(dir / "metadata.json", text);
    return NemotronStreamingConfig::load(dir / "metadata.json");
}

TEST(NemotronChunkSize, CasesRawValuesFoldersAndRepositories) {
    // This is an ASSERT because the loop below indexes the list by table row; a shorter list would
    // be read out of bounds.
    ASSERT_EQ(nimbrel::allNemotronChunkSizes.size(), 3u);
    // The rows must stay in the order of allNemotronChunkSizes, largest chunk first, because they
    // are matched by position.
    const struct {
        NemotronChunkSize size;
        std::int64_t raw;
        const char* subdirectory;
        const char* repoId;
        const char* folder;
    } table[] = {
        {NemotronChunkSize::ms2240, 2240, "nemotron_coreml_2240ms", "Halvena/nemotron-speech-streaming-en-0.6b-coreml/2240ms",
         "nemotron-streaming/2240ms"},
        {NemotronChunkSize::ms1120, 1120, "nemotron_coreml_1120ms", "Halvena/nemotron-speech-streaming-en-0.6b-coreml/1120ms",
         "nemotron-streaming/1120ms"},
        {NemotronChunkSize::ms560, 560, "nemotron_coreml_560ms", "Halvena/nemotron-speech-streaming-en-0.6b-coreml/560ms",
         "nemotron-streaming/560ms"},
    };
    // The raw value is checked in both directions, so a size added to only one of the two
    // conversions would show up here once it has a row.
    for (std::size_t i = 0; i < std::size(table); ++i) {
        const auto& row = table[i];
        EXPECT_EQ(nimbrel::allNemotronChunkSizes[i], row.size) << row.raw;  // declaration order
        EXPECT_EQ(nimbrel::toRaw(row.size), row.raw);
        EXPECT_EQ(nimbrel::nemotronChunkSizeFromRaw(row.raw), row.size);
        EXPECT_EQ(nimbrel::subdirectory(row.size), row.subdirectory);
        EXPECT_EQ(nimbrel::toRaw(nimbrel::repo(row.size)), row.repoId);
        EXPECT_EQ(nimbrel::RepoInfo::folderName(nimbrel::repo(row.size)), row.folder);
    }
    // Near misses such as 2241 and 1119 give nothing: a raw value is matched exactly and never
    // rounded to the closest size.
    for (const std::int64_t raw : {1000, 0, -560, 2241, 1119, 5600})
        EXPECT_EQ(nimbrel::nemotronChunkSizeFromRaw(raw), std::nullopt) << raw;
}

TEST(NemotronStreamingConfig, TheTwoBuiltInValueSets) {
    // No arguments: the 2240 ms model.
    const NemotronStreamingConfig none;
    EXPECT_EQ(none.sampleRate, 16000);
    EXPECT_EQ(none.melFeatures, 128);
    EXPECT_EQ(none.chunkMelFrames, 224);
    EXPECT_EQ(none.chunkMs, 2240);
    EXPECT_EQ(none.preEncodeCache, 9);
    // The total is the chunk plus the cached frames: 224 + 9 = 233.
    EXPECT_EQ(none.totalMelFrames, 233);
    EXPECT_EQ(none.vocabSize, 1024);
    EXPECT_EQ(none.blankIdx, 1024);
    EXPECT_EQ(none.encoderDim, 1024);
    EXPECT_EQ(none.decoderHidden, 640);
    EXPECT_EQ(none.decoderLayers, 2);
    EXPECT_EQ(none.cacheChannelShape, (std::vector<std::int64_t>{1, 24, 70, 1024}));
    EXPECT_EQ(none.cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));
    // A chunk has 160 samples per mel frame: 224 * 160 = 35840.
    EXPECT_EQ(none.chunkSamples(), 35840);

    // Missing keys: the 1120 ms model; only the chunk numbers differ.
    auto expected = none;
    // The three values change together: half the frames, half the duration, and a total of 112 + 9
    // = 121.
    expected.chunkMelFrames = 112;
    expected.chunkMs = 1120;
    expected.totalMelFrames = 121;
    EXPECT_EQ(NemotronStreamingConfig::metadataDefaults(), expected);
    EXPECT_EQ(NemotronStreamingConfig::metadataDefaults().chunkSamples(), 17920);

    // The default constructor and metadataDefaults give different models, so which defaults apply
    // depends on how the record was made.
    EXPECT_EQ(NemotronStreamingConfig::builtIn(NemotronChunkSize::ms2240), none);
    EXPECT_EQ(NemotronStreamingConfig::builtIn(NemotronChunkSize::ms1120), expected);
    // Nothing fixes the 560 ms geometry but its own metadata.json.
    try {
        // The call has to throw. The message must mention both the size and metadata.json, so that
        // a caller learns where the geometry has to come from.
        NemotronStreamingConfig::builtIn(NemotronChunkSize::ms560);
        FAIL() << "560 ms has no built-in geometry";
    } catch (const ASRError& e) {
        EXPECT_TRUE(std::holds_alternative<ASRError::ProcessingFailed>(e.kind()));
        EXPECT_NE(std::string(e.what()).find("560"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("metadata.json"), std::string::npos) << e.what();
    }

    // Memberwise creation keeps every field given.
    const NemotronStreamingConfig given{8000, 80, 56, 560, 4, 60, 500, 500, 256, 320, 1, {1, 2, 3}, {4, 5}};
    // The count follows the mel frames, 56 * 160 = 8960, and not the sample rate: 560 ms at 8000
    // Hz would be only 4480.
    EXPECT_EQ(given.chunkSamples(), 8960);
    EXPECT_EQ(given.cacheTimeShape, (std::vector<std::int64_t>{4, 5}));
}

TEST(NemotronStreamingConfig, ReadsMetadataWithDefaultsForMissingKeys) {
    EXPECT_EQ(loadText("{}"), NemotronStreamingConfig::metadataDefaults());

    // Only the chunk keys given: the rest keeps the 1120 ms defaults.
    auto partial = loadText(R"({"chunk_mel_frames": 224, "chunk_ms": 2240, "total_mel_frames": 233})");
    // These three fields are the only ones in which the two value sets differ, so setting them on
    // top of the 1120 ms defaults reproduces the default-constructed record.
    EXPECT_EQ(partial, NemotronStreamingConfig{});

    // Every key, with values unlike any default, plus unknown keys and whole
    // numbers written with a fraction.
    const auto full = loadText(R"({
        "sample_rate": 8000, "mel_features": 80, "chunk_mel_frames": 56, "chunk_ms": 560.0,
        "pre_encode_cache": 0, "total_mel_frames": 65, "vocab_size": 13087, "blank_idx": 13087,
        "encoder_dim": 512, "decoder_hidden": 320, "decoder_layers": 1,
        "cache_channel_shape": [1, 24, 56, 1024], "cache_time_shape": [1, 17, 512, 8.0],
        "model_name": "x", "streaming": true, "extra": {"chunk_ms": 9}
    })");
    const NemotronStreamingConfig expected{8000, 80, 56, 560, 0, 65, 13087, 13087, 512, 320, 1, {1, 24, 56, 1024}, {1, 17, 512, 8}};
    // An explicit pre_encode_cache of 0 is kept and not taken for a missing key. The chunk_ms
    // nested inside "extra" does not override the top-level 560.
    EXPECT_EQ(full, expected);
    EXPECT_EQ(full.chunkSamples(), 8960);
}

TEST(NemotronStreamingConfig, DamagedValuesAreErrorsNamingTheKey) {
    // A damaged file must not turn silently into the 1120 ms geometry.
    const struct {
        // Several numbers are chosen to look harmless after narrowing: 4294967424 cut to 32 bits
        // is 128, a normal mel_features value, and 18446744073709551615 has all 64 bits set, which
        // reads as -1 when signed. 2147483648 is one above the largest signed 32-bit value. Among
        // the shapes, 65536 cubed is 2^48 elements, while nine dimensions of 1 multiply to just 1,
        // so that row is about the number of dimensions and not the size.
        const char* json;
        const char* key;
    } table[] = {
        {R"({"chunk_ms": "2240"})", "chunk_ms"},
        {R"({"chunk_mel_frames": true})", "chunk_mel_frames"},
        {R"({"total_mel_frames": null})", "total_mel_frames"},
        {R"({"pre_encode_cache": 9.5})", "pre_encode_cache"},
        {R"({"vocab_size": [1024]})", "vocab_size"},
        {R"({"sample_rate": 0})", "sample_rate"},
        {R"({"mel_features": 0})", "mel_features"},
        {R"({"mel_features": 4294967424})", "mel_features"},  // 2^32 + 128
        {R"({"blank_idx": -1})", "blank_idx"},
        {R"({"blank_idx": 2147483648})", "blank_idx"},
        {R"({"chunk_mel_frames": -112})", "chunk_mel_frames"},
        {R"({"pre_encode_cache": -1})", "pre_encode_cache"},
        {R"({"decoder_layers": 18446744073709551615})", "decoder_layers"},
        {R"({"encoder_dim": 1e300})", "encoder_dim"},
        {R"({"cache_channel_shape": "1,24,70,1024"})", "cache_channel_shape"},
        {R"({"cache_channel_shape": []})", "cache_channel_shape"},
        {R"({"cache_channel_shape": [1, 24, 0, 1024]})", "cache_channel_shape"},
        {R"({"cache_time_shape": [1, 24, -1024, 8]})", "cache_time_shape"},
        {R"({"cache_time_shape": [1, "24", 1024, 8]})", "cache_time_shape"},
        {R"({"cache_time_shape": [1, 24.5, 1024, 8]})", "cache_time_shape"},
        {R"({"cache_time_shape": [65536, 65536, 65536]})", "cache_time_shape"},
        {R"({"cache_time_shape": [1, 1, 1, 1, 1, 1, 1, 1, 1]})", "cache_time_shape"},
    };
    for (const auto& row : table) {
        // ADD_FAILURE does not leave the loop, so one accepted row does not hide the results of
        // the rows after it.
        try {
            loadText(row.json);
            ADD_FAILURE() << row.json << " was accepted";
        } catch (const ASRError& e) {
            EXPECT_TRUE(std::holds_alternative<ASRError::ProcessingFailed>(e.kind())) << row.json;
            const std::string what = e.what();
            // rfind with position 0 can only match at the start, so this requires the message to
            // begin with the prefix.
            EXPECT_EQ(what.rfind("ASR processing failed: Invalid metadata.json: ", 0), 0u) << what;
            // The key is searched for with its quotes, so a longer name that merely contains it
            // does not count.
            EXPECT_NE(what.find(std::string("\"") + row.key + "\""), std::string::npos) << row.json << ": " << what;
        }
    }
    // The bounds themselves are accepted.
    const auto edges = loadText(R"({"blank_idx": 2147483647, "pre_encode_cache": 0, "mel_features": 1024,
                                   "cache_time_shape": [16384, 16384]})");
    // The largest signed 32-bit value passes, although vocab_size stays at its default of 1024:
    // load does not require the blank id to lie near the vocabulary size.
    EXPECT_EQ(edges.blankIdx, 2147483647);
    EXPECT_EQ(edges.melFeatures, 1024);
}

TEST(NemotronStreamingConfig, FileAndFormatFailures) {
    // These texts are all valid JSON, but none is an object, so there is no key to name and the
    // message is fixed.
    for (const char* text : {"[1, 2]", "1120", "\"metadata\"", "null"}) {
        try {
            loadText(text);
            ADD_FAILURE() << text << " was accepted";
        } catch (const ASRError& e) {
            EXPECT_STREQ(e.what(), "ASR processing failed: Invalid metadata.json format") << text;
        }
    }
    // Unreadable and unparsable files fail with the reader's own errors.
    t::TempDir dir;
    // Nothing was written to this folder, so the file does not exist.
    EXPECT_THROW(NemotronStreamingConfig::load(dir / "metadata.json"), orvanta::platform::files::FileError);
    // The ASRError handler comes first so that such an error is reported; the broader handler
    // after it accepts any other standard exception.
    for (const char* text : {"", "{\"chunk_ms\": 1120", "not json"}) {
        try {
            loadText(text);
            ADD_FAILURE() << text << " was accepted";
        } catch (const ASRError&) {
            ADD_FAILURE() << "a parse failure became an ASRError: " << text;
        } catch (const std::exception&) {
        }
    }
}

TEST(NemotronStreamingConfig, ValidateRefusesARecordTheRecogniserCannotRunAndNamesTheKey) {
    struct Row {
        const char* key;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*spoil)(NemotronStreamingConfig&);
    };
    // Each row breaks one field of a valid record. The last leaves a total of 9 - 1 = 8 frames,
    // fewer than the cache alone needs. 44100 is refused although it is positive, so the sample
    // rate is checked for more than its sign.
    const Row table[] = {
        {"chunk_mel_frames", [](NemotronStreamingConfig& c) { c.chunkMelFrames = -224; }},
        {"vocab_size", [](NemotronStreamingConfig& c) { c.vocabSize = 0; }},
        {"encoder_dim", [](NemotronStreamingConfig& c) { c.encoderDim = 1 << 20; }},
        {"cache_channel_shape", [](NemotronStreamingConfig& c) { c.cacheChannelShape = {1, 24, -70, 1024}; }},
        {"cache_time_shape", [](NemotronStreamingConfig& c) { c.cacheTimeShape = {}; }},
        {"sample_rate", [](NemotronStreamingConfig& c) { c.sampleRate = 44100; }},
        {"total_mel_frames", [](NemotronStreamingConfig& c) { c.totalMelFrames = c.preEncodeCache - 1; }},
    };
    // The unmodified built-in records must pass, so a refusal below can be put down to the one
    // field that was spoiled.
    for (const auto size : {NemotronChunkSize::ms2240, NemotronChunkSize::ms1120}) EXPECT_NO_THROW(NemotronStreamingConfig::builtIn(size).validate());
    for (const Row& row : table) {
        SCOPED_TRACE(row.key);
        // A new record for each row keeps the damage from adding up; otherwise a later row could
        // fail on an earlier row's key.
        NemotronStreamingConfig config;
        row.spoil(config);
        try {
            config.validate();
            ADD_FAILURE() << "accepted";
        } catch (const ASRError& e) {
            EXPECT_TRUE(std::holds_alternative<ASRError::ProcessingFailed>(e.kind()));
            const std::string message = e.what();
            // The wording differs from the "Invalid metadata.json" of load, which separates a bad
            // record from a bad file.
            EXPECT_NE(message.find("Invalid streaming configuration"), std::string::npos) << message;
            EXPECT_NE(message.find(std::string("\"") + row.key + "\""), std::string::npos) << message;
        }
    }
}

}  // namespace

}  // namespace nemotronStreamingConfigTests
