/*
 * Runs the model wrapper on a small model folder on disk, on a fake backend registered under a
 * file name, and on models fetched from a local hub. Each successful predict call reads the state
 * in an LSEENDInput, has the model write the next state into other tensors and then makes those
 * current, so results depend on the calls before. Warm-up frames are cut from the front of the
 * returned probabilities. The fake counts calls and notes when a state output shares memory with a
 * state input, which the values alone might not reveal.
 */
#include "nimbrel/Diarizer/LS-EEND/LSEENDError.hpp"
#include "nimbrel/Diarizer/LS-EEND/LSEENDInput.hpp"
#include "nimbrel/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/LSEENDTestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace LSEENDModelTests {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using testsupport::FakeLSEEND;
using testsupport::fixtureMetadata;

nlohmann::json asJson(const LSEENDMetadata& m) { return m; }

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

TEST(LSEENDModel, ReadsTheMetadataStoredInTheModelAndRefusesBadOnes) {
    TempDir dir;
    const auto folder = testsupport::makeLSEENDModel(dir.path() / "good.mlmodelc");
    LSEENDModel model(folder, ml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(asJson(model.metadata()), asJson(fixtureMetadata()));

    struct Case {
        std::string option;
        bool lseendError;  // else the JSON reader's error
        std::string message;
    };
    const Case cases[] = {
        {"config=none", true, "No `config` found in model metadata"},
        {"config_text={\"chunk_size\": 10", false, ""},
        {"meta_n_heads=0", true, "Invalid LS-EEND metadata: nHeads"},
        // A damaged record asking for a huge state tensor: refused before any allocation.
        {"meta_n_units=16384", true, "Invalid LS-EEND metadata: encRetKv would need more than"},
    };
    for (const auto& c : cases) {
        // c refers into the array, so &c - cases is its index and gives each damaged model a
        // folder of its own.
        const auto bad = testsupport::makeLSEENDModel(dir.path() / ("bad" + std::to_string(&c - cases) + ".mlmodelc"), {c.option});
        try {
            LSEENDModel refused(bad, ml::MLComputeUnits::cpuOnly);
            ADD_FAILURE() << c.option;
        } catch (const LSEENDError& e) {
            EXPECT_TRUE(c.lseendError) << c.option;
            // rfind from position 0 is a prefix test, so the limit printed after "more than" isn't
            // pinned.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.option << ": " << e.what();
        } catch (const nlohmann::json::exception&) {
            EXPECT_FALSE(c.lseendError) << c.option;
        }
    }
}

TEST(LSEENDModel, ReturnsTheFramesAfterTheWarmUpAndAdvancesTheState) {
    TempDir dir;
    LSEENDModel model(testsupport::makeLSEENDModel(dir.path() / "m.mlmodelc"), ml::MLComputeUnits::cpuOnly);
    const auto& m = model.metadata();
    LSEENDInput input(m);
    std::vector<float> mel(static_cast<std::size_t>(m.melFrames() * m.nMels), 0.0f);
    std::vector<float> mask(static_cast<std::size_t>(m.chunkSize), 1.0f);
    input.loadInputs(mel, mask, 3);
    // An off-diagonal value: it comes back at the mirrored position as 5 + 1, so a state that was
    // merely copied would fail.
    input.state().encRetKv.setValue(std::vector<std::int64_t>{0, 0, 0, 0, 1}, 5.0);

    // These are handles on the tensors the call reads. They keep their values because the outputs
    // go to other tensors, which state() returns afterwards.
    const auto before = input.state();
    const auto probs = model.predict(input);
    // Silent features give logit 2 x (0 - 1); the first 4 (delayed) frames come from the zero state.
    ASSERT_EQ(probs.size(), 7u * 2u);
    for (std::size_t i = 0; i < probs.size(); ++i) {
        // Frames 0 to 3 come from the empty delay line with logit 0, which gives 0.5. Three of
        // them are cut as warm-up, so only the first row here, frame 3, still shows 0.5; the rest
        // are sigmoid(-2), about 0.119.
        const float expected = i / 2 == 0 ? 0.5f : sigmoid(-2.0f);
        EXPECT_NEAR(probs[i], expected, 1e-6) << i;
    }
    EXPECT_EQ(input.state().encRetScale.value(0), 1.0);
    EXPECT_EQ((input.state().encRetKv.value(std::vector<std::int64_t>{0, 0, 0, 1, 0})), 6.0) << "transposed, plus one";
    EXPECT_EQ(before.encRetScale.value(0), 0.0) << "the call wrote into the other buffer";
    EXPECT_NE(input.state().encRetScale.dataPointer(), before.encRetScale.dataPointer());
    // The delay line now holds the last 4 logits: the next chunk starts with them.
    input.loadInputs(mel, mask, 0);
    const auto second = model.predict(input);
    EXPECT_NEAR(second[0], sigmoid(-2.0f), 1e-6);

    // All warm-up: nothing returned, but the state still advances.
    input.loadInputs(mel, mask, m.chunkSize);
    EXPECT_TRUE(model.predict(input).empty());
    // A count beyond the chunk acts like a full one; without a clamp, the number of frames left
    // would be -5.
    input.warmupFrames = m.chunkSize + 5;
    EXPECT_TRUE(model.predict(input).empty());
    // Four calls were made, and the two that returned nothing count as well.
    EXPECT_EQ(input.state().encRetScale.value(0), 4.0);
    EXPECT_EQ(input.state().decRetScale.value(0), 4.0);
}

TEST(LSEENDModel, ReadsStridedOutputsRowByRowAndRefusesAnInnerStride) {
    FakeLSEEND fake;
    auto registration = ml::FakeModelBackend::registerModel("FakeLSEEND.mlmodelc", fake.model());
    LSEENDModel model("/nowhere/FakeLSEEND.mlmodelc", ml::MLComputeUnits::cpuOnly);
    LSEENDInput input(model.metadata());

    // Rows 5 floats apart for 2 speakers.
    std::vector<float> storage(10 * 5, -1.0f);
    // The fake writes 100 + 10 x frame + speaker into the first two floats of a row. The other
    // three keep their -1, which would turn up in the result if the rows were read as packed.
    input.setOutputProbs(ml::MLMultiArray(storage.data(), {1, 10, 2}, ml::MLMultiArrayDataType::float32, {50, 5, 1}, nullptr));
    input.warmupFrames = 3;
    const auto probs = model.predict(input);
    // Row 0 is frame 3, so it holds 130 and 131. Such values come back unchanged: predict applies
    // no sigmoid of its own, and the one expected in the test above belongs to the model graph.
    ASSERT_EQ(probs.size(), 14u);
    for (std::int64_t row = 0; row < 7; ++row)
        for (std::int64_t s = 0; s < 2; ++s) EXPECT_EQ(probs[row * 2 + s], 100.0f + (row + 3) * 10.0f + s) << row << "," << s;
    EXPECT_FALSE(*fake.aliased) << "a state output shared memory with a state input";
    EXPECT_EQ(input.state().cnnWindow.value(0), 1.0);

    std::vector<float> odd(40, 0.0f);
    input.setOutputProbs(ml::MLMultiArray(odd.data(), {1, 10, 2}, ml::MLMultiArrayDataType::float32, {40, 4, 2}, nullptr));
    try {
        (void)model.predict(input);
        ADD_FAILURE() << "an inner stride of 2 was accepted";
    } catch (const LSEENDError& e) {
        EXPECT_STREQ(e.what(), "Probs innermost stride must be 1. CoreML model produced strides: [40, 4, 2].");
        EXPECT_TRUE(std::holds_alternative<LSEENDError::InferenceFailed>(e.kind()));
    }
    EXPECT_EQ(*fake.calls, 1) << "refused before the model ran";
    EXPECT_EQ(input.state().cnnWindow.value(0), 1.0) << "the state did not advance";

    // A failing call leaves the state where it was.
    input.setOutputProbs(ml::MLMultiArray({1, 10, 2}, ml::MLMultiArrayDataType::float32));
    *fake.failOnCall = 2;
    // The refused call never reached the fake, so this is its second call, the one set to fail.
    // The new state becomes current only after success, and cnnWindow stays at 1.
    EXPECT_THROW((void)model.predict(input), ml::MLModelError);
    EXPECT_EQ(input.state().cnnWindow.value(0), 1.0);
}

TEST(LSEENDInput, FeedsItsTensorsByNameAndChecksSizes) {
    const auto m = fixtureMetadata();
    LSEENDInput input(m);
    EXPECT_EQ(input.featureNames(), (std::set<std::string>{"features", "enc_kv", "enc_scale", "enc_conv_cache", "cnn_window", "dec_kv",
                                                           "dec_scale", "valid_mask"}));
    EXPECT_FALSE(input.featureValue("probs"));
    EXPECT_FALSE(input.featureValue("enc_kv_new"));
    // The address is the same, so the model reads the state in place and a value set through
    // state() needs no further copying.
    EXPECT_EQ(input.featureValue("cnn_window")->multiArrayValue()->dataPointer(), input.state().cnnWindow.dataPointer());
    EXPECT_EQ(input.melFeatures().shape(), (std::vector<std::int64_t>{1, m.melFrames(), m.nMels}));
    EXPECT_EQ(input.outputProbs().shape(), (std::vector<std::int64_t>{1, m.chunkSize, m.maxSpeakers}));

    std::vector<float> mel(static_cast<std::size_t>(m.melFrames() * m.nMels), 0.5f);
    // -0.0f compares equal to 0.0f although its bits differ, so a bytewise count would find only 2
    // zeros.
    std::vector<float> mask{0, -0.0f, 0, 1, 1, 1, 1, 1, 1, 1};
    input.loadInputs(mel, mask);
    EXPECT_EQ(input.warmupFrames, 3) << "zeros of the mask, negative zero included";

    std::vector<float> longMask(11, 0.0f);
    try {
        // The mel data has the right size and only the mask is wrong. Both sizes must therefore be
        // checked before the first copy, or new mel values would end up beside the old mask.
        input.loadInputs(std::vector<float>(mel.size(), 9.0f), longMask, 0);
        ADD_FAILURE();
    } catch (const LSEENDError& e) {
        EXPECT_STREQ(e.what(), "Input size mismatch: new=11 expected=10");
    }
    EXPECT_EQ(input.decoderMask().value(3), 1.0) << "nothing copied";
    EXPECT_EQ(input.melFeatures().value(0), 0.5) << "nothing copied";
    EXPECT_EQ(input.warmupFrames, 3);

    // A new state: the next call reads it and writes elsewhere.
    FakeLSEEND fake;
    auto registration = ml::FakeModelBackend::registerModel("FakeLSEEND.mlmodelc", fake.model());
    LSEENDModel model("/nowhere/FakeLSEEND.mlmodelc", ml::MLComputeUnits::cpuOnly);
    LSEENDState replacement(m);
    replacement.decRetScale.setValue(0, 41.0);
    input.setState(replacement);
    (void)model.predict(input);
    EXPECT_EQ(input.state().decRetScale.value(0), 42.0);
    // The 42 went to other tensors, so the caller's replacement is still as it was passed in.
    EXPECT_EQ(replacement.decRetScale.value(0), 41.0);
    // Going back to tensors that have since become the write target must not
    // make a call write over its own input.
    const LSEENDState held = input.state();
    (void)model.predict(input);
    EXPECT_EQ(input.state().decRetScale.value(0), 43.0);
    input.setState(held);
    (void)model.predict(input);
    // held still contains 42, so the result is 43 again and not 44. Its tensors had become the
    // write target in the meantime; without a different target the call would read and write the
    // same memory.
    EXPECT_EQ(input.state().decRetScale.value(0), 43.0);
    EXPECT_FALSE(*fake.aliased);
    input.resetState();
    EXPECT_EQ(input.state().decRetScale.value(0), 0.0);
}

// Binary mode keeps the bytes as they are. A file that is empty or can't be opened gives an empty
// string.
std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(LSEENDModel, FetchesVariantsAndStepsThroughTheHubIntoAPrivateCache) {
    testsupport::FakeHub hub;
    // The loader takes its settings from the environment. With the registry pointing at the local
    // hub and the data folder moved into a temporary one, a load without a path stays off the real
    // network and out of the user's own cache.
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir data;
    ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    const auto graph = fileBytes(testsupport::makeLSEENDModel(data.path() / "src.mlmodelc") / "model.onnx");

    using ModelNames::LSEEND::StepSize;
    using ModelNames::LSEEND::Variant;
    struct Case {
        Variant variant;
        StepSize step;
        const char* relative;
    };
    const Case cases[] = {
        {Variant::callhome, StepSize::step300ms, "ls-eend/ch/optimized/ch/300ms/ls_eend_ch_300ms.mlmodelc"},
        {Variant::ami, StepSize::step100ms, "ls-eend/ami/optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc"},
        {Variant::dihard3, StepSize::step500ms, "ls-eend/dih3/optimized/dih3/500ms/ls_eend_dih3_500ms.mlmodelc"},
    };
    const auto root = data.path() / "Nimbrel" / "Models";
    for (const auto& c : cases) {
        // The hub path starts at "optimized/"; the leading part, such as "ls-eend/ch/", exists
        // only in the local cache.
        hub.add("Halvena/ls-eend-coreml", "main", std::string(c.relative).substr(std::string(c.relative).find("optimized/")) + "/model.onnx",
                testsupport::FakeHub::text(graph));
        EXPECT_EQ(LSEENDModel::modelPath(c.variant, c.step, root), root / c.relative);

        auto model = LSEENDModel::loadFromHub(c.variant, c.step);
        EXPECT_EQ(asJson(model->metadata()), asJson(fixtureMetadata()));
        EXPECT_TRUE(fs::is_regular_file(root / c.relative / "model.onnx")) << c.relative;

        // Dropping the requests of the first load means that anything recorded afterwards comes
        // from the second.
        hub.clearRequests();
        (void)LSEENDModel::loadFromHub(c.variant, c.step);
        EXPECT_TRUE(hub.requests().empty()) << "a cached model is used without the network";
    }
    EXPECT_EQ(orvanta::testing::permissionBits(root) & 077, 0u) << "the models folder is the user's alone";

    // Nothing on the hub for this one.
    TempDir other;
    // A separate root keeps the models cached above out of play. The hub knows the repository but
    // has no file for this variant and step, so the error has to come from the check for the model
    // folder and name both paths.
    try {
        (void)LSEENDModel::loadFromHub(Variant::dihard2, StepSize::step200ms, other.path());
        ADD_FAILURE();
    } catch (const LSEENDError& e) {
        const auto expectedPath = (other.path() / "ls-eend/dih2/optimized/dih2/200ms/ls_eend_dih2_200ms.mlmodelc").string();
        EXPECT_EQ(std::string(e.what()), "HF download completed but mlmodelc missing at " + expectedPath +
                                             ". Expected HF path: 200ms/ls_eend_dih2_200ms.mlmodelc");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected error: " << e.what();
    }
}

}  // namespace LSEENDModelTests
