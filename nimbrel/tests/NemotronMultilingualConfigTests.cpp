/*
 * Checks how the JSON metadata of a multilingual streaming model becomes a configuration record,
 * and what that record then answers. Texts go through a real metadata.json in a temporary
 * directory into Config::load, so defaults, derived values and error messages are tested from the
 * file onwards. Other cases set the fields in code and call promptId or validate on the result, or
 * ask languageDirectory, which needs no record. Load accepts some records that validate refuses,
 * such as a prompt id beyond the prompt count, so the two have separate tables of bad values. The
 * cases share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "nimbrel/tests/support/SpeechModelFixtures.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace nemotronMultilingualConfigTests {

namespace {

using nimbrel::ASRError;
using Config = nimbrel::NemotronMultilingualStreamingConfig;
namespace t = orvanta::testing;

// The directory object ends with this call, so the returned Config must hold everything it read
// and cannot go back to the file. A load error passes through to the caller, which the failure
// tests rely on.
Config loadText(const std::string& text) {
    t::TempDir dir;
    t::writeFile(dir / "metadata.json", text);
    return Config::load(dir / "metadata.json");
}

TEST(NemotronMultilingualStreamingConfig, DefaultsAndDerivedDefaults) {
    const Config none;
    EXPECT_EQ(none.sampleRate, 16000);
    EXPECT_EQ(none.melFeatures, 128);
    EXPECT_EQ(none.chunkMelFrames, 112);
    // The derived numbers agree with each other: 112 frames of 10 ms make 1120 ms, 112 + 9 gives
    // the 121 total frames below, and 1120 ms at 16 samples per ms is the 17920 of chunkSamples().
    EXPECT_EQ(none.chunkMs, 1120);
    EXPECT_EQ(none.preEncodeCache, 9);
    EXPECT_EQ(none.totalMelFrames, 121);
    EXPECT_EQ(none.vocabSize, 13087);
    EXPECT_EQ(none.blankIdx, 13087);
    EXPECT_EQ(none.encoderDim, 1024);
    EXPECT_EQ(none.decoderHidden, 640);
    EXPECT_EQ(none.decoderLayers, 2);
    EXPECT_EQ(none.cacheChannelShape, (std::vector<std::int64_t>{1, 24, 56, 1024}));
    EXPECT_EQ(none.cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));
    EXPECT_EQ(none.numPrompts, 128);
    // The same id as the "auto" entry in the default dictionary below; changing one without the
    // other would give "auto" and an absent language different prompts.
    EXPECT_EQ(none.defaultPromptId, 101);
    EXPECT_EQ(none.promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 101}}));
    EXPECT_TRUE(none.langTagTokenIds.empty());
    EXPECT_EQ(none.chunkSamples(), 17920);

    // Ties the loader's fallbacks to the member initialisers: a default changed in only one of the
    // two places makes this comparison fail.
    EXPECT_EQ(loadText("{}"), none);

    // Chunk length and encoder input follow the chunk frames read, not constants.
    const auto half = loadText(R"({"chunk_mel_frames": 56})");
    // 56 frames x 10 ms = 560 ms, 56 + 9 = 65 frames, and 560 ms x 16 samples = 8960.
    EXPECT_EQ(half.chunkMs, 560);
    EXPECT_EQ(half.totalMelFrames, 65);
    EXPECT_EQ(half.chunkSamples(), 8960);
    // The + 9 is fixed: "pre_encode_cache" does not move it.
    EXPECT_EQ(loadText(R"({"chunk_mel_frames": 56, "pre_encode_cache": 4})").totalMelFrames, 65);
    // Given values win over the derived ones.
    const auto given = loadText(R"({"chunk_mel_frames": 56, "chunk_ms": 600, "total_mel_frames": 70})");
    EXPECT_EQ(given.chunkMs, 600);
    EXPECT_EQ(given.totalMelFrames, 70);

    // The blank id falls back to the vocabulary size read.
    const auto vocab = loadText(R"({"vocab_size": 5000})");
    EXPECT_EQ(vocab.vocabSize, 5000);
    EXPECT_EQ(vocab.blankIdx, 5000);
    // Zero is a real id here. A loader that took 0 for "not given" would return 5000 instead.
    EXPECT_EQ(loadText(R"({"vocab_size": 5000, "blank_idx": 0})").blankIdx, 0);
}

TEST(NemotronMultilingualStreamingConfig, ReadsAShippedMetadataFile) {
    t::TempDir dir;
    // The overrides differ from the defaults of 112, 1120 and 121, so a loader that ignored the
    // file could not pass the checks below.
    const auto folder = nimbrel::testsupport::runFixtureScript("multilingual_fixtures.py", "folder", dir / "m",
                                                               {"chunk_mel_frames=56", "chunk_ms=560", "total_mel_frames=65"});
    const auto config = Config::load(folder / "metadata.json");
    EXPECT_EQ(config.chunkMelFrames, 56);
    EXPECT_EQ(config.chunkMs, 560);
    EXPECT_EQ(config.totalMelFrames, 65);
    EXPECT_EQ(config.vocabSize, 51);
    EXPECT_EQ(config.blankIdx, 51);  // not in the file: the vocabulary size
    EXPECT_EQ(config.promptDictionary.size(), 13u);
    EXPECT_EQ(config.promptDictionary.at("pt-BR"), 6);
    // 51 is absent from the set: in this fixture it is the blank id, not a language tag.
    EXPECT_EQ(config.langTagTokenIds, (std::set<std::int64_t>{40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 52}));

    // Every key with values unlike the defaults, unknown keys ignored,
    // duplicate tag ids collapsed, whole numbers written with a fraction.
    const auto full = loadText(R"({
        "sample_rate": 8000, "mel_features": 80, "chunk_mel_frames": 56, "chunk_ms": 560.0,
        "pre_encode_cache": 0, "total_mel_frames": 66, "vocab_size": 4000, "blank_idx": 4001,
        "encoder_dim": 512, "decoder_hidden": 320, "decoder_layers": 1,
        "cache_channel_shape": [1, 17, 56, 512], "cache_time_shape": [1, 17, 512, 8.0],
        "num_prompts": 16, "default_prompt_id": 15, "prompt_dictionary": {"fr": 3, "de": 4.0},
        "lang_tag_token_ids": [7, 3, 7, 3.0], "model": "x", "extra": {"chunk_ms": 9}
    })");
    // Aggregate initialisation fills the fields in declaration order, so reordering the struct's
    // members means reordering this list. The total of 66 is deliberately not 56 + 9 = 65, which
    // shows that the file's value was used; the tag ids 7, 3, 7, 3.0 end up as the set {3, 7}.
    const Config expected{8000, 80, 56, 560, 0, 66, 4000, 4001, 512, 320, 1, {1, 17, 56, 512}, {1, 17, 512, 8}, 16, 15,
                          {{"fr", 3}, {"de", 4}}, {3, 7}};
    EXPECT_EQ(full, expected);
    // An empty table is a table: no "auto" is added back.
    EXPECT_TRUE(loadText(R"({"prompt_dictionary": {}})").promptDictionary.empty());
}

// Several rows hold numbers that would look valid after a careless conversion. 4294967424 cut to
// 32 bits is 128, the default mel count, and 18446744073709551615 read as a signed 64-bit number
// is -1. The shape of three 65536s has only positive dimensions, but their product is 2^48. A null
// counts as a damaged value, not as an absent key.
TEST(NemotronMultilingualStreamingConfig, DamagedValuesAreErrorsNamingTheKey) {
    // A damaged file must not turn silently into the default model or table.
    const struct {
        const char* json;
        const char* key;
    } table[] = {
        {R"({"chunk_mel_frames": "112"})", "chunk_mel_frames"},
        {R"({"chunk_mel_frames": -112})", "chunk_mel_frames"},
        {R"({"sample_rate": 16000.5})", "sample_rate"},
        {R"({"mel_features": 4294967424})", "mel_features"},  // 2^32 + 128
        {R"({"chunk_ms": true})", "chunk_ms"},
        {R"({"pre_encode_cache": -1})", "pre_encode_cache"},
        {R"({"total_mel_frames": null})", "total_mel_frames"},
        {R"({"vocab_size": [13087]})", "vocab_size"},
        {R"({"vocab_size": 5000, "blank_idx": "5000"})", "blank_idx"},
        {R"({"blank_idx": 2147483648})", "blank_idx"},
        {R"({"encoder_dim": 1e300})", "encoder_dim"},
        {R"({"decoder_hidden": 0})", "decoder_hidden"},
        {R"({"decoder_layers": 18446744073709551615})", "decoder_layers"},
        {R"({"cache_channel_shape": "1,24,56,1024"})", "cache_channel_shape"},
        {R"({"cache_channel_shape": [1, 24, 0, 1024]})", "cache_channel_shape"},
        {R"({"cache_time_shape": [65536, 65536, 65536]})", "cache_time_shape"},
        {R"({"num_prompts": 0})", "num_prompts"},
        {R"({"default_prompt_id": -1})", "default_prompt_id"},
        {R"({"default_prompt_id": 2147483648})", "default_prompt_id"},
        {R"({"prompt_dictionary": {"en": 0, "fr": "3"}})", "prompt_dictionary"},
        {R"({"prompt_dictionary": {"en": 2147483648}})", "prompt_dictionary"},
        {R"({"prompt_dictionary": [["en", 0]]})", "prompt_dictionary"},
        {R"({"lang_tag_token_ids": 40})", "lang_tag_token_ids"},
        {R"({"lang_tag_token_ids": [40, "41"]})", "lang_tag_token_ids"},
        {R"({"lang_tag_token_ids": [40, -1]})", "lang_tag_token_ids"},
        {R"({"lang_tag_token_ids": [40.5]})", "lang_tag_token_ids"},
        {R"({"lang_tag_token_ids": [40, 2147483648]})", "lang_tag_token_ids"},
    };
    for (const auto& row : table) {
        try {
            // The result is dropped because only the exception matters. The failure line after it
            // is reached just when nothing was thrown; an exception of another type leaves the
            // loop and fails the whole test.
            loadText(row.json);
            ADD_FAILURE() << row.json << " was accepted";
        } catch (const ASRError& e) {
            EXPECT_TRUE(std::holds_alternative<ASRError::ProcessingFailed>(e.kind())) << row.json;
            const std::string what = e.what();
            // rfind with position 0 can match only at the start of the text, so this is a prefix
            // test.
            EXPECT_EQ(what.rfind("ASR processing failed: Invalid multilingual metadata.json: ", 0), 0u) << what;
            // The key is searched together with its quotes, so a longer key that merely contains
            // this one does not count.
            EXPECT_NE(what.find(std::string("\"") + row.key + "\""), std::string::npos) << row.json << ": " << what;
        }
    }
    // The bounds themselves are accepted.
    const auto edges = loadText(R"({"blank_idx": 2147483647, "default_prompt_id": 0, "prompt_dictionary": {"x": 2147483647},
                                   "lang_tag_token_ids": [0, 2147483647]})");
    // 2147483647 is 2^31 - 1, one below the 2147483648 that the table above expects to be refused.
    // The dictionary id also passes although it exceeds the 128 prompts: load() does not compare
    // the two, validate() does.
    EXPECT_EQ(edges.blankIdx, 2147483647);
    EXPECT_EQ(edges.defaultPromptId, 0);
    EXPECT_EQ(edges.promptDictionary.at("x"), 2147483647);
    EXPECT_EQ(edges.langTagTokenIds, (std::set<std::int64_t>{0, 2147483647}));
}

TEST(NemotronMultilingualStreamingConfig, FileAndFormatFailures) {
    // All four are valid JSON but not objects. No key can be named, so the whole message is
    // compared.
    for (const char* text : {"[1, 2]", "1120", "\"metadata\"", "null"}) {
        try {
            loadText(text);
            ADD_FAILURE() << text << " was accepted";
        } catch (const ASRError& e) {
            EXPECT_STREQ(e.what(), "ASR processing failed: Invalid multilingual metadata.json format") << text;
        }
    }
    // Unreadable and unparsable files fail with the reader's own errors.
    t::TempDir dir;
    // Nothing was written into this directory, so the file does not exist.
    EXPECT_THROW(Config::load(dir / "metadata.json"), orvanta::platform::files::FileError);
    for (const char* text : {"", "{\"chunk_ms\": 1120", "not json"}) {
        try {
            loadText(text);
            ADD_FAILURE() << text << " was accepted";
        } catch (const ASRError&) {
            // Handlers are tried in order, so this one has to stand before the general one; the
            // empty handler then accepts any other standard exception as the expected outcome.
            ADD_FAILURE() << "a parse failure became an ASRError: " << text;
        } catch (const std::exception&) {
        }
    }
}

TEST(NemotronMultilingualStreamingConfig, PromptIdOfALanguage) {
    Config config;
    // 99 is no entry's id, so a result of 99 can only mean that no key matched. The other ids are
    // all different and show which key was hit.
    config.defaultPromptId = 99;
    config.promptDictionary = {{"en", 3}, {"pt-BR", 7}, {"fr_CA", 12}, {"zh-Hans", 9}, {"es", 4}, {"br", 5}};
    const struct {
        // Optional, so that an absent language and an empty one are separate rows; both give the
        // default.
        std::optional<std::string> language;
        std::int64_t expected;
    } table[] = {
        {std::nullopt, 99},
        {"", 99},
        {"en", 3},
        {"pt-BR", 7},
        {"pt_BR", 7},      // "_" read as "-"
        {"pt_br", 7},      // then ll-RR
        {"PT-br", 7},
        {"fr_CA", 12},     // the key as given wins before any rewriting
        {"EN-gb", 3},      // then the bare language, lower-cased
        {"en_US", 3},
        {"zh-Hans", 9},
        {"zh-hans", 99},   // lookups are exact: ZH-HANS is not in the table, nor is zh
        {"es-", 4},        // empty parts are dropped
        {"-br", 5},
        {"-", 99},
        {"pt", 99},
        {"de", 99},
        {"EN", 3},
        {"xx-YY", 99},
    };
    for (const auto& row : table) {
        // The view points into the row's own string. The row is a reference into the table, so the
        // text outlives the call.
        const auto language = row.language ? std::optional<std::string_view>(*row.language) : std::nullopt;
        EXPECT_EQ(config.promptId(language), row.expected) << row.language.value_or("<absent>");
    }

    // The shipped table knows every family's languages; "auto" is the default.
    t::TempDir dir;
    const auto shipped = Config::load(
        nimbrel::testsupport::runFixtureScript("multilingual_fixtures.py", "folder", dir / "m") / "metadata.json");
    // An id different from the default proves that the language matched an entry of its own
    // instead of falling through.
    for (const char* language : {"en", "en-US", "es", "fr", "it", "pt", "pt-BR", "de", "ja", "zh-Hans", "ko", "ru"})
        EXPECT_NE(shipped.promptId(std::string_view(language)), shipped.defaultPromptId) << language;
    // The rewriting steps also work on the fixture's table: "en_us" becomes "en-US".
    EXPECT_EQ(shipped.promptId(std::string_view("en_us")), 1);
    EXPECT_EQ(shipped.promptId(std::string_view("fr-CA")), 3);
    EXPECT_EQ(shipped.promptId(std::string_view("xx")), 101);
}

// The first two letters decide, whatever their case: "english" and "Fr-ca" are latin. "xen" shows
// that the match must be at the start, and a code too short to hold two letters goes to
// multilingual.
TEST(NemotronMultilingualStreamingConfig, FamilyFolderOfALanguage) {
    const struct {
        const char* code;
        const char* folder;
    } table[] = {
        {"en", "latin"},      {"en-US", "latin"},        {"es", "latin"}, {"fr", "latin"},  {"it", "latin"},
        {"pt_BR", "latin"},   {"DE", "latin"},           {"Fr-ca", "latin"}, {"english", "latin"},
        {"ja", "multilingual"}, {"zh-Hans", "multilingual"}, {"ru", "multilingual"}, {"", "multilingual"},
        {"e", "multilingual"}, {"xen", "multilingual"},
    };
    for (const auto& row : table) EXPECT_EQ(Config::languageDirectory(row.code), row.folder) << row.code;
}

TEST(NemotronMultilingualStreamingConfig, ValidateRefusesARecordTheRecogniserCannotRunAndNamesTheKey) {
    struct Row {
        const char* key;
        // A plain function pointer is enough because the lambdas capture nothing; each spoils one
        // field of the Config it is given.
        void (*spoil)(Config&);
    };
    const Row table[] = {
        // Values load() would refuse, set in code.
        {"chunk_mel_frames", [](Config& c) { c.chunkMelFrames = 0; }},
        {"mel_features", [](Config& c) { c.melFeatures = 2048; }},
        {"blank_idx", [](Config& c) { c.blankIdx = -1; }},
        {"decoder_layers", [](Config& c) { c.decoderLayers = 0; }},
        {"num_prompts", [](Config& c) { c.numPrompts = 0; }},
        {"cache_channel_shape", [](Config& c) { c.cacheChannelShape = {}; }},
        {"cache_time_shape", [](Config& c) { c.cacheTimeShape = {1, 24, 0, 8}; }},
        // Values each fine alone that the recogniser cannot run together.
        {"sample_rate", [](Config& c) { c.sampleRate = 8000; }},
        {"total_mel_frames", [](Config& c) { c.totalMelFrames = c.preEncodeCache - 1; }},
        {"default_prompt_id", [](Config& c) { c.defaultPromptId = c.numPrompts; }},
        {"prompt_dictionary", [](Config& c) { c.promptDictionary["fr"] = c.numPrompts; }},
    };
    // The untouched defaults must pass first, or a row below could fail for a reason other than
    // its spoiled field.
    EXPECT_NO_THROW(Config{}.validate());
    for (const Row& row : table) {
        SCOPED_TRACE(row.key);
        // A new record for each row, so that no earlier damage remains and the key named in the
        // message belongs to this row. The 8000 Hz row is a rate load() accepts, as the full
        // metadata test shows; only validate() turns it down.
        Config config;
        row.spoil(config);
        try {
            config.validate();
            ADD_FAILURE() << "accepted";
        } catch (const ASRError& e) {
            EXPECT_TRUE(std::holds_alternative<ASRError::ProcessingFailed>(e.kind()));
            const std::string message = e.what();
            EXPECT_NE(message.find("Invalid multilingual streaming configuration"), std::string::npos) << message;
            EXPECT_NE(message.find(std::string("\"") + row.key + "\""), std::string::npos) << message;
        }
    }
    // The edges still run: the last prompt, and no mel frames beyond the cache's.
    Config edges;
    // With 128 prompts the ids run from 0 to 127, so 127 passes here while 128 is refused in the
    // table. Likewise 9 total frames pass with a cache of 9, and 8 do not.
    edges.defaultPromptId = edges.numPrompts - 1;
    edges.promptDictionary = {{"auto", edges.numPrompts - 1}, {"en", 0}};
    edges.totalMelFrames = edges.preEncodeCache;
    EXPECT_NO_THROW(edges.validate());
}

}  // namespace

}  // namespace nemotronMultilingualConfigTests
