/*
 * Pins the file formats and fixed texts of the Supertonic3 family: error messages, the model
 * configuration, voice style files, and the names of voices and estimator builds. Style tests
 * write small JSON files into a temporary directory and load them back, while the configuration is
 * decoded straight from strings. Failures are caught by their error case, so a test can compare
 * the fields carried by the error as well as its type.
 */
#include "nimbrel/TTS/Supertonic3/Supertonic3Config.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3Error.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3Voice.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"

#include "nimbrel/tests/support/ErrorCase.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace supertonic3FormatsTests {

using namespace nimbrel;
namespace fs = std::filesystem;
using orvanta::testing::TempDir;
using testsupport::caughtCase;
using E = Supertonic3Error;

// A style component of the given dims whose values count 0, 1, 2… in row order.
std::string component(const std::vector<int>& dims, int rows, int columns, const std::string& lastRow = "") {
    // The values sit three arrays deep, so 2 rows of 3 columns become [[[0,1,2],[3,4,5]]]. The
    // dims are written separately and need not agree with the rows, which lets a test keep a valid
    // shape with very little data.
    std::string data = "[[";
    int value = 0;
    for (int r = 0; r < rows; ++r) {
        if (r > 0) data += ",";
        data += "[";
        for (int c = 0; c < columns; ++c) data += (c > 0 ? "," : "") + std::to_string(value++);
        data += "]";
    }
    // The extra row is inserted as raw JSON and may differ in length from the others, or hold
    // something that is not a number.
    if (!lastRow.empty()) data += "," + lastRow;
    data += "]]";
    std::string shape = "[";
    for (std::size_t i = 0; i < dims.size(); ++i) shape += (i > 0 ? "," : "") + std::to_string(dims[i]);
    // The bracket that closes the dims list comes from this last literal, not from the loop above.
    return R"({"data":)" + data + R"(,"dims":)" + shape + R"(],"type":"float32"})";
}

// Both components are pasted in as finished JSON, so the caller decides whether the file is well
// formed. An existing file of the same name is replaced.
fs::path writeStyle(const TempDir& dir, const std::string& name, const std::string& ttl, const std::string& dp) {
    const fs::path file = dir / name;
    orvanta::platform::files::writeAtomically(file, R"({"style_ttl":)" + ttl + R"(,"style_dp":)" + dp + "}");
    return file;
}

TEST(Supertonic3ErrorTest, DescriptionsCarryTheirValues) {
    struct Row {
        E::Case kind;
        std::string text;
    };
    // List values are printed in brackets with a comma and a space, so expected and actual shapes
    // stay readable even when their ranks differ, as with [1, 8, 16] against [1, 8].
    const std::vector<Row> rows{
        {E::ModelFileNotFound{"Vocoder.mlmodelc"}, "Supertonic3 model file not found: Vocoder.mlmodelc"},
        {E::CorruptedModel{"TextEncoder.mlmodelc", "bad graph"},
         "Supertonic3 model appears corrupted: TextEncoder.mlmodelc (bad graph)"},
        {E::VoiceStyleShapeMismatch{"style_dp", {1, 8, 16}, {1, 8}},
         "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [1, 8]"},
        {E::TextTooLong{130, 128}, "Supertonic3 input chunk has 130 chars; max chunk length is 128."},
        {E::InvalidTensorShape{"tensor", "[1, 50, 256]", "len=3 (x)"},
         "Supertonic3 tensor tensor shape mismatch: expected [1, 50, 256], got len=3 (x)"},
        {E::InferenceFailed{"vocoder", "missing 'wav' output"}, "Supertonic3 vocoder inference failed: missing 'wav' output"},
        {E::NotInitialized{}, "Supertonic3 manager has not been initialized. Call initialize() first."},
        {E::EmptyText{}, "Supertonic3 received empty text after normalization."},
        {E::VoiceStyleLoadFailed{"/x/M1.json", "decode: y"}, "Supertonic3 voice style load failed at /x/M1.json: decode: y"},
    };
    for (const auto& row : rows) EXPECT_EQ(E(row.kind).what(), row.text);

    // The order of the languages is part of the text: en, ko and ja lead, the rest follow
    // alphabetically, and na closes the list.
    const std::string unsupported = E(E::UnsupportedLanguage{"xx"}).what();
    EXPECT_EQ(unsupported,
              "Supertonic3 unsupported language 'xx'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, "
              "hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na");
}

TEST(Supertonic3ConfigTest, DecodesAllFourKeysAndNothingLess) {
    // Unknown keys are ignored at both levels, here "extra" inside "ae" and "x" beside it.
    const auto config = Supertonic3Config::decode(
        R"({"ae":{"sample_rate":24000,"base_chunk_size":256,"extra":1},"ttl":{"chunk_compress_factor":4,"latent_dim":16},"x":[]})");
    EXPECT_EQ(config.ae.sampleRate, 24000);
    EXPECT_EQ(config.ae.baseChunkSize, 256);
    EXPECT_EQ(config.ttl.chunkCompressFactor, 4);
    EXPECT_EQ(config.ttl.latentDim, 16);
    // A latent frame covers base_chunk_size x chunk_compress_factor samples, here 256 x 4 = 1024.
    // The channel count is latent_dim x chunk_compress_factor, 16 x 4 = 64.
    EXPECT_EQ(config.samplesPerLatentFrame(), 1024);
    EXPECT_EQ(config.latentChannels(), 64);
    // Encoding must write all four values under the keys that decoding reads, or the round trip
    // would lose one.
    EXPECT_EQ(Supertonic3Config::decode(config.encode()), config);

    // The defaults have to pass the same range checks as a loaded file, since they stand in when a
    // file cannot be used.
    const Supertonic3Config defaults = Supertonic3Config::defaults();
    EXPECT_EQ(defaults.ae.sampleRate, Supertonic3Constants::sampleRate);
    EXPECT_EQ(defaults.samplesPerLatentFrame(), 3072);
    EXPECT_EQ(defaults.latentChannels(), 144);
    EXPECT_EQ(defaults.problem(), std::nullopt);

    // No partial defaults: any missing or mistyped key fails the whole file.
    for (const char* bad : {R"({"ae":{"sample_rate":44100,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6}})",
                            R"({"ae":{"sample_rate":44100,"base_chunk_size":512}})",
                            R"({"ae":{"sample_rate":44100.5,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
                            R"({"ae":{"sample_rate":"44100","base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
                            R"({"ae":{"sample_rate":4410000000,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
                            R"([1,2])", "{"})
        EXPECT_THROW(Supertonic3Config::decode(bad), std::runtime_error) << bad;
}

TEST(Supertonic3ConfigTest, ValuesThatWouldBreakTheLatentArithmeticAreNamed) {
    // The braces read sample_rate, base_chunk_size, then chunk_compress_factor, latent_dim. Each
    // of the first five rows puts one value out of range. In the last row each value passes alone,
    // but 65536 x 6 = 393216 samples per latent frame is refused.
    struct Row {
        Supertonic3Config config;
        std::string problemStart;
    };
    const std::vector<Row> rows{
        {{{44100, 0}, {6, 24}}, "base_chunk_size 0"},
        {{{0, 512}, {6, 24}}, "sample_rate 0"},
        {{{-44100, 512}, {6, 24}}, "sample_rate -44100"},
        {{{44100, 512}, {0, 24}}, "chunk_compress_factor 0"},
        {{{44100, 512}, {6, -1}}, "latent_dim -1"},
        {{{44100, 65536}, {6, 24}}, "base_chunk_size x chunk_compress_factor"},
    };
    for (const auto& row : rows) {
        const auto problem = row.config.problem();
        // Stops before the empty optional would be dereferenced below.
        ASSERT_TRUE(problem.has_value()) << row.problemStart;
        EXPECT_TRUE(problem->starts_with(row.problemStart)) << *problem;
        // validate() refuses with the family's error carrying the same reason.
        const auto refused = caughtCase<E, E::ConfigLoadFailed>([&] { row.config.validate(); });
        EXPECT_EQ(refused.reason, *problem);
    }
    // The value 1 is the lowest accepted for the chunk size, the factor and the latent dimension,
    // as 0 is refused for each of them.
    EXPECT_EQ((Supertonic3Config{{24000, 1}, {1, 1}}).problem(), std::nullopt);
    EXPECT_NO_THROW((Supertonic3Config{{24000, 1}, {1, 1}}).validate());

    // Each part answers for its own values; only the whole sees their product.
    const auto ae = caughtCase<E, E::ConfigLoadFailed>([] { Supertonic3Config::AEConfig{0, 512}.validate(); });
    EXPECT_EQ(ae.reason, "sample_rate 0 is outside 1...1000000");
    const auto ttl = caughtCase<E, E::ConfigLoadFailed>([] { Supertonic3Config::TTLConfig{6, 0}.validate(); });
    EXPECT_EQ(ttl.reason, "latent_dim 0 is outside 1...4096");
    // Validating the two parts separately is therefore not enough for a configuration; the whole
    // must be validated too.
    const Supertonic3Config wide{{44100, 65536}, {6, 24}};
    EXPECT_NO_THROW(wide.ae.validate());
    EXPECT_NO_THROW(wide.ttl.validate());
    EXPECT_THROW(wide.validate(), Supertonic3Error);
}

TEST(Supertonic3VoiceStyleTest, LoadFlattensRowsInOrderAndNamesTheStyleAfterTheFile) {
    TempDir dir;
    // Rows of any length are appended as they come.
    const fs::path file = writeStyle(dir, "M1.json", component({1, 50, 256}, 2, 3, "[100]"), component({1, 8, 16}, 1, 2));
    // The dims announce 1 x 50 x 256 = 12800 values while the file holds seven. Loading checks the
    // dims against the expected shape but does not compare them with the number of values, so code
    // that relies on that count must check it itself.
    const Supertonic3VoiceStyle style = Supertonic3VoiceStyle::load(file);
    // The name is the file name without its extension.
    EXPECT_EQ(style.name, "M1");
    EXPECT_EQ(style.ttlValues, (std::vector<float>{0, 1, 2, 3, 4, 5, 100}));
    EXPECT_EQ(style.ttlDims, (std::vector<std::int64_t>{1, 50, 256}));
    EXPECT_EQ(style.dpValues, (std::vector<float>{0, 1}));
    EXPECT_EQ(style.dpDims, (std::vector<std::int64_t>{1, 8, 16}));
}

TEST(Supertonic3VoiceStyleTest, ShapeAndReadFailuresAreTyped) {
    TempDir dir;
    // Both wrong: only style_ttl is reported.
    const fs::path both = writeStyle(dir, "a.json", component({1, 50, 255}, 1, 1), component({1, 8}, 1, 1));
    const auto ttl = caughtCase<E, E::VoiceStyleShapeMismatch>([&] { Supertonic3VoiceStyle::load(both); });
    EXPECT_EQ(ttl.component, "style_ttl");
    EXPECT_EQ(ttl.expected, (std::vector<std::int64_t>{1, 50, 256}));
    EXPECT_EQ(ttl.got, (std::vector<std::int64_t>{1, 50, 255}));

    // Swapping 16 and 8 leaves the product at 128, so this shows that the dims are compared one by
    // one and in order, not by element count.
    const fs::path dp = writeStyle(dir, "b.json", component({1, 50, 256}, 1, 1), component({1, 16, 8}, 1, 1));
    EXPECT_EQ((caughtCase<E, E::VoiceStyleShapeMismatch>([&] { Supertonic3VoiceStyle::load(dp); }).component), "style_dp");

    const auto missing = caughtCase<E, E::VoiceStyleLoadFailed>([&] { Supertonic3VoiceStyle::load(dir / "none.json"); });
    EXPECT_EQ(missing.path, (dir / "none.json").string());
    // The "decode: " prefix separates a file that was read but not understood from one that could
    // not be read at all.
    EXPECT_FALSE(missing.underlying.starts_with("decode: "));

    // Missing "type", a string among the numbers, or no JSON at all.
    const std::vector<std::string> undecodable{
        R"({"style_ttl":{"data":[[[1]]],"dims":[1,50,256]},"style_dp":{"data":[[[1]]],"dims":[1,8,16],"type":"f"}})",
        R"({"style_ttl":{"data":[[["1"]]],"dims":[1,50,256],"type":"f"},"style_dp":{"data":[[[1]]],"dims":[1,8,16],"type":"f"}})",
        R"({"style_ttl":{"data":[[1]],"dims":[1,50,256],"type":"f"},"style_dp":{"data":[[[1]]],"dims":[1,8,16],"type":"f"}})",
        "not json"};
    // The third text nests its data two arrays deep instead of three, which counts as undecodable
    // even though its dims are right. All the texts go to the same path, so each load has to read
    // the file afresh.
    for (const auto& text : undecodable) {
        orvanta::platform::files::writeAtomically(dir / "c.json", text);
        const auto failed = caughtCase<E, E::VoiceStyleLoadFailed>([&] { Supertonic3VoiceStyle::load(dir / "c.json"); });
        EXPECT_TRUE(failed.underlying.starts_with("decode: ")) << text << " -> " << failed.underlying;
    }
}

TEST(Supertonic3VoiceStyleTest, DimsAreWholeNumbers) {
    TempDir dir;
    const std::string dp = component({1, 8, 16}, 1, 1);
    // Dims are passed as raw text because the cases below need spellings that a list of ints
    // cannot hold.
    const auto ttlWithDims = [](const std::string& dims) {
        return R"({"data":[[[1]]],"dims":)" + dims + R"(,"type":"float32"})";
    };
    // A whole number written as a float is still the dimension it names.
    const Supertonic3VoiceStyle style = Supertonic3VoiceStyle::load(writeStyle(dir, "w.json", ttlWithDims("[1.0,50,256]"), dp));
    EXPECT_EQ(style.ttlDims, (std::vector<std::int64_t>{1, 50, 256}));

    // A fraction must not be cut down to a valid shape, nor a number past 64
    // bits be converted at all.
    for (const std::string dims : {"[1.5,50,256]", "[1e300,50,256]", "[1,50,18446744073709551615]", "[1,true,256]"}) {
        const fs::path file = writeStyle(dir, "d.json", ttlWithDims(dims), dp);
        // These fail while decoding, before the shape comparison, so the error is a load failure
        // and not a shape mismatch.
        const auto failed = caughtCase<E, E::VoiceStyleLoadFailed>([&] { Supertonic3VoiceStyle::load(file); });
        EXPECT_TRUE(failed.underlying.starts_with("decode: ")) << dims << " -> " << failed.underlying;
    }
}

TEST(Supertonic3VoiceTest, PresetNamesFilesAndBuilds) {
    // Lookup by name ignores case, while the raw form is exact: "m1" names a voice here but is
    // refused as a raw value below.
    EXPECT_EQ(supertonic3VoiceNamed("f3"), Supertonic3Voice::f3);
    EXPECT_EQ(supertonic3VoiceNamed("M1"), Supertonic3Voice::m1);
    EXPECT_EQ(supertonic3VoiceNamed("m5"), Supertonic3Voice::m5);
    EXPECT_EQ(supertonic3VoiceNamed("F6"), std::nullopt);
    EXPECT_EQ(supertonic3VoiceNamed("x1"), std::nullopt);
    EXPECT_EQ(supertonic3VoiceFromRaw("m1"), std::nullopt);
    EXPECT_EQ(fileName(Supertonic3Voice::m1), "voice_styles/M1.json");
    EXPECT_EQ(defaultSupertonic3Voice, Supertonic3Voice::m1);
    std::string raws;
    // Joining the raw names pins the order of the list as well as its contents.
    for (const auto voice : allSupertonic3Voices) raws += std::string(toRaw(voice)) + " ";
    EXPECT_EQ(raws, "F1 F2 F3 F4 F5 M1 M2 M3 M4 M5 ");

    using VE = Supertonic3VectorEstimator;
    using Q = Supertonic3Quantization;
    // The fp16 build has no variant tag. The absent value stands for that build in both
    // directions, which the round trip below depends on.
    EXPECT_EQ(VE::fp16Dynamic().downloadVariant(), std::nullopt);
    EXPECT_EQ(VE::dynamic(Q::int6).downloadVariant(), "dyn-int6");
    EXPECT_EQ(VE::aneBucketed(Q::int8).downloadVariant(), "ane-int8");
    EXPECT_EQ(VE::defaultBuild().downloadVariant(), "ane-int4");
    // A default-constructed estimator is the bucketed int4 build, the same one whose tag
    // defaultBuild() gives.
    EXPECT_EQ(VE{}, VE::aneBucketed(Q::int4));
    // Equality takes in both the kind of build and its quantization.
    EXPECT_NE(VE::dynamic(Q::int4), VE::aneBucketed(Q::int4));
    EXPECT_NE(VE::dynamic(Q::int4), VE::dynamic(Q::int8));
    for (const VE build : {VE::fp16Dynamic(), VE::dynamic(Q::int8), VE::aneBucketed(Q::int6)})
        EXPECT_EQ(VE::fromDownloadVariant(build.downloadVariant()), build);
    // A tag needs a known prefix followed by a known quantization. An unknown width, a path
    // fragment, a missing prefix and an empty quantization all yield no build rather than a
    // fallback.
    for (const char* tag : {"dyn-int5", "ane-../x", "int8", "dyn-"}) EXPECT_EQ(VE::fromDownloadVariant(tag), std::nullopt) << tag;
}

}  // namespace supertonic3FormatsTests
