/*
 * Checks the Mimi decoding step from start state to samples, using temporary folders and a
 * scripted model in place of a real one. Raw float files become a start state, each decoder call
 * then turns one latent into 1920 samples and replaces the state's tensors, and the next call must
 * receive that same state. The scripted model computes its audio by plain arithmetic on the latent
 * and the state tensors, so a lost, stale or swapped tensor changes the expected samples. Array
 * contents are read back through the decoder's own float reader, which the last test checks by
 * itself.
 */
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoding.hpp"

#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsModelKeys.hpp"
#include "nimbrel/tests/support/PocketTtsErrors.hpp"
#include "nimbrel/tests/support/ScriptedModels.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace PocketTtsMimiDecodingTests {

using namespace nimbrel;
using testsupport::pocketFailure;
using testsupport::pocketReason;
namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;
using nimbrel::testsupport::arrayFeature;
using orvanta::testing::TempDir;
using Mimi = PocketTtsMimiDecoding;
using Type = ml::MLMultiArrayDataType;

// Writes bare floats in host byte order with no header, so a file's size is four bytes per value.
// The folders are made first because an ofstream does not create them. An empty vector still
// leaves a file of zero bytes, which the size checks need.
void writeFloats(const fs::path& path, const std::vector<float>& values) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

std::vector<float> floatsOf(const ml::MLMultiArray& array) {
    return Mimi::readFloatArray(array, array.count());
}

// Each mapping pair is the input name followed by the output that feeds it on the next step. The
// pair order matters: the fault test expects attn0_offset to be taken over before conv0_prev
// fails. The shape {1, 2, 3} means 6 floats, or 24 bytes on disk.
PocketTtsMimiKeys keys() {
    PocketTtsMimiKeys k;
    k.audioOutput = "audio";
    k.stateMapping = {{"attn0_offset", "new_offset"}, {"conv0_prev", "new_prev"}};
    k.stateShapes = {{"attn0_offset", {1}}, {"conv0_prev", {1, 2, 3}}};
    return k;
}

TEST(PocketTtsMimiInitialState, ReadsFilesAndZeroFillsWhatIsMissing) {
    TempDir pack;
    const auto folder = pack / "constants_bin" / "mimi_init_state";
    auto k = keys();
    // 1 x 0 x 4 gives no elements, so the tensor must keep this shape with a count of 0 even
    // though an 8-byte file of that name exists.
    k.stateShapes["empty_cache"] = {1, 0, 4};
    writeFloats(folder / "conv0_prev.bin", {1, 2, 3, 4, 5, 6});
    // A zero dimension reads no file, whatever is there.
    writeFloats(folder / "empty_cache.bin", {9, 9});

    const auto state = Mimi::loadMimiInitialState(pack.path(), k);
    ASSERT_EQ(state.tensors.size(), 3u);
    const auto& prev = state.tensors.at("conv0_prev");
    EXPECT_EQ(prev.shape(), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(prev.dataType(), Type::float32);
    EXPECT_EQ(floatsOf(prev), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    // No file was written for attn0_offset, so its single value comes from the zero fill.
    EXPECT_EQ(floatsOf(state.tensors.at("attn0_offset")), std::vector<float>{0});
    EXPECT_EQ(state.tensors.at("empty_cache").shape(), (std::vector<std::int64_t>{1, 0, 4}));
    EXPECT_EQ(state.tensors.at("empty_cache").count(), 0);

    // Here even the constants folder is absent, and loading still succeeds with zeros for all 6
    // values.
    TempDir bare;
    const auto zeros = Mimi::loadMimiInitialState(bare.path(), keys());
    EXPECT_EQ(floatsOf(zeros.tensors.at("conv0_prev")), std::vector<float>(6, 0.0f));
}

TEST(PocketTtsMimiInitialState, RefusesWrongSizesAndUnsafeNames) {
    struct Case {
        std::string label;
        std::vector<float> file;
        std::string expected;
    };
    // A file that exists must match the shape exactly: 5 floats are 20 bytes and 7 are 28, against
    // the 24 wanted. An empty file is an error too, unlike an absent one, which is filled with
    // zeros.
    const std::vector<Case> sizes{
        {"one float short", {1, 2, 3, 4, 5}, "holds 20 bytes, 24 expected"},
        {"one float long", {1, 2, 3, 4, 5, 6, 7}, "holds 28 bytes, 24 expected"},
        {"empty file", {}, "holds 0 bytes, 24 expected"},
    };
    for (const auto& c : sizes) {
        TempDir pack;
        writeFloats(pack / "constants_bin" / "mimi_init_state" / "conv0_prev.bin", c.file);
        const auto message = pocketFailure([&] { Mimi::loadMimiInitialState(pack.path(), keys()); });
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.label << ": " << message;
        EXPECT_NE(message.find("conv0_prev.bin"), std::string::npos) << message;
    }

    // State names come from the model and must not lead out of the folder.
    TempDir pack;
    // This file sits one level above the state folder and holds exactly the one float that shape
    // {1} asks for. If "../escape" were followed, the load would succeed, so the error has to come
    // from the check on the name.
    writeFloats(pack / "constants_bin" / "escape.bin", {1});
    for (const std::string name : {"../escape", "a/b", ".."}) {
        PocketTtsMimiKeys k;
        k.stateShapes = {{name, {1}}};
        EXPECT_EQ(pocketFailure([&] { Mimi::loadMimiInitialState(pack.path(), k); }),
                  "Mimi state name '" + name + "' is not a plain file name");
    }
    PocketTtsMimiKeys free;
    // A negative dimension gives no element count, so neither a file size nor a zero fill can be
    // worked out from it.
    free.stateShapes = {{"conv0_prev", {1, -1}}};
    EXPECT_EQ(pocketFailure([&] { Mimi::loadMimiInitialState(pack.path(), free); }), "Mimi state 'conv0_prev' has no fixed shape");
}

// A streaming decoder: the offset counts frames, the "prev" state sums the
// latents' first six values, and sample i = latent[i % 32] + 100 x offset +
// prev[i % 6], all from the state it was given.
struct FakeMimi {
    // Each mode other than normal changes one thing in the outputs: audio left out, audio sent as
    // a string, 1000 samples in place of 1920, float16 audio, or new_prev left out.
    enum class Mode { normal, noAudio, audioNotArray, shortAudio, halfAudio, noPrevOutput };
    Mode mode = Mode::normal;
    // Overwritten on each prediction, so a test can clear it and later see whether the model ran
    // at all.
    std::set<std::string> seenNames;
    std::vector<float> seenLatent;
    // Keeps the last output arrays alive so that a test can compare their storage with what the
    // state holds.
    ml::MLDictionaryFeatureProvider lastOutputs;
    std::optional<ml::FakeModelBackend::Registration> registration;

    // Registers the scripted model under the bundle name, then loads it by that name. With
    // withState false, neither the state inputs nor the state outputs are declared.
    ml::MLModel load(const std::string& bundle, bool withState = true) {
        ml::FakeModel model;
        std::vector<ml::MLFeatureDescription> inputs{arrayFeature("latent", {1, 32})};
        std::vector<std::string> outputs{"audio"};
        if (withState) {
            inputs.push_back(arrayFeature("attn0_offset", {1}));
            inputs.push_back(arrayFeature("conv0_prev", {1, 2, 3}));
            outputs.insert(outputs.end(), {"new_offset", "new_prev"});
        }
        nimbrel::testsupport::declare(model, inputs, outputs);
        // The closure captures this, so the fake must stay in place and outlive each prediction
        // made with the model. That is also what lets a test change mode after loading.
        model.predict = [this, withState](const ml::MLFeatureProvider& input, ml::MLState*) {
            seenNames = input.featureNames();
            const auto latent = floatsOf(*input.featureValue("latent")->multiArrayValue());
            seenLatent = latent;
            // Without state these zeros stay, and sample i is just latent[i % 32].
            float offset = 0;
            std::vector<float> prev(6, 0.0f);
            if (withState) {
                offset = floatsOf(*input.featureValue("attn0_offset")->multiArrayValue())[0];
                prev = floatsOf(*input.featureValue("conv0_prev")->multiArrayValue());
            }
            ml::MLDictionaryFeatureProvider out;
            const bool half = mode == Mode::halfAudio;
            ml::MLMultiArray audio({1, 1, mode == Mode::shortAudio ? 1000 : 1920}, half ? Type::float16 : Type::float32);
            for (std::int64_t i = 0; i < audio.count(); ++i) {
                audio.setValue(i, latent[i % 32] + 100 * offset + prev[i % 6]);
            }
            if (mode == Mode::audioNotArray) out.set("audio", ml::MLFeatureValue(std::string("pcm")));
            else if (mode != Mode::noAudio) out.set("audio", ml::MLFeatureValue(audio));
            if (withState) {
                // The next state goes into new arrays, leaving the input tensors as they were
                // given.
                ml::MLMultiArray nextOffset({1}, Type::float32);
                nextOffset.setValue(0, offset + 1);
                out.set("new_offset", ml::MLFeatureValue(nextOffset));
                ml::MLMultiArray nextPrev({1, 2, 3}, Type::float32);
                for (int k = 0; k < 6; ++k) nextPrev.setValue(k, prev[k] + latent[k]);
                if (mode != Mode::noPrevOutput) out.set("new_prev", ml::MLFeatureValue(nextPrev));
            }
            lastOutputs = out;
            return out;
        };
        registration.emplace(ml::FakeModelBackend::registerModel(bundle, std::move(model)));
        return ml::MLModel::load(bundle);
    }
};

// Frame f's latent: f + k / 64 at position k.
std::vector<float> latentOf(int frame, std::size_t size = 32) {
    std::vector<float> latent(size);
    // Steps of 1/64 on small whole numbers are exact in a float, as are the sums built from them
    // here, so the tests can compare with plain equality.
    for (std::size_t k = 0; k < size; ++k) latent[k] = static_cast<float>(frame) + static_cast<float>(k) / 64.0f;
    return latent;
}

TEST(PocketTtsMimiDecoder, CarriesTheStateAcrossFramesAndChunks) {
    TempDir pack;
    writeFloats(pack / "constants_bin" / "mimi_init_state" / "conv0_prev.bin", {10, 20, 30, 40, 50, 60});
    FakeMimi fake;
    const auto model = fake.load("mimi_decoder.mlmodelc");

    auto whole = Mimi::loadMimiInitialState(pack.path(), keys());
    std::vector<std::vector<float>> frames;
    // All four frames share one state object, which each call updates in place; the order of the
    // frames therefore affects the audio.
    for (int f = 1; f <= 4; ++f) frames.push_back(Mimi::runMimiDecoder(latentOf(f), whole, model, keys()));
    EXPECT_EQ(fake.seenNames, (std::set<std::string>{"latent", "attn0_offset", "conv0_prev"}));

    // Frame 3 (index 2) sees offset 2 and prev = initial + latents 1 and 2.
    ASSERT_EQ(frames[2].size(), 1920u);
    // The indices cover both wrap lengths. Sample 0 is 3 + 200 + (10 + 1 + 2) = 216. Sample 37
    // uses latent position 5 and prev position 1, giving 3 + 5/64 + 200 + 20 + 1 + 1/64 + 2 + 1/64
    // = 226.109375.
    for (const int i : {0, 5, 37, 1919}) {
        const float prev = static_cast<float>(10 * (i % 6 + 1)) + latentOf(1)[i % 6] + latentOf(2)[i % 6];
        EXPECT_EQ(frames[2][static_cast<std::size_t>(i)], latentOf(3)[i % 32] + 200 + prev) << i;
    }
    // The state holds the model's last outputs themselves.
    EXPECT_EQ(whole.tensors.at("conv0_prev").dataPointer(),
              fake.lastOutputs.find("new_prev")->multiArrayIfAny()->dataPointer());
    // The offset starts at 0, having no file, and grows by one per frame.
    EXPECT_EQ(floatsOf(whole.tensors.at("attn0_offset")), std::vector<float>{4});

    // Two chunks, the state handed from one to the next, give the same audio.
    auto first = Mimi::loadMimiInitialState(pack.path(), keys());
    std::vector<std::vector<float>> split;
    for (int f = 1; f <= 2; ++f) split.push_back(Mimi::runMimiDecoder(latentOf(f), first, model, keys()));
    // The fake keeps no running total of its own, so frames 3 and 4 can match the unbroken run
    // only if this copy carries offset 2 and the summed prev values.
    auto handedOver = first;
    for (int f = 3; f <= 4; ++f) split.push_back(Mimi::runMimiDecoder(latentOf(f), handedOver, model, keys()));
    EXPECT_EQ(split, frames);

    // Only the first 32 latent values go in.
    auto state = Mimi::loadMimiInitialState(pack.path(), keys());
    // A fresh state makes this equal to frame 1 of the first run, provided that the 8 extra values
    // are dropped.
    const auto longer = Mimi::runMimiDecoder(latentOf(1, 40), state, model, keys());
    EXPECT_EQ(fake.seenLatent, latentOf(1));
    EXPECT_EQ(longer, frames[0]);
    EXPECT_EQ(pocketFailure([&] { Mimi::runMimiDecoder(latentOf(1, 31), state, model, keys()); }),
              "Mimi decoder needs 32 latent values, got 31");
}

TEST(PocketTtsMimiDecoder, WithoutStateSendsOnlyTheLatent) {
    FakeMimi fake;
    const auto model = fake.load("mimi_stateless.mlmodelc", false);
    PocketTtsMimiKeys k;
    k.audioOutput = "audio";
    Mimi::MimiState state;
    // This tensor is named in no mapping, so it must neither be sent to the model nor be replaced.
    // The pointer check at the end shows that the state still holds the same storage.
    ml::MLMultiArray spare({2}, Type::float32);
    state.tensors.emplace("spare", spare);
    const auto samples = Mimi::runMimiDecoder(latentOf(2), state, model, k);
    EXPECT_EQ(fake.seenNames, std::set<std::string>{"latent"});
    ASSERT_EQ(samples.size(), 1920u);
    // Sample 33 wraps to latent position 1, so it is 2 + 1/64 with nothing added from state.
    EXPECT_EQ(samples[33], latentOf(2)[1]);
    ASSERT_EQ(state.tensors.size(), 1u);
    EXPECT_EQ(state.tensors.at("spare").dataPointer(), spare.dataPointer());
}

TEST(PocketTtsMimiDecoder, ReportsMissingTensorsAndOutputs) {
    using Mode = FakeMimi::Mode;
    struct Case {
        Mode mode;
        std::string error;
    };
    const std::vector<Case> cases{
        {Mode::noAudio, "Missing Mimi audio output"},
        {Mode::audioNotArray, "Missing Mimi audio output"},
        {Mode::shortAudio, "Tensor holds 1000 values, 1920 needed"},
        {Mode::noPrevOutput, "Missing Mimi state output: new_prev (for conv0_prev)"},
    };
    FakeMimi fake;
    const auto model = fake.load("mimi_faults.mlmodelc");
    TempDir bare;
    for (const auto& c : cases) {
        fake.mode = c.mode;
        // Each case loads its own state, so the offset expected below does not depend on what an
        // earlier failed call left behind.
        auto state = Mimi::loadMimiInitialState(bare.path(), keys());
        EXPECT_EQ(pocketFailure([&] { Mimi::runMimiDecoder(latentOf(1), state, model, keys()); }), c.error);
        // The offset went from 0 to 1 although the call failed, so a failed step can leave the
        // state partly advanced. Start again from a known state rather than retrying with this
        // one.
        if (c.mode == Mode::noPrevOutput) {
            // Pairs before the failing one were already taken over.
            EXPECT_EQ(floatsOf(state.tensors.at("attn0_offset")), std::vector<float>{1});
        }
    }

    // fp16 audio is widened.
    fake.mode = Mode::halfAudio;
    auto state = Mimi::loadMimiInitialState(bare.path(), keys());
    const auto samples = Mimi::runMimiDecoder(latentOf(1), state, model, keys());
    // With a zero state, sample 3 is 1 + 3/64 = 1.046875, which float16 holds exactly.
    EXPECT_EQ(samples[3], static_cast<float>(ml::Float16(latentOf(1)[3])));

    // A mapping naming a tensor the state lacks fails before the model runs.
    fake.mode = Mode::normal;
    // Earlier calls filled this set. Clearing it makes the final emptiness check prove that the
    // model was not run.
    fake.seenNames.clear();
    auto partial = Mimi::loadMimiInitialState(bare.path(), keys());
    partial.tensors.erase("conv0_prev");
    EXPECT_EQ(pocketFailure([&] { Mimi::runMimiDecoder(latentOf(1), partial, model, keys()); }),
              "Mimi state missing tensor 'conv0_prev'");
    EXPECT_TRUE(fake.seenNames.empty());
}

TEST(PocketTtsReadFloatArray, ConvertsEveryLayoutAndChecksTheCount) {
    const std::vector<float> expected{0.5f, -1.25f, 3.0f, 8.0f};
    std::vector<ml::MLMultiArray> arrays;
    for (const auto type : {Type::float32, Type::float16, Type::float64, Type::int32}) {
        ml::MLMultiArray array({2, 3}, type);
        // The six cells repeat the four expected values, all exact in float16. The int32 array
        // gets 0, 2, 4 and so on, since fractions would not survive there.
        for (int i = 0; i < 6; ++i) array.setValue(i, type == Type::int32 ? i * 2.0 : expected[i % 4]);
        arrays.push_back(array);
    }
    // Asking for fewer values than the array holds is allowed and returns the leading ones in row
    // order.
    EXPECT_EQ(Mimi::readFloatArray(arrays[0], 4), expected);
    EXPECT_EQ(Mimi::readFloatArray(arrays[1], 4), expected);
    EXPECT_EQ(Mimi::readFloatArray(arrays[2], 4), expected);
    EXPECT_EQ(Mimi::readFloatArray(arrays[3], 3), (std::vector<float>{0, 2, 4}));
    EXPECT_TRUE(Mimi::readFloatArray(arrays[0], 0).empty());

    // Rows padded to 4 elements: the padding is skipped.
    auto storage = std::make_shared<std::vector<float>>(std::vector<float>{1, 2, 3, -9, 4, 5, 6, -9});
    // A row stride of 4 puts element (1, 0) at storage index 4. Reading 5 values must therefore
    // step over the -9 at index 3, which a straight copy would include.
    ml::MLMultiArray padded(std::shared_ptr<void>(storage, storage.get()), storage->data(), {2, 3}, Type::float32, {4, 1});
    EXPECT_EQ(Mimi::readFloatArray(padded, 5), (std::vector<float>{1, 2, 3, 4, 5}));

    // A count above the 6 held and a negative count are refused with the same message, while 0
    // gives an empty result.
    EXPECT_EQ(pocketFailure([&] { Mimi::readFloatArray(arrays[0], 7); }), "Tensor holds 6 values, 7 needed");
    EXPECT_EQ(pocketFailure([&] { Mimi::readFloatArray(arrays[1], -1); }), "Tensor holds 6 values, -1 needed");
}

}  // namespace PocketTtsMimiDecodingTests
