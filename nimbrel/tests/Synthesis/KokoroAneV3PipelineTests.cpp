/*
 * Runs the whole speech pipeline on small generated models and reads the tokens back from the
 * sound. The fixture models give each token id its own tone, so pitch, length and position of the
 * tones show whether ids, durations, padding and masks came through intact. Most synthesis tests
 * build ids with a chosen frame total, synthesize them, and compare durations, the stages that
 * were timed, and the tones. Tests that only read share one installation and one pipeline per set
 * of options, while tests that change files make their own. Loading, refused inputs and outputs,
 * cancellation and the resizing of the time axis are tested as well.
 */
#include "nimbrel/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"
#include "nimbrel/TTS/KokoroAne/V3/KokoroAneV3Pipeline.hpp"
#include "nimbrel/tests/support/SpeechModelFixtures.hpp"
#include "nimbrel/tests/support/ToneTrack.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/Signal/Float16.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kokoroAneV3PipelineTests {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using orvanta::testing::TempDir;
using Ids = std::vector<std::int32_t>;
using Keys = std::set<std::string>;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// An installation made by kokoro_v3_fixtures.py (only read; made once per options).
fs::path sharedInstall(const std::vector<std::string>& options = {}) {
    return testsupport::sharedFixtureFolder("kokoro_v3_fixtures.py", "install", options);
}

// A private installation the test may change.
fs::path freshInstall(const TempDir& dir, const std::vector<std::string>& options = {}) {
    return testsupport::runFixtureScript("kokoro_v3_fixtures.py", "install", dir / "root", options);
}

// The order of the arguments matters: the constructor takes three paths of the same type, so
// swapped folders would still compile.
std::unique_ptr<KokoroAneV3Pipeline> pipelineAt(const fs::path& root) {
    return std::make_unique<KokoroAneV3Pipeline>(root / "base", root / "fast", root / "decoder");
}

// Keeps one pipeline per option list until the process ends, so its models load once. The list is
// compared in order, so the same options in another order make a second pipeline. If construction
// throws, the slot stays empty and the next call tries again. References stay valid while entries
// are added, but the map has no lock: the threaded test fetches its pipeline before it starts its
// threads.
KokoroAneV3Pipeline& sharedPipeline(const std::vector<std::string>& options = {}) {
    static std::map<std::vector<std::string>, std::unique_ptr<KokoroAneV3Pipeline>> made;
    auto& slot = made[options];
    if (!slot) slot = pipelineAt(sharedInstall(options));
    return *slot;
}

// The generated models read timbre value 0 and prosody value 0 (style 128):
// any other pair shifts every tone.
std::vector<float> testStyle() {
    std::vector<float> style(256, 0.0f);
    style[0] = 0.25f;
    style[128] = 0.5f;
    return style;
}

// What the generated duration model predicts for an id.
std::int32_t durationOf(std::int32_t id, float speed = 1.0f) {
    // At speed 1 the values 1.4, 2.4 and 3.4 round to 1, 2 and 3 frames. At speed 2 they become
    // 0.7, 1.2 and 1.7, so 1, 1 and 2. The speed is rounded to float16 first, and a result that
    // rounds to 0 is raised to one frame.
    const float value = (static_cast<float>(id % 3) + 1.4f) / static_cast<float>(orvanta::platform::signal::Float16(speed));
    return std::max<std::int32_t>(1, static_cast<std::int32_t>(std::round(value)));
}

// Ids whose durations add up to `frames` at speed 1, none equal to its
// neighbour, cycling upwards from `first`.
Ids idsForFrames(std::int64_t count, std::int64_t frames, std::int32_t first = 20) {
    // Ids give 1, 2 or 3 frames at speed 1, so a total outside this range has no solution and the
    // search below could not end.
    if (frames < count || frames > 3 * count) throw std::invalid_argument("each token takes 1 to 3 frames");
    Ids ids;
    std::int64_t left = frames;
    std::int32_t id = first;
    for (std::int64_t i = 0; i < count; ++i) {
        // Spends long durations first. For 6 tokens and 12 frames, the first sees 12 - 5 = 7 and
        // takes 3, the second 9 - 4 = 5 and takes 3, the third 6 - 3 = 3, and the last three take
        // 1 each.
        const std::int64_t remaining = count - i - 1;
        // Largest duration (3, 2, 1) that still leaves at least one frame per remaining token.
        std::int32_t want = static_cast<std::int32_t>(std::clamp<std::int64_t>(left - remaining, 1, 3));
        // What is left here is 1 to 3, because of the check at the top and the clamping so far.
        // The search on the next line relies on that, as no id has another duration.
        if (i + 1 == count) want = static_cast<std::int32_t>(left);
        while (durationOf(id) != want || (!ids.empty() && id == ids.back())) id = 1 + (id % 170);
        ids.push_back(id);
        left -= want;
        // Jumps 8 ahead, for example from 20 to 28, and wraps after 170, so the ids stay inside
        // the valid range of 0 to 177.
        id = 1 + ((id + 7) % 170);
    }
    return ids;
}

// Ids are 40 Hz apart, so the 5 Hz tolerance in expectSpells cannot confuse neighbours. Id 170
// sounds at 7200 Hz, well below 12000 Hz, half the sample rate.
double toneOf(std::int32_t id) { return 400.0 + 40.0 * id; }

// The audio, read as 600-sample frames, must be each token's tone for its
// predicted number of frames.
void expectSpells(const KokoroAneV3Pipeline::Result& result, const Ids& ids) {
    // The sizes are asserted first because the loop indexes all three lists by token. A failed
    // ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(result.predictedDurations.size(), ids.size());
    ASSERT_EQ(result.samples.size(), static_cast<std::size_t>(600 * result.acousticFrames));
    // A frame of 600 samples at 24000 Hz lasts 25 ms. Equal neighbouring ids would sound as a
    // single run, which is why idsForFrames avoids them.
    const auto runs = nimbrel::testing::toneRuns(result.samples, 24000, 600, 15.0);
    ASSERT_EQ(runs.size(), ids.size());
    std::size_t start = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE("token " + std::to_string(i));
        EXPECT_NEAR(runs[i].frequency, toneOf(ids[i]), 5.0);
        EXPECT_EQ(runs[i].start, start);
        EXPECT_EQ(runs[i].length, static_cast<std::size_t>(600 * result.predictedDurations[i]));
        // Each run has to begin where the one before ended, so a token of 3 frames moves the next
        // start by 1800 samples.
        start += runs[i].length;
    }
    // Frames join without clicks: no step beyond what the highest tone makes.
    const double highest = toneOf(*std::max_element(ids.begin(), ids.end()));
    // A sine of amplitude 0.5 changes by at most 0.5 * 2 * pi * f / 24000 from one sample to the
    // next. For id 20, at 1200 Hz, that is about 0.157; the 1e-3 is slack.
    EXPECT_LT(nimbrel::testing::largestStep(result.samples), 0.5 * 2 * std::numbers::pi * highest / 24000 + 1e-3);
}

// The timing keys tell which stages ran. The times themselves differ from run to run, so they are
// only checked for not being negative.
Keys keysOf(const std::map<std::string, double>& timings) {
    Keys keys;
    for (const auto& [key, ms] : timings) {
        keys.insert(key);
        EXPECT_GE(ms, 0.0) << key;
    }
    return keys;
}

// Compares the kind and the exact text, and prints the text when the kind is wrong. Exceptions of
// other types pass through and fail the test.
template <typename Call>
void expectError(Call&& call, KokoroAneV3Error::Case kind, const std::string& text) {
    try {
        call();
        ADD_FAILURE() << "expected " << text;
    } catch (const KokoroAneV3Error& error) {
        EXPECT_EQ(error.kind(), kind) << error.text();
        EXPECT_EQ(error.text(), text);
    }
}

// Model bundles are folders, and an empty one is enough where only its name counts.
void touchFolder(const fs::path& path) { fs::create_directories(path); }

TEST(KokoroAneV3Pipeline, BucketsAreTheNumberedBundlesOfAFolder) {
    TempDir dir;
    for (const char* name : {"KokoroAlbert_32.mlpackage", "KokoroAlbert_32.mlmodelc", "KokoroAlbert_64.mlpackage",
                             "KokoroAlbert_x.mlmodelc", "KokoroAlbert_64.bin", "kokoroalbert_32.mlmodelc", "KokoroAlbert_.mlmodelc",
                             "KokoroAlbert_8a.mlmodelc", "KokoroAlbert_128.mlmodelc.tmp", "KokoroDecoderPre_16.mlmodelc"})
        touchFolder(dir / name);
    // The name must be the exact prefix, digits only, and then one of the two bundle extensions;
    // case matters. Bucket 32 exists in both forms but is listed once, and the result is in
    // ascending order.
    EXPECT_EQ(KokoroAneV3Pipeline::buckets(dir.path(), "KokoroAlbert_"), (std::vector<std::int64_t>{32, 64}));
    EXPECT_EQ(KokoroAneV3Pipeline::buckets(dir.path(), "KokoroDecoderPre_"), (std::vector<std::int64_t>{16}));
    // A missing folder is an error, unlike a folder without matching bundles.
    EXPECT_THROW(KokoroAneV3Pipeline::buckets(dir / "absent", "KokoroAlbert_"), fs::filesystem_error);
}

TEST(KokoroAneV3Pipeline, LoadsEveryModelWithItsRouting) {
    const auto& pipeline = sharedPipeline();
    EXPECT_EQ(pipeline.albertBuckets(), (std::vector<std::int64_t>{16, 32}));
    EXPECT_EQ(pipeline.decoderBuckets(), (std::vector<std::int64_t>{24, 40}));
    Keys keys;
    for (const auto& [key, model] : pipeline.models()) keys.insert(key);
    // Bucketed models carry their size in the key, so the flexible `Albert` and the fixed
    // `Albert_16` can stand side by side.
    EXPECT_EQ(keys, (Keys{"Albert", "PostAlbert", "Alignment", "Prosody", "Noise", "Vocoder", "Tail", "Albert_16", "Albert_32",
                          "Decoder_24", "Decoder_40", "SourceGenerator"}));
    // In these rows the models of the flexible path allow low precision accumulation, while the
    // bucketed ones and the source generator do not.
    const struct {
        const char* key;
        ml::MLComputeUnits units;
        bool lowPrecision;
    } routing[] = {
        {"Albert", ml::MLComputeUnits::cpuAndNeuralEngine, true}, {"Prosody", ml::MLComputeUnits::cpuAndNeuralEngine, true},
        {"Noise", ml::MLComputeUnits::cpuAndGPU, true},           {"Tail", ml::MLComputeUnits::cpuAndGPU, true},
        {"Vocoder", ml::MLComputeUnits::cpuAndNeuralEngine, true}, {"Albert_16", ml::MLComputeUnits::cpuAndNeuralEngine, false},
        {"Decoder_40", ml::MLComputeUnits::cpuAndNeuralEngine, false}, {"SourceGenerator", ml::MLComputeUnits::cpuAndGPU, false},
    };
    for (const auto& r : routing) {
        const auto& configuration = pipeline.models().at(r.key).configuration();
        EXPECT_EQ(configuration.computeUnits, r.units) << r.key;
        EXPECT_EQ(configuration.allowLowPrecisionAccumulationOnGPU, r.lowPrecision) << r.key;
    }
}

TEST(KokoroAneV3Pipeline, ConstructionFailures) {
    // `options` decide what the fixture script generates; `change` then edits the finished
    // installation before the pipeline is built on it.
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::function<void(const fs::path&)> change;
        KokoroAneV3Error::Case kind;
        std::string text;
    } cases[] = {
        {"renamed prosody model", {"skip=KokoroProsody_v2"},
         [](const fs::path& root) { touchFolder(root / "base" / "KokoroProsody.mlpackage"); }, KokoroAneV3Error::Case::missingModel,
         "KokoroProsody_v2"},
        {"no decoder buckets", {"decoder="}, [](const fs::path&) {}, KokoroAneV3Error::Case::missingModel, "Static buckets"},
        {"no albert buckets", {"albert="}, [](const fs::path&) {}, KokoroAneV3Error::Case::missingModel, "Static buckets"},
        {"no source generator", {"skip=KokoroSourceGenerator"}, [](const fs::path&) {}, KokoroAneV3Error::Case::missingModel,
         "KokoroSourceGenerator"},
        {"nine weights short of finite", {},
         [](const fs::path& root) {
             // The text is valid JSON with every member present, so it gets past decoding and is
             // refused for its counts.
             orvanta::testing::writeFile(root / "fast" / "native-source.json",
                                         R"({"linear_weights": [1], "linear_bias": 0, "real_basis": [], "imag_basis": []})");
         },
         KokoroAneV3Error::Case::invalidInput, "Invalid native source parameters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto root = freshInstall(dir, c.options);
        c.change(root);
        expectError([&] { (void)pipelineAt(root); }, c.kind, c.text);
    }

    // The parameter file is read before any folder is listed: with it gone
    // and the decoder folder missing too, the file's error is what comes back.
    TempDir dir;
    const auto root = freshInstall(dir);
    fs::remove(root / "fast" / "native-source.json");
    fs::remove_all(root / "decoder");
    try {
        (void)pipelineAt(root);
        ADD_FAILURE() << "expected a read error";
    } catch (const fs::filesystem_error& error) {
        // Both missing items would raise a filesystem_error, so only the path tells which of them
        // was met first.
        EXPECT_EQ(error.path1().filename(), "native-source.json");
    }
    // Puts the parameter file back from the shared installation, which leaves the decoder folder
    // as the only thing missing.
    fs::copy_file(sharedInstall() / "fast" / "native-source.json", root / "fast" / "native-source.json");
    EXPECT_THROW((void)pipelineAt(root), fs::filesystem_error);  // the decoder folder cannot be listed
}

TEST(KokoroAneV3Pipeline, PackagesAreCopiedIntoPlaceOnceAndThenUsed) {
    TempDir dir;
    const auto root = freshInstall(dir, {"form=mlpackage"});
    (void)pipelineAt(root);
    for (const char* folder : {"base", "fast", "decoder"}) {
        std::size_t packages = 0;
        for (const auto& entry : fs::directory_iterator(root / folder)) {
            const auto name = entry.path().filename().string();
            if (name == "native-source.json") continue;
            // Apart from the parameter file, only the two bundle forms may be present, so a
            // temporary folder left over from copying would fail here.
            EXPECT_TRUE(entry.path().extension() == ".mlpackage" || entry.path().extension() == ".mlmodelc") << name;
            if (entry.path().extension() != ".mlpackage") continue;
            ++packages;
            // The copy stands beside its package under the same stem: KokoroVocoder.mlpackage gets
            // KokoroVocoder.mlmodelc.
            const auto compiled = entry.path().parent_path() / (entry.path().stem().string() + ".mlmodelc");
            EXPECT_TRUE(fs::is_regular_file(compiled / "model.onnx")) << compiled;
        }
        // Without this, the loop would also pass on a folder that holds no package at all.
        EXPECT_GT(packages, 0u) << folder;
    }
    // A second construction loads the copies: emptied packages are not read.
    for (const char* folder : {"base", "fast", "decoder"})
        for (const auto& entry : fs::directory_iterator(root / folder))
            if (entry.path().extension() == ".mlpackage") fs::remove(entry.path() / "model.onnx");
    // The model file is gone from every package by now, so this construction can succeed only by
    // loading the copies.
    auto again = pipelineAt(root);
    const auto result = again->synthesize(idsForFrames(6, 12), testStyle(), 1.0f);
    expectSpells(result, idsForFrames(6, 12));
}

TEST(KokoroAneV3Pipeline, TwoFirstConstructionsOverPackagesBothSucceed) {
    TempDir dir;
    const auto root = freshInstall(dir, {"form=mlpackage"});
    std::unique_ptr<KokoroAneV3Pipeline> a, b;
    {
        // Both threads find packages without copies and may try to make the same ones at once. The
        // closing brace joins them, so `a` and `b` are complete before they are read.
        std::jthread one([&] { a = pipelineAt(root); });
        std::jthread two([&] { b = pipelineAt(root); });
    }
    ASSERT_TRUE(a && b);
    const auto ids = idsForFrames(6, 12);
    expectSpells(b->synthesize(ids, testStyle(), 1.0f), ids);
    // Neither construction may leave a partly copied bundle under another name.
    for (const auto& entry : fs::directory_iterator(root / "base"))
        EXPECT_TRUE(entry.path().extension() == ".mlpackage" || entry.path().extension() == ".mlmodelc") << entry.path();
}

TEST(KokoroAneV3Pipeline, ABrokenPackageLeavesNoCompiledBundle) {
    TempDir dir;
    const auto root = freshInstall(dir, {"form=mlpackage"});
    // The package is spoilt before the first construction, so no earlier copy exists that could be
    // loaded in its place.
    orvanta::testing::writeFile(root / "base" / "KokoroVocoder.mlpackage" / "model.onnx", "not a model");
    EXPECT_THROW((void)pipelineAt(root), ml::MLModelError);
    for (const auto& entry : fs::directory_iterator(root / "base")) {
        const auto name = entry.path().filename().string();
        // Searches inside the name and not for an exact match, so a temporary name that contains
        // the bundle's name is caught too.
        EXPECT_EQ(name.find("KokoroVocoder.mlmodelc"), std::string::npos) << name;
    }
}

TEST(KokoroAneV3Pipeline, RefusesInputsBeforeAnyModelRuns) {
    auto& pipeline = sharedPipeline();
    const Ids good{20, 21, 22};
    const auto style = testStyle();
    auto shortStyle = style;
    shortStyle.pop_back();
    auto nanStyle = style;
    nanStyle[7] = nan;
    auto infStyle = style;
    infStyle[200] = -inf;
    // Each case breaks one rule and keeps the rest valid. The speeds 1e-8 and 70000 are finite and
    // positive as floats, but as float16 they become 0 and infinity.
    const struct {
        const char* name;
        Ids ids;
        std::vector<float> style;
        float speed;
    } cases[] = {
        {"one id", {20}, style, 1.0f},
        {"513 ids", Ids(513, 20), style, 1.0f},
        {"id 178", {20, 178}, style, 1.0f},
        {"id -1", {20, -1}, style, 1.0f},
        {"255 style values", good, shortStyle, 1.0f},
        {"NaN style", good, nanStyle, 1.0f},
        {"infinite style", good, infStyle, 1.0f},
        {"speed 0", good, style, 0.0f},
        {"speed -1", good, style, -1.0f},
        {"speed NaN", good, style, nan},
        {"speed 1e-8", good, style, 1e-8f},
        {"speed 70000", good, style, 70000.0f},
        {"speed infinite", good, style, inf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectError([&] { (void)pipeline.synthesize(c.ids, c.style, c.speed); }, KokoroAneV3Error::Case::invalidInput,
                    "Expected 2...512 valid tokens, finite 256-value style and positive speed");
    }
    // The limits themselves pass the check (the smallest speed then asks the
    // generated duration model for impossible durations).
    EXPECT_EQ(pipeline.synthesize(Ids{0, 177}, style, 65504.0f).predictedDurations, (Ids{1, 1}));
    // 2^-24 is the smallest positive float16. Divided by it, even the shortest value, 1.4, becomes
    // more than 23 million frames.
    expectError([&] { (void)pipeline.synthesize(Ids{0, 177}, style, 0x1p-24f); }, KokoroAneV3Error::Case::invalidInput,
                "Invalid predicted durations");
}

// Which Albert and decoder models run, and that padding and masks are right:
// the generated duration model turns a padding or mask fault into an
// impossible duration, and the decoder sounds 999 wherever its mask is off.
TEST(KokoroAneV3Pipeline, ChoosesBucketsAndSpellsTheTokens) {
    auto& pipeline = sharedPipeline();
    // The buckets hold 16 and 32 ids, and 24 and 40 frames. The cases lie on and just past these
    // limits: the smallest bucket that fits is taken, and beyond the largest one the flexible
    // models run. The two choices are separate, so 20 ids with 41 frames use Albert_32 but the
    // full back end.
    const struct {
        const char* name;
        std::int64_t count;
        std::int64_t frames;
        Keys keys;
        bool fast;
    } cases[] = {
        {"10 ids in Albert_16, 24 frames fill Decoder_24", 10, 24,
         {"Albert_16", "PostAlbert", "Alignment", "Prosody", "NativeSource", "Decoder_24", "SourceGenerator"}, true},
        {"16 ids fill Albert_16, 25 frames pad Decoder_40", 16, 25,
         {"Albert_16", "PostAlbert", "Alignment", "Prosody", "NativeSource", "Decoder_40", "SourceGenerator"}, true},
        {"20 ids in Albert_32, 40 frames", 20, 40,
         {"Albert_32", "PostAlbert", "Alignment", "Prosody", "NativeSource", "Decoder_40", "SourceGenerator"}, true},
        {"20 ids, 41 frames take the full back end", 20, 41,
         {"Albert_32", "PostAlbert", "Alignment", "Prosody", "Noise", "Vocoder", "Tail"}, false},
        {"33 ids run the flexible Albert", 33, 70, {"Albert", "PostAlbert", "Alignment", "Prosody", "Noise", "Vocoder", "Tail"}, false},
        {"two ids", 2, 2, {"Albert_16", "PostAlbert", "Alignment", "Prosody", "NativeSource", "Decoder_24", "SourceGenerator"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ids = idsForFrames(c.count, c.frames);
        const auto result = pipeline.synthesize(ids, testStyle(), 1.0f);
        EXPECT_EQ(result.acousticFrames, c.frames);
        EXPECT_EQ(result.usedFastVocoder, c.fast);
        // The key sets must be equal, so a stage that ran without need fails the test just like a
        // missing one.
        EXPECT_EQ(keysOf(result.timings), c.keys);
        Ids durations;
        for (const auto id : ids) durations.push_back(durationOf(id));
        EXPECT_EQ(result.predictedDurations, durations);
        expectSpells(result, ids);
    }
}

TEST(KokoroAneV3Pipeline, SpeedReachesTheDurationModel) {
    // At speed 2 these ids last 1, 1, 2, 1, 1, 2, 1 and 1 frames, 10 in all, against 15 at speed
    // 1. A speed that got lost on the way would therefore show.
    const Ids ids{21, 22, 23, 24, 25, 26, 27, 28};
    const auto result = sharedPipeline().synthesize(ids, testStyle(), 2.0f);
    Ids durations;
    for (const auto id : ids) durations.push_back(durationOf(id, 2.0f));
    EXPECT_EQ(result.predictedDurations, durations);
    expectSpells(result, ids);
}

// The source generator's two input forms and its three ways to give audio.
TEST(KokoroAneV3Pipeline, SourceGeneratorForms) {
    const Keys fastKeys{"Albert_16", "PostAlbert", "Alignment", "Prosody", "NativeSource", "Decoder_40", "SourceGenerator"};
    const struct {
        const char* name;
        std::vector<std::string> options;
        bool tail;
    } cases[] = {
        {"features form, audio", {}, false},
        {"features form, waveform", {"output=waveform"}, false},
        {"features form, x_pre for the tail", {"output=x_pre"}, true},
        {"reference form without weights", {"generator=ref"}, false},
        {"reference form, weights on the channel axis", {"generator=ref", "weights=channel"}, false},
        {"reference form, weights on the time axis", {"generator=ref", "weights=time", "output=waveform"}, false},
    };
    // 12 ids and 30 frames select Albert_16 and Decoder_40 in every case, so the cases differ only
    // in the source generator.
    const auto ids = idsForFrames(12, 30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = sharedPipeline(c.options).synthesize(ids, testStyle(), 1.0f);
        EXPECT_TRUE(result.usedFastVocoder);
        auto keys = fastKeys;
        // When the generator returns x_pre instead of finished audio, the Tail model has to run
        // after it and adds its own timing key.
        if (c.tail) keys.insert("Tail");
        EXPECT_EQ(keysOf(result.timings), keys);
        expectSpells(result, ids);
    }
    // Neither audio, waveform nor x_pre.
    expectError([&] { (void)sharedPipeline({"output=samples"}).synthesize(ids, testStyle(), 1.0f); },
                KokoroAneV3Error::Case::missingOutput, "x_pre");
}

TEST(KokoroAneV3Pipeline, PredictedDurationsAreRoundedAndBounded) {
    const auto style = testStyle();
    const Ids three{30, 31, 32};
    // These fixtures predict the listed durations whatever ids they get, so the tests can choose
    // values that no id would give.
    const auto run = [&](const std::string& durations, const Ids& ids) {
        return sharedPipeline({"durations=" + durations}).synthesize(ids, style, 1.0f);
    };
    // 0.4 and -0 round to 0 and are raised to 1. 2.5 becomes 3, because halves round away from
    // zero; rounding to even would give 2.
    const auto rounded = run("0.4,2.5,-0", three);
    EXPECT_EQ(rounded.predictedDurations, (Ids{1, 3, 1}));
    expectSpells(rounded, three);
    // 1998.6 rounds to 1999 and 0.4 is raised to 1, which makes exactly 2000 frames, the largest
    // total allowed.
    const auto longest = run("1998.6,0.4", Ids{30, 31});
    EXPECT_EQ(longest.predictedDurations, (Ids{1999, 1}));
    EXPECT_FALSE(longest.usedFastVocoder);
    expectSpells(longest, Ids{30, 31});

    // 2000 frames are allowed for one token, but with the second token the sum is 2001 and the
    // total is refused. 2000.5 and -0.5 are refused as single values, before any sum, hence the
    // other text.
    const struct {
        const char* durations;
        Ids ids;
        const char* text;
    } refused[] = {
        {"2000,1", Ids{30, 31}, "Audio exceeds 2000-frame limit"},
        {"2000.5,1", Ids{30, 31}, "Invalid predicted durations"},
        {"-0.5,1", Ids{30, 31}, "Invalid predicted durations"},
        {"1e30,1", Ids{30, 31}, "Invalid predicted durations"},
        // A duration model that answers for fewer tokens than it was given.
        {"3,4", three, "Invalid predicted durations"},
        {"0.2", Ids{30, 31}, "Audio exceeds 2000-frame limit"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.durations);
        expectError([&] { (void)run(c.durations, c.ids); }, KokoroAneV3Error::Case::invalidInput, c.text);
    }
}

// Models whose outputs break the shape contract are refused, never read past.
TEST(KokoroAneV3Pipeline, OutputsOutsideTheShapeContractAreRefused) {
    const auto style = testStyle();
    // Albert_16 with half its rows gives 8, too few for 12 ids. An acoustic frame has 600 samples
    // and the native source makes 300 per F0 value, so two F0 values are needed for each frame.
    // The 60 frames exceed the largest decoder bucket and reach the tail through the full back
    // end; the 12 frames reach it through x_pre.
    const struct {
        const char* name;
        std::vector<std::string> options;
        Ids ids;
        const char* text;
    } cases[] = {
        {"bucketed bert_dur of half the rows", {"albert_short=1"}, idsForFrames(12, 24), "Invalid bert_dur output"},
        {"one F0 value a frame", {"f0_single=1"}, idsForFrames(6, 12), "Invalid F0 output"},
        {"tail audio one sample short", {"tail_short=1"}, idsForFrames(20, 60), "Invalid audio output"},
        {"tail audio one sample short after the source generator", {"tail_short=1", "output=x_pre"}, idsForFrames(6, 12),
         "Invalid audio output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectError([&] { (void)sharedPipeline(c.options).synthesize(c.ids, style, 1.0f); }, KokoroAneV3Error::Case::invalidInput,
                    c.text);
    }
    // Half the rows still cover 8 ids of Albert_16.
    const auto ids = idsForFrames(8, 16);
    expectSpells(sharedPipeline({"albert_short=1"}).synthesize(ids, style, 1.0f), ids);
}

TEST(KokoroAneV3Pipeline, OneSynthesisAtATimeAndStopsWhenAsked) {
    auto& pipeline = sharedPipeline();
    // The second list starts at id 90, so the two calls differ in tones as well as in length, and
    // any mixing of their data would show in expectSpells.
    const auto first = idsForFrames(10, 24), second = idsForFrames(14, 36, 90);
    KokoroAneV3Pipeline::Result a, b;
    {
        std::jthread one([&] { a = pipeline.synthesize(first, testStyle(), 1.0f); });
        std::jthread two([&] { b = pipeline.synthesize(second, testStyle(), 1.0f); });
    }
    expectSpells(a, first);
    expectSpells(b, second);

    // The stop is requested before the call, so the call has to end with the cancellation error
    // and not with a result.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW((void)pipeline.synthesize(first, testStyle(), 1.0f, stop.get_token()), orvanta::platform::CancellationError);
}

// Element i holds the value i, so a value read later tells where it came from. float16 holds whole
// numbers up to 2048 exactly, which allows exact comparison.
ml::MLMultiArray halfRamp(std::vector<std::int64_t> shape) {
    ml::MLMultiArray array(shape, ml::MLMultiArrayDataType::float16);
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, static_cast<double>(i));
    return array;
}

TEST(KokoroAneV3Pipeline, ResizeTimeCutsOrPadsTheLastAxis) {
    const auto source = halfRamp({1, 4, 10});
    const auto cut = KokoroAneV3Pipeline::resizeTime(source, 6);
    EXPECT_EQ(cut.shape(), (std::vector<std::int64_t>{1, 4, 6}));
    const auto padded = KokoroAneV3Pipeline::resizeTime(source, 12);
    EXPECT_EQ(padded.shape(), (std::vector<std::int64_t>{1, 4, 12}));
    // Rows are resized one by one. Element 8 of the cut array is row 1, column 2 and must be 12;
    // cutting the flat buffer would leave 8 there. In the padded array, element 22 is row 1,
    // column 10 and must be 0.
    for (std::int64_t row = 0; row < 4; ++row) {
        for (std::int64_t k = 0; k < 6; ++k) EXPECT_EQ(cut.value(row * 6 + k), static_cast<double>(row * 10 + k));
        for (std::int64_t k = 0; k < 12; ++k) EXPECT_EQ(padded.value(row * 12 + k), k < 10 ? static_cast<double>(row * 10 + k) : 0.0);
    }
    // An array of rank 2 is accepted too, with its second axis as time.
    const auto flat = KokoroAneV3Pipeline::resizeTime(halfRamp({1, 5}), 3);
    EXPECT_EQ(flat.shape(), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(flat.value(2), 2.0);

    // A strided source (every other column) is read through its strides.
    const auto wide = halfRamp({1, 2, 8});
    // Item (row, k) of the view lies at 8 * row + 2 * k in the wide buffer. The length stays 4, so
    // nothing is cut or padded and only the reading order is tested: element 5 is row 1, column 1,
    // with the value 10.
    const ml::MLMultiArray view(wide.storageOwner(), wide.dataPointer(), {1, 2, 4}, ml::MLMultiArrayDataType::float16, {16, 8, 2});
    const auto fromView = KokoroAneV3Pipeline::resizeTime(view, 4);
    for (std::int64_t k = 0; k < 8; ++k) EXPECT_EQ(fromView.value(k), static_cast<double>((k / 4) * 8 + 2 * (k % 4)));

    // Each case breaks one condition: float16 data, a first dimension of 1, rank 2 or 3, and a
    // positive length.
    const struct {
        const char* name;
        ml::MLMultiArray array;
        std::int64_t length;
    } refused[] = {
        {"fp32", ml::MLMultiArray({1, 4, 10}, ml::MLMultiArrayDataType::float32), 6},
        {"first dimension 2", halfRamp({2, 10}), 6},
        {"rank 1", halfRamp({10}), 6},
        {"rank 4", halfRamp({1, 1, 2, 10}), 6},
        {"length 0", source, 0},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        expectError([&] { (void)KokoroAneV3Pipeline::resizeTime(c.array, c.length); }, KokoroAneV3Error::Case::invalidInput,
                    "Invalid resize shape");
    }
}

}  // namespace kokoroAneV3PipelineTests
