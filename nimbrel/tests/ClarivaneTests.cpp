#include "nimbrel/Enhancement/Clarivane/ClarivaneManager.hpp"
#include "nimbrel/Enhancement/Clarivane/ClarivaneStream.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/SpeechModelFixtures.hpp"

#include "platform/Files/Files.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <thread>

namespace clarivaneTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
using orvanta::testing::TempDir;

// The sine repeats about every 628 samples, but the slope lifts each repeat by about 0.063. A
// lost, doubled or shifted stretch therefore misses the 1e-5 tolerance instead of landing on an
// equal part of the wave.
std::vector<float> ramp(std::size_t n, float scale = 1e-4f) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = std::sin(static_cast<float>(i) * 0.01f) * 0.5f + static_cast<float>(i) * scale;
    return out;
}

// What the generated enhancer returns for a clean signal: each sample
// delayed by 256 (hidden by the stream) plus 0.001 times the index of the
// block that produced it.
std::vector<float> expectedEnhancement(const std::vector<float>& clean, std::size_t block) {
    std::vector<float> out(clean.size());
    // The division must stay an integer one, since the offset is constant within a block. With
    // block 256, sample 0 comes from block (0 + 256) / 256 = 1 and gains 0.001. With block 4096,
    // samples 0 to 3839 gain nothing and sample 3840 is the first to gain 0.001.
    for (std::size_t j = 0; j < clean.size(); ++j) out[j] = clean[j] + 0.001f * static_cast<float>((j + 256) / block);
    return out;
}

// The size check comes first because the loop indexes want by got's length. A failed ASSERT leaves
// this helper only, so the calling test carries on with its next step.
void expectSamplesNear(const std::vector<float>& got, const std::vector<float>& want, const char* label) {
    ASSERT_EQ(got.size(), want.size()) << label;
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-5) << label << " at " << i;
}

class GeneratedEnhancer : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the tests share these two folders and must leave them
    // unchanged. The folder names have to match what ModelNames builds, because the manager tests
    // look models up by that name.
    static void SetUpTestSuite() {
        folder = new TempDir();
        testsupport::makeSpeechModel(folder->path(), "clarivane-v1.3-4.8M-256ms.mlmodelc", "clarivane", {"samples=4096"});
        testsupport::makeSpeechModel(folder->path(), "clarivane-v1.3-4.8M-16ms.mlmodelc", "clarivane", {"samples=256"});
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    // Meant for 256 or 4096: whatever is not 256 gets the 4096-sample model. The block size given
    // to the stream has to agree with this choice.
    static ml::MLModel model(int samples) {
        return ml::MLModel::load(folder->path() /
                                 (samples == 256 ? "clarivane-v1.3-4.8M-16ms.mlmodelc" : "clarivane-v1.3-4.8M-256ms.mlmodelc"));
    }
    // Valid between SetUpTestSuite and TearDownTestSuite. It is a pointer so that the directory is
    // made and removed by those hooks and not during static initialization.
    static inline TempDir* folder = nullptr;
};

TEST(ClarivaneTypes, RawValuesNamesAndErrors) {
    EXPECT_EQ(clarivaneVariantFromRaw("v1.2"), ClarivaneVariant::v12);
    // Lookup is by exact text: an unknown version and a capital V both give an empty result, with
    // no fallback to a default.
    EXPECT_FALSE(clarivaneVariantFromRaw("v1.4"));
    EXPECT_FALSE(clarivaneVariantFromRaw("V1.3"));
    EXPECT_EQ(clarivaneChunkFromRaw("16ms"), ClarivaneChunk::realtime16ms);
    EXPECT_EQ(samplesPerCall(ClarivaneChunk::batch256ms), 4096);
    // A frame is 256 samples, so 4096 / 256 = 16 frames for the large chunk and 256 / 256 = 1 for
    // the small one.
    EXPECT_EQ(framesPerCall(ClarivaneChunk::batch256ms), 16);
    EXPECT_EQ(framesPerCall(ClarivaneChunk::realtime16ms), 1);
    const auto config = ClarivaneConfig::defaultConfig();
    EXPECT_EQ(toRaw(config.variant), "v1.3");
    EXPECT_EQ(toRaw(config.chunk), "256ms");
    EXPECT_EQ(config.computeUnits, ml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(ModelNames::Clarivane::modelFile(config.variant, config.chunk), "clarivane-v1.3-4.8M-256ms.mlmodelc");
    EXPECT_EQ(ModelNames::Clarivane::variantKey(config.variant, config.chunk), "v1.3-256ms");
    EXPECT_STREQ(ClarivaneError(ClarivaneError::LengthMismatch{10, 12}).what(), "Clarivane mic (10) and reference (12) sample counts differ");
    EXPECT_STREQ(ClarivaneError(ClarivaneError::NotInitialized{}).what(), "Clarivane not initialized");
}

TEST_F(GeneratedEnhancer, StreamsGiveBackEverySampleOnce) {
    // Both block sizes must give back the same number of samples, though they split them
    // differently between enhance and flush.
    for (int block : {256, 4096}) {
        ClarivaneStream stream(model(block), block);
        EXPECT_EQ(stream.stateCount(), 2);
        const auto mic = ramp(1000);
        const auto first = stream.enhance(mic, std::vector<float>(1000, 0.0f));
        // With block 256, 1000 samples fill three blocks (768) and leave 232 waiting; less the lag
        // of 256, that makes 512. With block 4096 no block is full yet, so nothing comes out.
        EXPECT_EQ(first.size(), block == 256 ? 512u : 0u);
        const auto tail = stream.flush();
        // The flush has to push the lag through as well: 1000 - 512 = 488 samples remain for the
        // small block, and all 1000 for the large one.
        EXPECT_EQ(tail.size(), block == 256 ? 488u : 1000u);
        auto whole = first;
        whole.insert(whole.end(), tail.begin(), tail.end());
        expectSamplesNear(whole, expectedEnhancement(mic, static_cast<std::size_t>(block)), "one piece");

        // A hundred pieces of ten: the same samples.
        std::vector<float> pieces;
        // Pieces of ten never line up with a block boundary at 256, so this exercises the
        // carry-over of a partial block between calls.
        for (std::size_t i = 0; i < 1000; i += 10) {
            const std::vector<float> part(mic.begin() + static_cast<std::ptrdiff_t>(i), mic.begin() + static_cast<std::ptrdiff_t>(i + 10));
            const auto out = stream.enhance(part, std::vector<float>(10, 0.0f));
            pieces.insert(pieces.end(), out.begin(), out.end());
        }
        const auto rest = stream.flush();
        pieces.insert(pieces.end(), rest.begin(), rest.end());
        // The block index in the model's output is part of its state. Had the flush kept it, these
        // samples would sit a multiple of 0.001 higher than the first pass.
        expectSamplesNear(pieces, whole, "after a flush the next signal starts from zero states");

        // The reference is taken off the microphone.
        const auto half = [&] {
            std::vector<float> h(mic);
            for (auto& v : h) v *= 0.5f;
            return h;
        }();
        auto cleaned = stream.enhance(mic, half);
        const auto cleanedTail = stream.flush();
        cleaned.insert(cleaned.end(), cleanedTail.begin(), cleanedTail.end());
        // Taking half of the microphone signal away from the whole leaves the other half, so the
        // same vector serves as reference and as expected clean signal.
        expectSamplesNear(cleaned, expectedEnhancement(half, static_cast<std::size_t>(block)), "reference");

        // Empty input is accepted, and a flush with no samples since the last one must not release
        // the lag as 256 samples of padding.
        EXPECT_TRUE(stream.enhance({}, {}).empty());
        EXPECT_TRUE(stream.flush().empty());
    }
}

TEST_F(GeneratedEnhancer, MismatchedPiecesChangeNothingAndResetDiscards) {
    ClarivaneStream stream(model(256), 256);
    const auto mic = ramp(300);
    const auto out = stream.enhance(mic, std::vector<float>(300, 0.0f));
    try {
        // The lengths are compared before either piece is buffered. Otherwise the microphone and
        // reference would drift apart by one sample for the rest of the signal.
        stream.enhance(std::vector<float>(10), std::vector<float>(11));
        ADD_FAILURE();
    } catch (const ClarivaneError& e) {
        EXPECT_STREQ(e.what(), "Clarivane mic (10) and reference (11) sample counts differ");
    }
    // The first 256 samples filled a block whose output was all lag, so out is empty and the flush
    // supplies all 300. The sum holds however the two share them.
    EXPECT_EQ(out.size() + stream.flush().size(), 300u) << "the earlier samples are still there";

    // The same 300 samples as before, but reset drops them where flush would have returned them.
    stream.enhance(mic, std::vector<float>(300, 0.0f));
    stream.reset();
    EXPECT_TRUE(stream.flush().empty());
}

ml::MLFeatureDescription arrayFeature(const std::string& name, std::vector<std::int64_t> shape) {
    ml::MLFeatureDescription d;
    d.name = name;
    d.type = ml::MLFeatureType::multiArray;
    d.multiArrayConstraint = ml::MLMultiArrayConstraint{std::move(shape), ml::MLMultiArrayDataType::float32};
    return d;
}

// Outputs all get the shape {1}, so these models are told apart by their output names and by the
// names and shapes of their inputs. There is no predict function, which suffices for models meant
// to be refused at construction.
ml::FakeModel describedModel(std::vector<ml::MLFeatureDescription> inputs, std::vector<std::string> outputs) {
    ml::FakeModel m;
    for (auto& d : inputs) m.description.inputDescriptionsByName.emplace(d.name, d);
    for (auto& name : outputs) m.description.outputDescriptionsByName.emplace(name, arrayFeature(name, {1}));
    return m;
}

TEST(ClarivaneInterface, RefusesModelsThatDoNotFit) {
    struct Case {
        const char* label;
        ml::FakeModel model;
        std::string message;
    };
    // The order of the checks shows here: the second and third models also lack states, yet are
    // refused for their samples. In the third, ref holds 256 values too, but {256, 1} is not the
    // shape {1, 256}.
    const std::vector<Case> cases = {
        {"no ref", describedModel({arrayFeature("mic", {1, 256}), arrayFeature("in_h", {1, 4})}, {"out_h", "enhanced"}),
         "Failed to load Clarivane model: model lacks 'mic'/'ref' inputs"},
        {"too many samples", describedModel({arrayFeature("mic", {1, 512}), arrayFeature("ref", {1, 512})}, {"enhanced"}),
         "Failed to load Clarivane model: model consumes 512 samples per call, expected 256"},
        {"ref shaped otherwise", describedModel({arrayFeature("mic", {1, 256}), arrayFeature("ref", {256, 1})}, {"enhanced"}),
         "Failed to load Clarivane model: model consumes 256 samples per call, expected 256"},
        {"state without output",
         describedModel({arrayFeature("mic", {1, 256}), arrayFeature("ref", {1, 256}), arrayFeature("in_h", {1, 4})}, {"enhanced"}),
         "Failed to load Clarivane model: state 'h' has no matching output"},
        {"no state", describedModel({arrayFeature("mic", {1, 256}), arrayFeature("ref", {1, 256})}, {"enhanced"}),
         "Failed to load Clarivane model: model exposes no in_*/out_* state tensors"},
    };
    for (const auto& c : cases) {
        // Each round registers its model under the same name, so the handle lives inside the loop
        // body and is gone before the next round.
        auto registration = ml::FakeModelBackend::registerModel("Unfit.mlmodelc", c.model);
        try {
            ClarivaneStream stream(ml::MLModel::load("Unfit.mlmodelc"), 256);
            ADD_FAILURE() << c.label;
        } catch (const ClarivaneError& e) {
            EXPECT_EQ(e.what(), c.message) << c.label;
        }
    }
    // The manager made around such a model refuses at the first stream.
    auto registration = ml::FakeModelBackend::registerModel("Unfit.mlmodelc", cases[0].model);
    ClarivaneManager manager(ClarivaneConfig{}, ml::MLModel::load("Unfit.mlmodelc"));
    // Being available means that a model is held, not that its inputs and outputs fit; the
    // interface is checked when a stream is built.
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_THROW(manager.makeStream(), ClarivaneError);
}

// A scripted enhancer (256 samples, one state) whose predictions can be
// counted, held back or made to fail.
struct ScriptedEnhancer {
    // Guards the fields below while predictions run on other threads. The test may touch them
    // without it when no thread is running.
    std::mutex mutex;
    std::condition_variable changed;
    int predictions = 0;
    bool hold = false;
    // Counted from 1, as predictions is raised before the comparison; -1 therefore matches no
    // prediction.
    int failAt = -1;
    std::vector<float> firstSamples;  // mic[0] of each prediction, in order

    ml::FakeModel model() {
        auto m = describedModel({arrayFeature("mic", {1, 256}), arrayFeature("ref", {1, 256}), arrayFeature("in_h", {1, 1})},
                                {"out_h", "enhanced"});
        // The closure keeps a pointer to this object, so the script must outlive the registered
        // model and each stream using it. The test declares it first for that reason.
        m.predict = [this](const ml::MLFeatureProvider& in, ml::MLState*) {
            const auto mic = *in.featureValue("mic")->multiArrayValue();
            std::unique_lock lock(mutex);
            ++predictions;
            firstSamples.push_back(static_cast<float>(mic.value(0)));
            // Tells the test that a prediction has begun, before the wait below can block it. The
            // wait releases the mutex, which lets the test read the counters and clear hold.
            changed.notify_all();
            changed.wait(lock, [&] { return !hold; });
            if (predictions == failAt) throw std::runtime_error("accelerator lost");
            ml::MLDictionaryFeatureProvider out;
            // Returns the microphone block as it is, with no delay or subtraction, so the tests
            // can reason about sample counts alone.
            out.set("enhanced", ml::MLFeatureValue(mic));
            out.set("out_h", ml::MLFeatureValue(ml::MLMultiArray({1, 1}, ml::MLMultiArrayDataType::float32)));
            return out;
        };
        return m;
    }
};

TEST(ClarivaneStreamOrder, FailuresClearTheSignalAndWaitersGoInOrderOrLeaveWhenCancelled) {
    ScriptedEnhancer script;
    auto registration = ml::FakeModelBackend::registerModel("Scripted.mlmodelc", script.model());
    ClarivaneStream stream(ml::MLModel::load("Scripted.mlmodelc"), 256);

    EXPECT_TRUE(stream.enhance({}, {}).empty());
    EXPECT_TRUE(stream.flush().empty());
    EXPECT_EQ(script.predictions, 0) << "nothing to run, no prediction";

    script.failAt = 2;
    try {
        // Three blocks of 256, of which the second fails. The third is not run, so the count
        // stands at 2 afterwards.
        stream.enhance(std::vector<float>(768, 0.1f), std::vector<float>(768, 0.0f));
        ADD_FAILURE();
    } catch (const ClarivaneError& e) {
        EXPECT_STREQ(e.what(), "Clarivane processing failed: accelerator lost");
    }
    script.failAt = -1;
    EXPECT_TRUE(stream.enhance(std::vector<float>(256, 0.2f), std::vector<float>(256, 0.0f)).empty())
        << "a new signal: the first 256 samples are the lag again";
    // The check above was prediction 3 and left samples owed; without this reset they would come
    // out in the calls below and upset the final count.
    stream.reset();

    // One call holds the stream inside a prediction; a second waits, a third
    // waits and is cancelled; the second then runs, after the first.
    script.hold = true;
    std::thread first([&] { stream.enhance(std::vector<float>(256, 1.0f), std::vector<float>(256, 0.0f)); });
    {
        std::unique_lock lock(script.mutex);
        // Prediction 4 is the first thread's. Once it has begun, the stream is known to be busy,
        // and the threads started next have to wait.
        script.changed.wait(lock, [&] { return script.predictions == 4; });
    }
    std::thread second([&] { stream.enhance(std::vector<float>(256, 2.0f), std::vector<float>(256, 0.0f)); });
    std::stop_source cancel;
    std::atomic<bool> cancelled{false};
    std::thread third([&] {
        try {
            stream.enhance(std::vector<float>(256, 3.0f), std::vector<float>(256, 0.0f), cancel.get_token());
        } catch (const orvanta::platform::CancellationError&) {
            cancelled = true;
        }
    });
    // Gives the second and third threads time to queue up behind the first before the stop request
    // is made.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel.request_stop();
    // Joined while hold is still set, so the cancelled call must leave its wait by itself; if it
    // waited for the first call to end, the test would hang here.
    third.join();
    EXPECT_TRUE(cancelled);
    {
        // Changed under the mutex so that the prediction cannot test hold, miss the notification
        // and sleep on.
        std::lock_guard lock(script.mutex);
        script.hold = false;
    }
    script.changed.notify_all();
    first.join();
    second.join();
    // Two predictions from the failed call, one from the new signal, then 1.0 and 2.0. A sixth
    // entry would mean that the cancelled call had reached the model.
    ASSERT_EQ(script.firstSamples.size(), 5u);
    EXPECT_EQ(script.firstSamples[3], 1.0f);
    EXPECT_EQ(script.firstSamples[4], 2.0f);
    // 512 samples in, 256 out so far (the lag): the rest, nothing of the cancelled call.
    EXPECT_EQ(stream.flush().size(), 256u);
}

TEST_F(GeneratedEnhancer, ManagerEnhancesBuffersAndFiles) {
    for (auto chunk : allClarivaneChunks) {
        ClarivaneManager manager(ClarivaneConfig{ClarivaneVariant::v13, chunk, ml::MLComputeUnits::cpuOnly}, folder->path());
        const auto mic = ramp(1000);
        // Without a reference the manager works against silence, so the clean signal is the
        // microphone itself. The whole result comes back from one call, including the part a
        // stream would keep until its flush.
        expectSamplesNear(manager.process(mic), expectedEnhancement(mic, static_cast<std::size_t>(samplesPerCall(chunk))), "buffer");
        EXPECT_TRUE(manager.process(std::vector<float>{}).empty());
        EXPECT_THROW(manager.process(std::vector<float>(10), std::vector<float>(12)), ClarivaneError);
    }

    ClarivaneManager manager(ClarivaneConfig{}, folder->path());
    TempDir dir;
    const auto micFile = orvanta::testing::makeSine(dir / "mic.wav", 16000, 1, 440, 0.5, 0.5);
    const auto shortRef = orvanta::testing::makeSine(dir / "short.wav", 16000, 1, 440, 0.25, 0.5);
    const auto longRef = orvanta::testing::makeSine(dir / "long.wav", 16000, 1, 440, 1.0, 0.5);
    const auto mic = AudioConverter().resampleAudioFile(micFile);
    const auto expectFile = [&](const std::optional<std::filesystem::path>& ref, const char* label) {
        auto reference = ref ? AudioConverter().resampleAudioFile(*ref) : std::vector<float>{};
        // One resize covers the three cases: no reference becomes all zeros, a short one is padded
        // at the end, and a long one is cut to the microphone's length.
        reference.resize(mic.size(), 0.0f);
        std::vector<float> clean(mic.size());
        for (std::size_t i = 0; i < mic.size(); ++i) clean[i] = mic[i] - reference[i];
        expectSamplesNear(manager.process(micFile, ref), expectedEnhancement(clean, 4096), label);
    };
    expectFile(std::nullopt, "against silence");
    expectFile(shortRef, "short reference padded with zeros");
    expectFile(longRef, "long reference cut");

    try {
        ClarivaneManager missing(ClarivaneConfig{}, dir.path());
        ADD_FAILURE();
    } catch (const ClarivaneError& e) {
        // A missing model fails in the constructor, unlike a model with the wrong interface. Only
        // the start is compared, since the text after the path comes from the loader.
        const std::string expected = "Failed to load Clarivane model: " + (dir / "clarivane-v1.3-4.8M-256ms.mlmodelc").string() + ": ";
        EXPECT_TRUE(std::string(e.what()).starts_with(expected)) << e.what();
    }
}

TEST_F(GeneratedEnhancer, ManagerFetchesTheConfiguredModelFromTheHub) {
    testsupport::FakeHub hub;
    // The environment must be in place before the manager is made: it sends the download to the
    // fake hub, removes any token and puts the model store in a temporary directory.
    orvanta::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    orvanta::testing::ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir data;
    orvanta::testing::ScopedEnv xdg{"XDG_DATA_HOME", data.path().string()};
    const auto bytes = orvanta::platform::files::readFile(folder->path() / "clarivane-v1.3-4.8M-256ms.mlmodelc" / "model.onnx");
    // Both variants hold the same bytes, so the samples could not reveal a wrong choice; the
    // folder names on disk have to.
    hub.add("Halvena/clarivane-coreml", "main", "clarivane-v1.3-4.8M-256ms.mlmodelc/model.onnx", testsupport::FakeHub::text(bytes));
    hub.add("Halvena/clarivane-coreml", "main", "clarivane-v1.2-1.3M-256ms.mlmodelc/model.onnx", testsupport::FakeHub::text(bytes));
    ClarivaneManager manager;
    const auto mic = ramp(5000);
    // With 5000 samples the output crosses into the second block at sample 3840, so the state
    // carried between predictions is checked too.
    expectSamplesNear(manager.process(mic), expectedEnhancement(mic, 4096), "downloaded model");
    const auto models = data.path() / "Nimbrel" / "Models";
    bool otherVariantFetched = false;
    // Throws if the directory does not exist, so the walk also proves that the download went to
    // the redirected store.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(models))
        otherVariantFetched |= entry.path().filename() == "clarivane-v1.2-1.3M-256ms.mlmodelc";
    EXPECT_FALSE(otherVariantFetched) << "only the configured variant is fetched";
}

}  // namespace clarivaneTests
