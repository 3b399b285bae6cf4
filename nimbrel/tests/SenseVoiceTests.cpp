/*
 * Checks speech recognition with SenseVoice from the model files on disk to the finished text. The
 * first tests cover file names, presence checks, vocabulary parsing and download from a fake hub,
 * and the next ones the pure steps that turn frame ids into text and tags. FakeSenseVoice then
 * replaces both networks to record how the manager cuts audio into windows, pads features to a
 * bucket and picks logit rows. The last tests run generated graphs, where the audio carries one
 * code per feature frame, so whole recordings can be compared with known text. Fakes are
 * registered by name and must outlive the managers that load them.
 */
#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/SenseVoice/SenseVoiceManager.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/SenseVoiceFixtures.hpp"

#include "platform/Files/Files.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace senseVoiceTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using P = SenseVoiceEncoderPrecision;

// Runs `body` and returns the ASR error text it throws ("" when none).
std::string asrErrorOf(const std::function<void()>& body) {
    // Other exception types pass through and fail the calling test. A body that does not throw
    // gives an empty text, which then differs from the expected message.
    try {
        body();
    } catch (const ASRError& e) {
        return e.what();
    }
    return "";
}

TEST(SenseVoiceConfig, BucketsAndPrecisions) {
    // A frame count goes to the smallest bucket that holds it: 128 still fits 128, while 129 needs
    // 256. Above 1800 the answer stays 1800, so the caller has to split the frames before it fills
    // a bucket.
    const std::pair<std::int64_t, int> buckets[] = {{0, 128}, {128, 128}, {129, 256}, {512, 512}, {1000, 1024},
                                                     {1025, 1800}, {1800, 1800}, {5000, 1800}};
    for (const auto& [frames, bucket] : buckets) EXPECT_EQ(SenseVoiceConfig::pickBucket(frames), bucket) << frames;

    for (const auto p : {P::fp16, P::int8, P::fp32}) EXPECT_EQ(senseVoiceEncoderPrecisionFromRaw(toRaw(p)), p);
    // Raw names must match exactly: other case, inner or trailing spaces and the empty string give
    // no precision.
    for (const char* raw : {"FP32", "", "fp 16", "int8 "}) EXPECT_FALSE(senseVoiceEncoderPrecisionFromRaw(raw)) << raw;
    EXPECT_EQ(encoderComputeUnits(P::fp32), ml::MLComputeUnits::all);
    EXPECT_EQ(encoderComputeUnits(P::int8), ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(encoderComputeUnits(P::fp16), ml::MLComputeUnits::cpuAndNeuralEngine);

    // The precisions share the preprocessor and the vocabulary and differ in the encoder file
    // alone, where fp16 is the one without a suffix.
    EXPECT_EQ(SenseVoiceModels::requiredFiles(P::fp16),
              (std::set<std::string>{"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc", "vocab.json"}));
    EXPECT_EQ(SenseVoiceModels::requiredFiles(P::int8),
              (std::set<std::string>{"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc", "vocab.json"}));
    EXPECT_EQ(SenseVoiceModels::requiredFiles(P::fp32),
              (std::set<std::string>{"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc", "vocab.json"}));
}

// A folder with the generated front end, vocabulary and an encoder copied
// under the given base name and suffix.
void copyModels(const fs::path& to, const std::string& encoderName, const std::string& suffix = ".mlmodelc") {
    // The same generated encoder is copied whatever name is asked for, so the tests that use this
    // tell precisions apart by file name and not by content. The suffix can be changed to make the
    // encoder look like an uncompiled package.
    const auto from = testsupport::senseVoiceFolder();
    fs::create_directories(to);
    fs::copy(from / "SenseVoicePreprocessor.mlmodelc", to / "SenseVoicePreprocessor.mlmodelc", fs::copy_options::recursive);
    fs::copy(from / "SenseVoiceSmall.mlmodelc", to / (encoderName + suffix), fs::copy_options::recursive);
    fs::copy(from / "vocab.json", to / "vocab.json");
}

TEST(SenseVoiceModels, PresenceFollowsThePrecisionAndUnfinishedFiles) {
    TempDir dir;
    copyModels(dir.path(), "SenseVoiceSmall_int8");
    // The folder has one encoder, so it counts as complete for int8 and as incomplete for the two
    // other precisions.
    EXPECT_TRUE(SenseVoiceModels::modelsExist(dir.path(), P::int8));
    EXPECT_FALSE(SenseVoiceModels::modelsExist(dir.path(), P::fp16));
    EXPECT_FALSE(SenseVoiceModels::modelsExist(dir.path(), P::fp32));

    // A fetch cut short leaves a ".partial" file inside the compiled model.
    orvanta::testing::writeFile(dir / "SenseVoicePreprocessor.mlmodelc" / "weights.bin.partial", "x");
    EXPECT_FALSE(SenseVoiceModels::modelsExist(dir.path(), P::int8));
    // The partial file goes first, so that the missing vocabulary is the only reason left for the
    // next check to fail.
    fs::remove(dir / "SenseVoicePreprocessor.mlmodelc" / "weights.bin.partial");
    fs::remove(dir / "vocab.json");
    EXPECT_FALSE(SenseVoiceModels::modelsExist(dir.path(), P::int8));
}

TEST(SenseVoiceModels, LoadNamesAMissingModelAndCompilesAPackageOnce) {
    TempDir empty;
    // With an empty folder the error names the preprocessor, so that model is looked for before
    // the encoder.
    EXPECT_EQ(asrErrorOf([&] { SenseVoiceModels::load(empty.path(), P::fp16); }),
              "ASR processing failed: SenseVoice model not found: SenseVoicePreprocessor");
    TempDir int8Only;
    copyModels(int8Only.path(), "SenseVoiceSmall_int8");
    // An int8 encoder does not serve a request for fp32; the error names the exact file that is
    // missing.
    EXPECT_EQ(asrErrorOf([&] { SenseVoiceModels::load(int8Only.path(), P::fp32); }),
              "ASR processing failed: SenseVoice model not found: SenseVoiceSmall_fp32");
    EXPECT_EQ(SenseVoiceModels::load(int8Only.path(), P::int8).vocabulary.at(20), "<|en|>");

    TempDir packaged;
    copyModels(packaged.path(), "SenseVoiceSmall", ".mlpackage");
    EXPECT_FALSE(SenseVoiceModels::modelsExist(packaged.path(), P::fp16)) << "a package is not a compiled model";
    SenseVoiceManager manager(SenseVoiceModels::load(packaged.path(), P::fp16), 0, 15);
    // Code 12 spells "hello", 0 is blank and 13 spells "world", so this shows that the encoder
    // compiled from the package really runs.
    EXPECT_EQ(manager.transcribe(testsupport::senseVoiceAudioForCodes({12, 0, 13})), "hello world");
    // The compiled copy is kept beside the package, so the next load needs no compiler.
    EXPECT_TRUE(SenseVoiceModels::modelsExist(packaged.path(), P::fp16));
}

TEST(SenseVoiceModels, VocabularyForms) {
    struct Case {
        const char* label;
        const char* json;
        std::optional<SenseVoiceVocabulary> expected;  // none: the parse error
    };
    // A key that is not a whole number is skipped, but a value that is not a string rejects the
    // whole file. So {"x": "d"} does no harm to its neighbours, while {"1": "a", "2": 3} gives no
    // vocabulary at all.
    const Case cases[] = {
        {"array: ids are positions", R"(["<unk>", "<|en|>", "\u2581hi"])",
         SenseVoiceVocabulary{{0, "<unk>"}, {1, "<|en|>"}, {2, "\u2581hi"}}},
        {"object: signed keys read, others skipped", R"({"7": "a", "+8": "b", "-1": "c", "x": "d", "1.5": "e", "+-5": "f", "-+6": "g"})",
         SenseVoiceVocabulary{{7, "a"}, {8, "b"}, {-1, "c"}}},
        // Two spellings of one id: the plain one wins, whatever the order in the file.
        {"duplicate: plain after signed", R"({"+8": "signed", "8": "plain"})", SenseVoiceVocabulary{{8, "plain"}}},
        {"duplicate: plain before signed", R"({"8": "plain", "+8": "signed", "08": "padded"})",
         SenseVoiceVocabulary{{8, "plain"}}},
        {"empty array", "[]", SenseVoiceVocabulary{}},
        {"array of numbers", "[1, 2]", std::nullopt},
        {"object with a number value", R"({"1": "a", "2": 3})", std::nullopt},
        {"a string", R"("vocab")", std::nullopt},
        {"not JSON", "vocab: [a, b]", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        orvanta::testing::writeFile(dir / "vocab.json", c.json);
        if (c.expected) {
            EXPECT_EQ(SenseVoiceModels::loadVocabulary(dir.path()), *c.expected) << c.label;
        } else {
            EXPECT_EQ(asrErrorOf([&] { SenseVoiceModels::loadVocabulary(dir.path()); }),
                      "ASR processing failed: Failed to parse vocab.json (expected array or dict)")
                << c.label;
        }
    }
    TempDir none;
    // A file that is not there is reported as a file error, apart from the parse error for one
    // with bad content.
    EXPECT_THROW(SenseVoiceModels::loadVocabulary(none.path()), orvanta::platform::files::FileError);
}

// The generated folder served by a fake hub under the three encoder names.
void serveModels(testsupport::FakeHub& hub) {
    const auto from = testsupport::senseVoiceFolder();
    // Reads a generated graph so that the hub can serve it under another name. The three encoders
    // have the same content, and the test can see which one was fetched by its file name.
    const auto graph = [&](const std::string& bundle) {
        return testsupport::FakeHub::text(orvanta::platform::files::readFile(from / bundle / "model.onnx"));
    };
    const std::string repo = "Halvena/sensevoice-small-coreml";
    hub.add(repo, "main", "SenseVoicePreprocessor.mlmodelc/model.onnx", graph("SenseVoicePreprocessor.mlmodelc"));
    for (const char* encoder : {"SenseVoiceSmall", "SenseVoiceSmall_int8", "SenseVoiceSmall_fp32"})
        hub.add(repo, "main", std::string(encoder) + ".mlmodelc/model.onnx", graph("SenseVoiceSmall.mlmodelc"));
    hub.add(repo, "main", "vocab.json", testsupport::FakeHub::text(orvanta::platform::files::readFile(from / "vocab.json")));
}

TEST(SenseVoiceModels, DownloadsThePrecisionOnceAndRepairsAnUnfinishedFolder) {
    testsupport::FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir data;
    // Sends the model folder into the temporary directory, so the test neither reads nor changes
    // models already on the machine. The variables have to be set before the first call that works
    // out the folder or contacts the hub.
    ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    serveModels(hub);

    const auto folder = data / "Nimbrel" / "Models" / "sensevoice-small";
    EXPECT_EQ(SenseVoiceModels::modelFolder(), folder);
    // The folder is still empty, so this call has to fetch the files before it can load them.
    auto manager = SenseVoiceManager::load(P::int8);
    EXPECT_EQ(manager.transcribeDetailed(testsupport::senseVoiceAudioForCodes({14, 0, 15})).text, "good day");
    EXPECT_TRUE(SenseVoiceModels::modelsExist(folder, P::int8));
    EXPECT_FALSE(fs::exists(folder / "SenseVoiceSmall.mlmodelc")) << "the variant picks the int8 encoder only";

    // Clears the log of the first fetch, so that a request seen after this point belongs to the
    // next download.
    hub.clearRequests();
    EXPECT_EQ(SenseVoiceModels::download(P::int8), folder);
    EXPECT_TRUE(hub.requests().empty()) << "present models are not fetched again";

    // A fetch cut short: the graph is still in its ".partial" file.
    fs::rename(folder / "SenseVoiceSmall_int8.mlmodelc" / "model.onnx", folder / "SenseVoiceSmall_int8.mlmodelc" / "model.onnx.partial");
    EXPECT_FALSE(SenseVoiceModels::modelsExist(folder, P::int8));
    EXPECT_EQ(SenseVoiceModels::download(P::int8), folder);
    EXPECT_FALSE(hub.requests().empty()) << "an unfinished folder is fetched again";
    EXPECT_TRUE(SenseVoiceModels::modelsExist(folder, P::int8));

    hub.clearRequests();
    // The second argument forces a fetch although the folder passes the presence check.
    EXPECT_EQ(SenseVoiceModels::download(P::int8, true), folder);
    EXPECT_FALSE(hub.requests().empty()) << "force fetches a complete folder again";

    // A broken graph in the cache is cured by the load's recovery.
    orvanta::testing::writeFile(folder / "SenseVoiceSmall_int8.mlmodelc" / "model.onnx", "not a model");
    // The damaged graph has its proper name and no partial file beside it, so the fault shows only
    // when the model is loaded. Getting a working model back means that the load failed, the files
    // were fetched again and the load was repeated.
    auto repaired = SenseVoiceModels::downloadAndLoad(P::int8);
    EXPECT_EQ(SenseVoiceManager(std::move(repaired), 0, 15).transcribe(testsupport::senseVoiceAudioForCodes({12})), "hello");
}


TEST(SenseVoiceDecoding, CollapseMergesRepeatsAndDropsBlanks) {
    // Repeats are merged before blanks are dropped. In {0, 5, 5, 0, 5, 7, 7} the first two 5s
    // become one, while the blank keeps the third apart, which gives {5, 5, 7}. Dropping blanks
    // first would merge all three.
    const std::pair<std::vector<std::int64_t>, std::vector<int>> cases[] = {
        {{0, 5, 5, 0, 5, 7, 7}, {5, 5, 7}},
        {{}, {}},
        {{0, 0, 0}, {}},
        {{3, 3, 3}, {3}},
        {{3, 4, 3, 4}, {3, 4, 3, 4}},
        {{9, 0, 0, 9, 9, 0}, {9, 9}},
    };
    for (const auto& [frames, ids] : cases) EXPECT_EQ(SenseVoiceManager::collapse(frames), ids);

    // The mark "▁" stands for a space. Ids 5, 1, 6, 7 join to "▁hello▁world", and the leading
    // space is trimmed to leave "hello world".
    const SenseVoiceVocabulary vocabulary{{1, "\u2581"}, {5, "\u2581hello"}, {6, "wor"}, {7, "ld"}, {8, "\t"}};
    const std::pair<std::vector<int>, std::string> texts[] = {
        {{5, 1, 6, 7}, "hello world"},
        {{8, 5, 99, 6, 7, 1, 8}, "helloworld"},  // unknown ids skipped, spaces and tabs trimmed
        {{}, ""},
    };
    for (const auto& [ids, text] : texts) EXPECT_EQ(SenseVoiceManager::decodeTokenIds(ids, vocabulary), text);
}

TEST(SenseVoiceDecoding, TagsLanguageAndText) {
    using Tags = std::vector<std::string>;
    // The language is the first tag that is a known language code, and failing that the first tag
    // of whatever kind. Codes match by exact case, so in "<|EN|><|yue|><|zh|>" the answer is
    // "yue". Tags are cut out without touching the spaces around them, hence the two spaces in "ab
    // c". Repeated and empty tags are kept, but a bar inside the name makes it plain text.
    const std::tuple<std::string, std::string, std::optional<std::string>, Tags> cases[] = {
        {"<|en|><|x|> two words ", "two words", "en", {"en", "x"}},
        {"<|HAPPY|><|BGM|>hi", "hi", "HAPPY", {"HAPPY", "BGM"}},
        {"<|HAPPY|><|ko|>hi", "hi", "ko", {"HAPPY", "ko"}},
        {"<|EN|><|yue|><|zh|>hi", "hi", "yue", {"EN", "yue", "zh"}},
        {"plain words", "plain words", std::nullopt, {}},
        {"", "", std::nullopt, {}},
        {"<|en|>hello <|Laughter|>", "hello", "en", {"en", "Laughter"}},
        {"a<|BGM|>b <||> c", "ab  c", "BGM", {"BGM", ""}},
        {"<|a|b|> <|nospeech|>", "<|a|b|>", "nospeech", {"nospeech"}},
        {"<|en|><|en|>x", "x", "en", {"en", "en"}},
    };
    for (const auto& [decoded, text, language, tags] : cases) {
        const auto result = SenseVoiceManager::parseTags(decoded);
        EXPECT_EQ(result.text, text) << decoded;
        EXPECT_EQ(result.language, language) << decoded;
        EXPECT_EQ(result.tags, tags) << decoded;
    }
}

// A scripted front end and encoder. The front end gives `frames` feature
// frames (frame t: t + 1 in element 0, -(t + 1) in element 559); the
// encoder records its inputs and gives rows of logits peaking at the ids
// `rows` returns for the call.
class FakeSenseVoice {
public:
    struct Call {
        std::int64_t bucket = 0, lengths = 0;
        std::int32_t language = 0, textnorm = 0;
        std::int64_t firstFrame = 0;  // element 0 of the first row of "speech"
        bool framesCopied = true;     // every row below lengths as made, every row after zero
    };
    std::int64_t frames = 0;
    ml::MLMultiArrayDataType featureType = ml::MLMultiArrayDataType::float32;
    std::string featureOutput = "features", logitsOutput = "ctc_logits";
    // The encoder puts four query rows before the rows of the frames, hence lengths + 4. By
    // default they are all blank, so a test that looks only at the calls gets an empty text.
    std::function<std::vector<int>(std::int64_t lengths, std::int64_t bucket)> rows = [](std::int64_t lengths, std::int64_t) {
        return std::vector<int>(static_cast<std::size_t>(lengths + 4), 0);
    };
    std::vector<Call> calls;
    std::vector<float> waveform;              // of the last front-end call
    std::vector<std::size_t> waveformLengths;  // of every front-end call, in order

    // Ids given by `rows` must stay below 12. A larger one would be written into the next row of
    // logits.
    static constexpr std::int64_t vocabularySize = 12;

    FakeSenseVoice()
        : pre_(ml::FakeModelBackend::registerModel("FakeSenseVoicePre.mlmodelc", preprocessor())),
          enc_(ml::FakeModelBackend::registerModel("FakeSenseVoiceEnc.mlmodelc", encoder())) {}

    // Managers made here load the same two registered models, so their calls are recorded in this
    // one object. The vocabulary has a language tag, another tag, two word pieces and a marker
    // that should not show up in a result.
    SenseVoiceManager manager(std::int32_t language = 0, std::int32_t textNorm = 15) {
        const SenseVoiceVocabulary vocabulary{{1, "\u2581"}, {5, "\u2581a"}, {7, "b"}, {9, "<|en|>"}, {10, "<|HAPPY|>"}, {11, "\u2717"}};
        return SenseVoiceManager(SenseVoiceModels{ml::MLModel::load("FakeSenseVoicePre.mlmodelc"),
                                                  ml::MLModel::load("FakeSenseVoiceEnc.mlmodelc"), vocabulary},
                                 language, textNorm);
    }

private:
    ml::FakeModel preprocessor() {
        ml::FakeModel m;
        m.predict = [this](const ml::MLFeatureProvider& in, ml::MLState*) {
            const auto wave = *in.featureValue("waveform")->multiArrayValue();
            // Copies the samples out, because the input array belongs to the call and the test
            // compares the values after it has returned.
            waveform.assign(wave.data<float>(), wave.data<float>() + wave.count());
            waveformLengths.push_back(waveform.size());
            ml::MLMultiArray features({1, frames, 560}, featureType);
            for (std::int64_t t = 0; t < frames; ++t) {
                // Marks both ends of the 560 values, so a shifted row or a wrong row width shows
                // up. Frame 0 carries 1 and -1, frame 899 carries 900 and -900.
                features.setValue(t * 560, static_cast<double>(t + 1));
                features.setValue(t * 560 + 559, -static_cast<double>(t + 1));
            }
            ml::MLDictionaryFeatureProvider out;
            out.set(featureOutput, ml::MLFeatureValue(features));
            return out;
        };
        return m;
    }
    ml::FakeModel encoder() {
        ml::FakeModel m;
        m.predict = [this](const ml::MLFeatureProvider& in, ml::MLState*) {
            const auto speech = *in.featureValue("speech")->multiArrayValue();
            const auto scalar = [&](const char* name) { return static_cast<std::int64_t>(in.featureValue(name)->multiArrayValue()->value(0)); };
            // The bucket is taken from the shape of "speech" and the length from its own input, so
            // the padded size and the number of real frames are checked apart.
            Call call{speech.shape()[1], scalar("speech_lengths"), static_cast<std::int32_t>(scalar("language")),
                      static_cast<std::int32_t>(scalar("textnorm")), static_cast<std::int64_t>(speech.value(0))};
            const auto first = call.firstFrame;
            for (std::int64_t t = 0; t < call.bucket; ++t) {
                const double head = speech.value(t * 560), last = speech.value(t * 560 + 559);
                // Rows must go on counting from the first one. In a second call that starts at
                // frame 900, row 0 holds 901 and row t holds 901 + t, with the negative at the
                // end. From `lengths` up to the bucket both marks must be zero, which catches
                // values left over from an earlier call.
                const bool ok = t < call.lengths ? head == static_cast<double>(first + t) && last == -head : head == 0 && last == 0;
                call.framesCopied = call.framesCopied && ok;
            }
            calls.push_back(call);
            const auto ids = rows(call.lengths, call.bucket);
            ml::MLMultiArray logits({1, static_cast<std::int64_t>(ids.size()), vocabularySize}, ml::MLMultiArrayDataType::float32);
            // A single 1.0 in each row makes the id given by `rows` the highest logit there.
            for (std::size_t r = 0; r < ids.size(); ++r) logits.setValue(static_cast<std::int64_t>(r) * vocabularySize + ids[r], 1.0);
            ml::MLDictionaryFeatureProvider out;
            out.set(logitsOutput, ml::MLFeatureValue(logits));
            return out;
        };
        return m;
    }
    // Declared last, so the fields that the models read and write exist before registration and
    // are destroyed after the registrations. The constructor passes models that capture `this`, so
    // the object must not move.
    ml::FakeModelBackend::Registration pre_, enc_;
};

TEST(SenseVoiceManager, EncoderCallsFollowTheFrameCount) {
    struct Case {
        std::int64_t frames;
        std::vector<std::pair<std::int64_t, std::int64_t>> callsBucketAndLength;
    };
    // The fake front end gives its frames whatever the audio's length, so
    // beyond 1800 frames from one stretch the frames go through in even
    // parts, in order: no part of a single frame.
    const Case cases[] = {
        {0, {{128, 0}}},
        {100, {{128, 100}}},
        {128, {{128, 128}}},
        {129, {{256, 129}}},
        {1800, {{1800, 1800}}},
        {1801, {{1024, 900}, {1024, 901}}},
        {3700, {{1800, 1233}, {1800, 1233}, {1800, 1234}}},
    };
    for (const auto& c : cases) {
        FakeSenseVoice fake;
        fake.frames = c.frames;
        (void)fake.manager().transcribeDetailed(std::vector<float>{0.5f, -0.25f});
        // The front end expects samples in the 16-bit range: 0.5 * 32768 is 16384 and -0.25 *
        // 32768 is -8192.
        EXPECT_EQ(fake.waveform, (std::vector<float>{16384.0f, -8192.0f}));
        ASSERT_EQ(fake.calls.size(), c.callsBucketAndLength.size()) << c.frames;
        std::int64_t start = 0;
        for (std::size_t i = 0; i < fake.calls.size(); ++i) {
            const auto& call = fake.calls[i];
            EXPECT_EQ(std::make_pair(call.bucket, call.lengths), c.callsBucketAndLength[i]) << c.frames << " call " << i;
            EXPECT_TRUE(call.framesCopied) << c.frames << " call " << i;
            // A call without frames has only padding, so there is no first frame number to
            // compare.
            if (call.lengths > 0) {
                // Frames are numbered from 1, so a part that follows 900 others starts at 901. A
                // gap or an overlap between parts breaks this.
                EXPECT_EQ(call.firstFrame, start + 1) << c.frames << " call " << i;
            }
            EXPECT_EQ(call.language, 0);
            EXPECT_EQ(call.textnorm, 15);
            start += call.lengths;
        }
    }
}

TEST(SenseVoiceManager, LongAudioGoesThroughInWindowsOfBoundedLength) {
    constexpr std::size_t frame = SenseVoiceManager::samplesPerFrame, maxWindow = SenseVoiceManager::maxWindowSamples;
    // 1800 frames of 960 samples are 1,728,000 samples, or 108 s at 16 kHz.
    static_assert(maxWindow == 1800 * 960);
    // No window of a split recording is shorter than this (49.94 s).
    constexpr std::size_t minimum = (maxWindow - SenseVoiceManager::cutSearchSamples) / 2 - frame;
    struct Case {
        std::size_t samples, windows;
    };
    // Two windows hold at most 2 * 1,728,000 - 128,000 = 3,328,000 samples when the cut is looked
    // for around the middle. 3500 frames are 3,360,000 samples, just above that, so silence of
    // this length takes three windows.
    const Case cases[] = {
        {maxWindow, 1},
        {maxWindow + 1, 2},            // once a lone sample after the 1800th frame
        {1801 * frame, 2},             // once a lone frame
        {2 * maxWindow - 128000, 2},   // the most cut around the middle
        // In silence the first cut falls 8 s early, so what is left needs two more.
        {2 * maxWindow, 3},
        {3500 * frame, 3},
        {600 * 16000, 6},              // 10 minutes
    };
    for (const auto& c : cases) {
        FakeSenseVoice fake;
        // One feature frame for each window keeps the encoder at one call per window, so the two
        // counts can be compared.
        fake.frames = 1;
        (void)fake.manager().transcribeDetailed(std::vector<float>(c.samples, 0.0f));
        const auto& lengths = fake.waveformLengths;
        EXPECT_EQ(lengths.size(), c.windows) << c.samples;
        EXPECT_EQ(fake.calls.size(), lengths.size()) << c.samples;
        std::size_t total = 0;
        for (std::size_t w = 0; w < lengths.size(); ++w) {
            EXPECT_LE(lengths[w], maxWindow) << c.samples << " window " << w;
            // A recording that fits one window may be as short as it likes, so the lower bound
            // applies to split ones alone.
            if (lengths.size() > 1) {
                EXPECT_GE(lengths[w], minimum) << c.samples << " window " << w;
            }
            // Cuts fall on frame borders, so that a window does not begin inside a frame. The last
            // window takes what is left and may end anywhere.
            if (w + 1 < lengths.size()) {
                EXPECT_EQ(lengths[w] % frame, 0u) << c.samples << " window " << w;
            }
            total += lengths[w];
        }
        // Together the windows are as long as the recording, so no sample is dropped or sent
        // twice.
        EXPECT_EQ(total, c.samples);
    }
}

TEST(SenseVoiceManager, HalfPrecisionFeaturesAndChosenIdsReachTheEncoder) {
    FakeSenseVoice fake;
    fake.frames = 300;
    // Half precision holds whole numbers up to 2048 exactly, so the marks of 300 frames survive
    // the conversion and can be compared without a tolerance.
    fake.featureType = ml::MLMultiArrayDataType::float16;
    (void)fake.manager(7, 14).transcribeDetailed(std::vector<float>(10, 0.0f));
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].bucket, 512);
    EXPECT_TRUE(fake.calls[0].framesCopied);
    EXPECT_EQ(fake.calls[0].language, 7);
    EXPECT_EQ(fake.calls[0].textnorm, 14);
}

TEST(SenseVoiceManager, DecodesOnlyTheValidRows) {
    // 3 frames: 7 valid rows (4 query rows, then one per frame); further rows
    // spell the marker "✗".
    const std::vector<int> valid{9, 0, 10, 0, 5, 0, 7};
    // The valid rows spell "<|en|><|HAPPY|>▁ab", from which the tags are cut. With more rows than
    // 7 the marker must stay out of the text, and with fewer the rows there are must be used
    // without reading past them. In the last case the tag follows the words and still gives the
    // language.
    const std::tuple<std::string, std::vector<int>, SenseVoiceTranscription> cases[] = {
        {"more rows than valid", {9, 0, 10, 0, 5, 0, 7, 11, 11, 11}, {"ab", "en", {"en", "HAPPY"}}},
        {"exactly the valid rows", valid, {"ab", "en", {"en", "HAPPY"}}},
        {"fewer rows than valid", {9, 0, 10, 0, 5}, {"a", "en", {"en", "HAPPY"}}},
        {"all blank", {0, 0, 0, 0, 0, 0, 0, 11}, {"", std::nullopt, {}}},
        {"a tag after the words", {0, 0, 0, 0, 5, 7, 10}, {"ab", "HAPPY", {"HAPPY"}}},
    };
    for (const auto& [label, rows, expected] : cases) {
        FakeSenseVoice fake;
        fake.frames = 3;
        // A lambda cannot capture the structured binding by reference to its tuple safely past the
        // loop step, so the stored function gets a copy of the rows under the same name.
        fake.rows = [rows = rows](std::int64_t, std::int64_t) { return rows; };
        EXPECT_EQ(fake.manager().transcribeDetailed(std::vector<float>(10, 0.0f)), expected) << label;
    }
}

TEST(SenseVoiceManager, MissingOrMisshapenOutputsAreNamed) {
    const std::vector<float> audio(10, 0.0f);
    {
        FakeSenseVoice fake;
        // The model looks up this name when it is called, so changing it after registration is
        // enough to make the expected output missing.
        fake.featureOutput = "other";
        EXPECT_EQ(asrErrorOf([&] { fake.manager().transcribe(audio); }),
                  "ASR processing failed: SenseVoice preprocessor produced no `features`");
    }
    {
        FakeSenseVoice fake;
        fake.logitsOutput = "other";
        EXPECT_EQ(asrErrorOf([&] { fake.manager().transcribe(audio); }),
                  "ASR processing failed: SenseVoice encoder produced no `ctc_logits`");
    }
    {
        // A feature width other than 560 would be copied past the features' end.
        FakeSenseVoice fake;
        fake.frames = 4;
        auto manager = fake.manager();
        // A front end that gives 80 values per frame where 560 are expected. The registration is
        // held in a variable so that the model stays available while the manager below uses it.
        auto wrong = ml::FakeModelBackend::registerModel("FakeSenseVoiceWide.mlmodelc", [] {
            ml::FakeModel m;
            m.predict = [](const ml::MLFeatureProvider&, ml::MLState*) {
                ml::MLDictionaryFeatureProvider out;
                out.set("features", ml::MLFeatureValue(ml::MLMultiArray({1, 4, 80}, ml::MLMultiArrayDataType::float32)));
                return out;
            };
            return m;
        }());
        SenseVoiceManager narrow(SenseVoiceModels{ml::MLModel::load("FakeSenseVoiceWide.mlmodelc"),
                                                  ml::MLModel::load("FakeSenseVoiceEnc.mlmodelc"), {}},
                                 0, 15);
        EXPECT_EQ(asrErrorOf([&] { narrow.transcribe(audio); }),
                  "ASR processing failed: SenseVoice preprocessor gave features of an unexpected shape");
        // The shape is checked before the encoder is called, so the fake records nothing.
        EXPECT_TRUE(fake.calls.empty());
    }
}

// Generated graphs: the audio carries one code per feature frame.
TEST(SenseVoiceGenerated, SpellsTokensAndTags) {
    // The repeated 12 gives one "hello", while the two 2s with a blank between them give "00".
    // Codes 30 and 31 are tags and leave the text. The four tags before them come from the query
    // rows and not from the audio.
    const std::vector<int> codes{0, 12, 12, 0, 13, 0, 30, 0, 2, 0, 2, 31};
    const auto audio = testsupport::senseVoiceAudioForCodes(codes);
    // The second pass has both outputs in half precision and must give the same result as the
    // first.
    for (const auto& options : {std::vector<std::string>{}, std::vector<std::string>{"features=float16", "logits=float16"}}) {
        SenseVoiceManager manager(SenseVoiceModels::load(testsupport::senseVoiceFolder(options), P::fp16), 0, 15);
        EXPECT_EQ(manager.transcribeDetailed(audio),
                  (SenseVoiceTranscription{"hello world00", "en", {"en", "NEUTRAL", "Speech", "woitn", "HAPPY", "Laughter"}}))
            << options.size();
        EXPECT_EQ(manager.transcribe(audio), "hello world00");
    }
    // Language 4 and text norm 14 change the query tags to "ko" and "withitn". The codes 14 and 15
    // need no blank between them, since different ids are not merged.
    SenseVoiceManager korean(SenseVoiceModels::load(testsupport::senseVoiceFolder(), P::fp16), 4, 14);
    EXPECT_EQ(korean.transcribeDetailed(testsupport::senseVoiceAudioForCodes({14, 15})),
              (SenseVoiceTranscription{"good day", "ko", {"ko", "NEUTRAL", "Speech", "withitn"}}));
    // Silence still carries the query tags; an empty recording too.
    for (const auto& silence : {std::vector<float>(16000, 0.0f), std::vector<float>{}}) {
        EXPECT_EQ(korean.transcribeDetailed(silence), (SenseVoiceTranscription{"", "ko", {"ko", "NEUTRAL", "Speech", "withitn"}}));
    }

    TempDir dir;
    std::vector<float> fileAudio(codes.size() * 960, 0.0f);
    // 16-bit samples: code c stored as c (the writer scales by 32767 and truncates).
    for (std::size_t t = 0; t < codes.size(); ++t) fileAudio[t * 960] = (static_cast<float>(codes[t]) + 0.5f) / 32767.0f;
    orvanta::testing::writeFile(dir / "call.wav", AudioWAV::data(fileAudio, 16000, false));
    EXPECT_EQ(korean.transcribe(dir / "call.wav"), "hello world00");
}

TEST(SenseVoiceGenerated, WordsAcrossTheFrameLimitComeOutOnce) {
    // Continuous speech: words of four frames, no blank between them, so a
    // cut inside a word spells it twice. Frame 1800, where one encoder call
    // ends at the latest, falls inside a word; a pause of three blank frames
    // at 1750 lies within the last 8 s before it.
    constexpr std::array<int, 4> wordCodes{12, 13, 14, 15};
    constexpr std::array<const char*, 4> wordNames{"hello", "world", "good", "day"};
    std::vector<int> codes;
    std::string expected;
    std::size_t spoken = 0;
    // Adds words of four frames until the given frame is reached. The last word may be cut short,
    // as at 1750 where two frames are left for it, but it still counts as spoken. Neighbouring
    // words differ, so they need no blank between them.
    const auto speakUntil = [&](std::size_t frame) {
        while (codes.size() < frame) {
            for (int i = 0; i < 4 && codes.size() < frame; ++i) codes.push_back(wordCodes[spoken % 4]);
            expected += (expected.empty() ? "" : " ") + std::string(wordNames[spoken % 4]);
            ++spoken;
        }
    };
    speakUntil(1750);
    codes.insert(codes.end(), 3, 0);
    speakUntil(3500);
    // Makes sure that the recording really tests the cut. After the pause, words start at 1753 and
    // then every four frames, so one covers frames 1797 to 1800 and a cut at 1800 would split it.
    ASSERT_EQ(codes[1799], codes[1800]);
    ASSERT_NE(codes[1800], 0);

    SenseVoiceManager manager(SenseVoiceModels::load(testsupport::senseVoiceFolder(), P::fp16), 0, 15);
    const auto result = manager.transcribeDetailed(testsupport::senseVoiceAudioForCodes(codes));
    // A word split by the cut would appear twice here, and a lost piece of audio would leave a
    // word out.
    EXPECT_EQ(result.text, expected);
    const std::vector<std::string> window{"en", "NEUTRAL", "Speech", "woitn"};
    std::vector<std::string> tags = window;
    // Each encoder call adds its own four query tags. The cut in the pause leaves about 1750
    // frames, which fit a second window, so the tags appear twice.
    tags.insert(tags.end(), window.begin(), window.end());
    EXPECT_EQ(result.tags, tags);
}

TEST(SenseVoiceGenerated, TenMinutesComeOutWholeAndInOrder) {
    // The numbers 1, 2, 3, … spelled digit by digit (a blank between digits)
    // over 10 minutes: 10000 frames, six encoder calls, cut at blanks (windows
    // of 1667, 1666, 1666, 1666, 1600 and 1735 frames).
    std::vector<int> codes;
    std::string expected;
    for (int number = 1;; ++number) {
        const std::string digits = std::to_string(number);
        // A number takes two codes for the space mark and its blank, and two more per digit. 12
        // takes six codes: 1, 0, 3, 0, 4, 0. The loop stops before a number that would not fit
        // whole.
        if (codes.size() + 2 * digits.size() + 2 > 10000) break;
        codes.push_back(1);  // "▁"
        codes.push_back(0);
        for (const char d : digits) {
            // Digit d has code 2 + d. The blank after it keeps equal digits apart, so 11 does not
            // shrink to 1.
            codes.push_back(2 + (d - '0'));
            codes.push_back(0);
        }
        expected += (expected.empty() ? "" : " ") + digits;
    }
    // The rest is filled with blanks to reach exactly 10000 frames, which at 960 samples each make
    // the 600 s checked below.
    codes.resize(10000, 0);
    const auto audio = testsupport::senseVoiceAudioForCodes(codes);
    ASSERT_EQ(audio.size(), 600u * 16000u);
    SenseVoiceManager manager(SenseVoiceModels::load(testsupport::senseVoiceFolder(), P::fp16), 0, 15);
    const auto result = manager.transcribeDetailed(audio);
    // As the numbers rise by one, a window that is lost, doubled or out of order changes the text.
    EXPECT_EQ(result.text, expected);
    EXPECT_EQ(result.language, "en");
    std::vector<std::string> tags;
    // Four query tags for each of the six windows, so this also checks how many encoder calls were
    // made.
    for (int window = 0; window < 6; ++window) tags.insert(tags.end(), {"en", "NEUTRAL", "Speech", "woitn"});
    EXPECT_EQ(result.tags, tags);
}

}  // namespace senseVoiceTests
