/*
 * Checks how OfflineDiarizerModels fetches its four models and reads the PLDA psi vector from a
 * JSON file. The first test publishes generated models on a local hub, loads them into temporary
 * folders and looks at compute units, shapes and log lines. The others call `loadPLDAPsi` directly
 * on small files written by the helpers: floats become bytes, then base64, then a JSON document.
 * Between them they cover the order of candidate folders, the accepted and refused encodings, the
 * size limit and entries that are not regular files. A Python reference script supplies parameter
 * files made independently of the C++ code.
 */
#include "nimbrel/tests/support/TestHelpers.hpp"
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/FloatFiles.hpp"
#include "nimbrel/tests/support/SpeechModelFixtures.hpp"
#include "platform/Crypto/Encoding.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

namespace OfflineDiarizerModelsTests {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using testsupport::FakeHub;

// Reads in binary, so the ONNX models and the JSON go to the hub byte for byte.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeText(const fs::path& path, const std::string& text) {
    // Creates missing parents, which lets the tests name a file in a candidate folder that does
    // not exist yet.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

using nimbrel::testsupport::errorText;

// Packs each float as four little-endian bytes by shifting its bits, so the result is the same on
// any host. For example 1.5f has the bits 0x3FC00000 and becomes 00 00 C0 3F.
std::string floatBytes(const std::vector<float>& values) {
    std::string bytes(values.size() * 4, '\0');
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &values[i], 4);
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
    }
    return bytes;
}

std::string base64(const std::string& bytes) {
    return orvanta::platform::crypto::base64Encode(
        orvanta::platform::crypto::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The text is inserted as it stands, without escaping. A caller can therefore pass a backslash
// followed by n and have the JSON parser turn it into a line break inside the string.
std::string psiJson(const std::string& dataBase64) {
    return R"({"tensors": {"psi": {"data_base64": ")" + dataBase64 + R"("}}})";
}

// Every float has an exact double, so the tests can compare psi with plain equality and no
// tolerance.
std::vector<double> widened(const std::vector<float>& values) { return {values.begin(), values.end()}; }

// The four generated models of the offline set and a parameters file made
// by the NumPy reference, published on a local hub.
struct OfflineHub {
    // Member order matters: `registry` takes its address from `hub`, so the hub must be built
    // first, and since members are destroyed in reverse, the variable's scope ends before the hub
    // goes away.
    TempDir fixtures;
    FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    std::vector<float> psi;

    OfflineHub() {
        // Values rise steadily from 0.25 to about 18.39 and mostly have no short decimal form, so
        // a reordered, dropped or rounded element would show up in the exact comparison.
        for (std::size_t i = 0; i < 128; ++i) psi.push_back(0.25f + static_cast<float>(i) / 7.0f);
        testsupport::writeFloats(fixtures / "psi.f32", psi);
        testsupport::writeFloats(fixtures / "embeddings.f32", std::vector<float>(256, 1.0f));
        // 256 * 128 + 128 = 32896 floats, in line with a model that turns 256 inputs into 128
        // outputs. The same file feeds the reference script and the PldaRho fixture.
        testsupport::writeFloats(fixtures / "weights.f32", std::vector<float>(256 * 128 + 128, 0.01f));
        // The script takes the three .f32 files from this folder and leaves plda-parameters.json
        // beside them, so it can run only after they are written and before the file is published.
        orvanta::testing::runTool({"/usr/bin/python3",
                                   orvanta::testing::sourcePath("nimbrel/tests/support/plda_reference.py").string(),
                                   fixtures.path().string()});
        const std::string repo(RepoInfo::remotePath(Repo::diarizer)), revision(RepoInfo::revision(Repo::diarizer));
        const std::pair<const char*, std::vector<std::string>> models[] = {
            {"Segmentation", {}}, {"FBank", {}}, {"Embedding", {}},
            {"PldaRho", {"weights=" + (fixtures / "weights.f32").string()}}};
        // Runs parallel to `models`: the same index gives the bundle name there and the script's
        // name for that kind of model here.
        const char* kinds[] = {"segmentation", "fbank", "embedding", "plda_rho"};
        for (int i = 0; i < 4; ++i) {
            const std::string bundle = std::string(models[i].first) + ".mlmodelc";
            // Builds the bundle under its published name; only PldaRho passes an extra argument,
            // the path of the weights file written above.
            const auto folder = testsupport::runFixtureScript("offline_diarizer_fixtures.py", kinds[i], fixtures / bundle,
                                                              models[i].second);
            hub.add(repo, revision, bundle + "/model.onnx", FakeHub::text(readAll(folder / "model.onnx")));
        }
        hub.add(repo, revision, "plda-parameters.json", FakeHub::text(readAll(fixtures / "plda-parameters.json")));
    }
};

// Feeds one float array of the given shape and returns the named output. The array's values are
// never set, so callers should look only at the shape of the result. `input` and `output` must be
// names the model really has.
std::optional<ml::MLMultiArray> runModel(const ml::MLModel& model, const std::string& input, std::vector<std::int64_t> shape,
                                         const std::string& output) {
    ml::MLDictionaryFeatureProvider features;
    features.set(input, ml::MLFeatureValue(ml::MLMultiArray(std::move(shape), ml::MLMultiArrayDataType::float32)));
    return model.prediction(features).featureValue(output)->multiArrayValue();
}

TEST(OfflineDiarizerModels, LoadsTheOfflineSetFromTheHubWithItsComputeUnits) {
    OfflineHub published;
    TempDir data;
    // Moves the default models directory into a temporary folder. It must be in force before
    // `load`, which is called without a directory and so falls back to that default.
    ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    auto log = std::make_shared<testsupport::CapturedLog>();
    // The system log is shared by the whole process, so it is taken out again further down, before
    // the local hub and folders go away.
    AppLogger::setSystemLog(log);

    double lastProgress = -1;
    const auto models = OfflineDiarizerModels::load(std::nullopt, std::nullopt,
                                                    [&](const DownloadProgress& p) { lastProgress = p.fractionCompleted; });
    const fs::path root = data.path() / "Nimbrel" / "Models";
    EXPECT_EQ(OfflineDiarizerModels::defaultModelsDirectory(), root);
    EXPECT_TRUE(fs::exists(ModelHub::modelFolder(Repo::diarizer, root) / "plda-parameters.json"));
    EXPECT_GT(lastProgress, 0.0);
    // Compares all 128 values after the whole round trip: .f32 file, Python script, hub download,
    // JSON and base64.
    EXPECT_EQ(models.pldaPsi, widened(published.psi));
    EXPECT_GE(models.compilationDuration, 0.0);
    EXPECT_EQ(models.segmentationModel.configuration().computeUnits, ml::MLComputeUnits::all);
    EXPECT_EQ(models.embeddingModel.configuration().computeUnits, ml::MLComputeUnits::all);
    EXPECT_EQ(models.pldaRhoModel.configuration().computeUnits, ml::MLComputeUnits::all);
    EXPECT_EQ(models.fbankModel.configuration().computeUnits, ml::MLComputeUnits::cpuOnly);
    // Each field holds the model of its own file.
    EXPECT_EQ(runModel(models.segmentationModel, "audio", {1, 1, 160000}, "segments")->shape(),
              (std::vector<std::int64_t>{1, 589, 7}));
    EXPECT_EQ(runModel(models.fbankModel, "audio", {1, 1, 160000}, "fbank_features")->shape(),
              (std::vector<std::int64_t>{1, 1, 80, 998}));
    EXPECT_EQ(runModel(models.pldaRhoModel, "embeddings", {2, 256}, "rho")->shape(), (std::vector<std::int64_t>{2, 128}));
    // This model is not run; having an input called "weights" is enough to tell it from the other
    // three.
    EXPECT_EQ(models.embeddingModel.modelDescription().inputDescriptionsByName.count("weights"), 1u);
    EXPECT_TRUE(log->has("Loading offline diarization models from " + root.string()));
    // The compile time in this line differs from run to run, so the test pins only the text before
    // and after it.
    const std::string ready = log->find("Offline diarization models ready (compile: ");
    EXPECT_TRUE(ready.ends_with("s, computeUnits: segmentation/embedding/plda=.all, fbank=.cpuOnly)")) << ready;

    // A caller's configuration: only its compute units count; the filter bank stays on the CPU.
    TempDir cache;
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = ml::MLComputeUnits::cpuAndNeuralEngine;
    // Set to show that the function name is left out: the generated models must still load
    // although this name was made up.
    configuration.functionName = "ignored";
    // Without this, `find` could return the "ready" line of the first load and the check on the
    // new compute units would look at the wrong text.
    log->clear();
    // A fresh folder, so nothing from the first load can be reused and the files must come from
    // the hub again.
    const auto custom = OfflineDiarizerModels::load(cache.path(), configuration);
    AppLogger::setSystemLog(nullptr);
    EXPECT_EQ(custom.segmentationModel.configuration().computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(custom.pldaRhoModel.configuration().computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(custom.fbankModel.configuration().computeUnits, ml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(log->find("Offline diarization models ready").ends_with(
        "computeUnits: segmentation/embedding/plda=.cpuAndNeuralEngine, fbank=.cpuOnly)"));

    // A stray parameters file directly in the models folder wins over the repository's.
    writeText(cache / "plda-parameters.json", psiJson(base64(floatBytes({9.0f, 8.0f}))));
    // Two values are enough here: the loader takes the length from the file and does not insist on
    // 128.
    EXPECT_EQ(OfflineDiarizerModels::load(cache.path()).pldaPsi, (std::vector<double>{9.0, 8.0}));
}

// Files are added from the lowest priority to the highest and none is removed, so each step shows
// the new folder winning over those before it. The search order is thus the reverse of the list:
// the folder itself, speaker-diarization, then the -coreml and -offline names.
TEST(OfflineDiarizerModels, ReadsPsiFromTheFirstCandidateFolder) {
    TempDir dir;
    EXPECT_EQ(errorText([&] { (void)OfflineDiarizerModels::loadPLDAPsi(dir.path()); }),
              "Processing failed: PLDA parameters file not found in " + dir.path().string());

    // Later candidates first, each one shadowed as an earlier one appears.
    const char* folders[] = {"speaker-diarization-offline", "speaker-diarization-coreml", "speaker-diarization", ""};
    float marker = 1.0f;
    for (const char* folder : folders) {
        // Each file holds one number of its own, which identifies the source. On the third pass 1,
        // 2 and 3 are all on disk and 3 must be read.
        writeText(dir / folder / "plda-parameters.json", psiJson(base64(floatBytes({marker}))));
        EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(dir.path()), (std::vector<double>{marker})) << folder;
        marker += 1.0f;
    }
}

TEST(OfflineDiarizerModels, DecodesPsiLikeTheReferenceAndRefusesMalformedFiles) {
    TempDir dir;
    // Base64 broken into lines (the reference's file, other tensors beside psi) and on one line.
    std::vector<float> psi;
    // Runs from 0.001 down to about -46.989, so negative values and fractions without an exact
    // binary form pass through the decoder too.
    for (int i = 0; i < 128; ++i) psi.push_back(static_cast<float>(i) * -0.37f + 1e-3f);
    testsupport::writeFloats(dir / "psi.f32", psi);
    // The script wants these two inputs as well, but only psi is checked in this test, so zeros
    // will do.
    testsupport::writeFloats(dir / "embeddings.f32", std::vector<float>(256, 0.0f));
    testsupport::writeFloats(dir / "weights.f32", std::vector<float>(256 * 128 + 128, 0.0f));
    orvanta::testing::runTool({"/usr/bin/python3", orvanta::testing::sourcePath("nimbrel/tests/support/plda_reference.py").string(),
                               dir.path().string()});
    // Guards the test itself: the file must contain the two characters backslash and n, or the
    // line-broken form would not be exercised at all.
    ASSERT_NE(readAll(dir / "plda-parameters.json").find("\\n"), std::string::npos);
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(dir.path()), widened(psi));
    // The rename replaces the line-broken file, so the next read sees the one-line form under the
    // name the loader looks for.
    fs::rename(dir / "plda-oneline.json", dir / "plda-parameters.json");
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(dir.path()), widened(psi));

    // Two floats and two spare bytes: 10 / 4 gives 2 whole values, and the rest must be ignored
    // rather than refused.
    const std::string ten = floatBytes({1.5f, -2.25f}) + std::string("\x01\x02", 2);
    // Ten bytes encode to 16 characters, the last two being padding. A space after each puts the
    // first '=' at index 28, so cutting there leaves 14 spaced characters without padding.
    const std::string tenSpaced = [&] {
        std::string spaced;
        for (char c : base64(ten)) (spaced += c) += ' ';
        return spaced;
    }();
    struct Case {
        const char* name;
        std::string json;
        std::string expected;  // an error text, or empty when the psi below is read
        std::vector<double> psi = {};
    };
    const std::string decode = "Processing failed: Failed to decode PLDA psi parameters";
    const std::string empty = "Processing failed: PLDA psi tensor is empty";
    // The cases separate two errors. Input that decodes but yields no whole float, such as 3 bytes
    // or only skipped characters, is reported as empty. A wrong JSON shape or broken base64 is a
    // decoding failure: in "AAAAA" the fifth character carries 6 bits, too few for a byte.
    // Non-finite numbers get a message of their own with the index counted from 0.
    const Case cases[] = {
        {"10 bytes: trailing bytes dropped", psiJson(base64(ten)), "", {1.5, -2.25}},
        {"spaces and unpadded", psiJson(tenSpaced.substr(0, tenSpaced.find('='))), "", {1.5, -2.25}},
        {"3 bytes", psiJson(base64("abc")), empty},
        {"empty string", psiJson(""), empty},
        {"only skipped characters", psiJson("\\n\\n  "), empty},
        {"array instead of string", R"({"tensors": {"psi": {"data_base64": ["AAAA"]}}})", decode},
        {"psi missing", R"({"tensors": {"mu": {"data_base64": "AAAAAA=="}}})", decode},
        {"tensors not an object", R"({"tensors": []})", decode},
        {"top level an array", R"([{"tensors": {}}])", decode},
        {"dangling character", psiJson("AAAAA"), decode},
        {"data after padding", psiJson("AAA=AAAA"), decode},
        {"too much padding", psiJson("AA===") , decode},
        {"NaN value", psiJson(base64(floatBytes({1.0f, std::nanf("")}))),
         "Processing failed: PLDA psi tensor holds a non-finite value at index 1"},
        {"infinite value", psiJson(base64(floatBytes({HUGE_VALF}))),
         "Processing failed: PLDA psi tensor holds a non-finite value at index 0"},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same file, so it is always the first candidate and no earlier
        // case can be read by mistake.
        writeText(dir / "plda-parameters.json", c.json);
        if (c.expected.empty()) {
            EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(dir.path()), c.psi) << c.name;
        } else {
            EXPECT_EQ(errorText([&] { (void)OfflineDiarizerModels::loadPLDAPsi(dir.path()); }), c.expected) << c.name;
        }
    }

    // Not JSON (cut short, empty, bytes that are not text): the family's own
    // error naming the file, never the parser's exception type.
    for (const std::string& broken : {std::string("{\"tensors\": "), std::string(), std::string("\xff\xfe{}", 4)}) {
        writeText(dir / "plda-parameters.json", broken);
        try {
            (void)OfflineDiarizerModels::loadPLDAPsi(dir.path());
            ADD_FAILURE() << "no error for " << broken;
        } catch (const OfflineDiarizationError& error) {
            EXPECT_TRUE(std::holds_alternative<OfflineDiarizationError::ProcessingFailed>(error.kind())) << error.what();
            // Only the start is compared, since what follows is detail about the particular parse
            // failure.
            EXPECT_TRUE(std::string(error.what()).starts_with("Processing failed: PLDA parameters file is not valid JSON (" +
                                                              (dir / "plda-parameters.json").string() + "): "))
                << error.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "escaped as another type: " << e.what();
        }
    }
}

TEST(OfflineDiarizerModels, RefusesOversizedFilesAndSkipsWhatIsNotAFile) {
    TempDir dir;
    // Sized before it is read: a sparse file past the limit costs nothing.
    const fs::path file = dir / "plda-parameters.json";
    writeText(file, "");
    // Extends the empty file to one byte over the limit, 16777216 + 1, without writing any data.
    // The message must give both numbers.
    fs::resize_file(file, OfflineDiarizerModels::maxParametersFileBytes + 1);
    EXPECT_EQ(errorText([&] { (void)OfflineDiarizerModels::loadPLDAPsi(dir.path()); }),
              "Processing failed: PLDA parameters file is too large (16777217 bytes, at most 16777216)");
    fs::remove(file);

    // Only regular files are candidates: a device or a folder under the name is passed over.
    fs::create_symlink("/dev/zero", file);
    // Blocks the second candidate with a folder of the file's name, so the search must go on to
    // the third, where the value 3.0 is waiting.
    fs::create_directories(dir / "speaker-diarization" / "plda-parameters.json");
    writeText(dir / "speaker-diarization-coreml" / "plda-parameters.json", psiJson(base64(floatBytes({3.0f}))));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(dir.path()), (std::vector<double>{3.0}));
    // Now only the device link and the folder are left, and the result must be the same "not
    // found" error as for an empty directory.
    fs::remove(dir / "speaker-diarization-coreml" / "plda-parameters.json");
    EXPECT_EQ(errorText([&] { (void)OfflineDiarizerModels::loadPLDAPsi(dir.path()); }),
              "Processing failed: PLDA parameters file not found in " + dir.path().string());
}

}  // namespace OfflineDiarizerModelsTests
