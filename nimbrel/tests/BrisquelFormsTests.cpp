/*
 * Tests an option scorer from the encoding of its input, through the checks on model outputs and
 * interface, to loading from disk and from a hub. Text is turned into byte ids in fixed slots, the
 * model answers with 32 logits and 32 probabilities, and the output type keeps the live options.
 * Interface cases use fake models held in memory, while the GeneratedScorer tests run a generated
 * model whose logits can be worked out by hand, so the winning option is known beforehand. Errors
 * are compared by their exact message, and folders named by environment variables are redirected
 * to temporary ones.
 */
#include "nimbrel/Decision/BrisquelForms/BrisquelFormsManager.hpp"
#include "nimbrel/Decision/BrisquelForms/BrisquelFormsPackage.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/SpeechModelFixtures.hpp"

#include "platform/Files/Files.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace brisquelFormsTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;

// Turns success and failure into one comparable string, so a table can list cases that should pass
// beside those that should throw. An exception of another type is not caught here and fails the
// test.
std::string brisquelMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const BrisquelFormsError& e) {
        return e.what();
    }
    return "no error";
}

TEST(BrisquelFormsEncoding, ErrorsTruncationAndBytes) {
    const std::vector<std::string> two{"oui", "non"};
    struct Case {
        const char* label;
        std::string context;
        std::vector<std::string> options;
        std::string message;
    };
    // The third case breaks two rules at once, an empty context and a single option, and so fixes
    // which one is reported first. Option numbers in messages count from zero: option 1 is the
    // second.
    const Case cases[] = {
        {"one option", "ctx", {"oui"}, "BRISQUEL-FORMS requires 2\u201332 options; received 1."},
        {"33 options", "ctx", std::vector<std::string>(33, "x"), "BRISQUEL-FORMS requires 2\u201332 options; received 33."},
        {"empty context first", "", {"oui"}, "BRISQUEL-FORMS requires a nonempty context."},
        {"empty option", "ctx", {"oui", ""}, "BRISQUEL-FORMS option 1 is empty."},
    };
    for (const auto& c : cases) EXPECT_EQ(brisquelMessage([&] { BrisquelFormsInput(c.context, c.options); }), c.message) << c.label;

    // 224 bytes is the exact limit and still counts as whole; the next input is one byte longer.
    EXPECT_FALSE(BrisquelFormsInput(std::string(224, 'a'), two).contextWasTruncated);
    const BrisquelFormsInput long225(std::string(224, 'a') + "b", two);
    EXPECT_TRUE(long225.contextWasTruncated);
    // An id is the byte value plus one, which leaves 0 free for padding. Had the last byte been
    // fed, this would be 'b' + 1.
    EXPECT_EQ(long225.contextIds.back(), 'a' + 1) << "only the first 224 bytes are fed";

    // The three options sit on either side of the 96-byte limit and then test a two-byte
    // character, which is encoded as bytes and not as one code point.
    const BrisquelFormsInput options("ctx", {std::string(96, 'x'), std::string(97, 'y'), "\xC3\xA9"});
    EXPECT_EQ(options.truncatedOptionIndices, std::vector<std::int64_t>{1});
    // Option rows lie one after another, 96 ids each, so the third starts at 192. The bytes C3 and
    // A9 are 195 and 169, giving 196 and 170, and padding follows.
    EXPECT_EQ(options.optionIds[2 * 96], 196);
    EXPECT_EQ(options.optionIds[2 * 96 + 1], 170);
    EXPECT_EQ(options.optionIds[2 * 96 + 2], 0);
    // The mask marks whole options, not bytes: slots 0 to 2 are in use and slot 3 is the first
    // empty one.
    EXPECT_EQ(options.optionMask[2], 1);
    EXPECT_EQ(options.optionMask[3], 0);
    EXPECT_EQ(options.contextIds[3], 0);

    // Equality takes in the data of the error, not just its kind, so the same error for another
    // option index is different.
    EXPECT_EQ(BrisquelFormsError(BrisquelFormsError::EmptyOption{1}), BrisquelFormsError(BrisquelFormsError::EmptyOption{1}));
    EXPECT_FALSE(BrisquelFormsError(BrisquelFormsError::EmptyOption{1}) == BrisquelFormsError(BrisquelFormsError::EmptyOption{2}));
}

// Lays out a full row of 32 slots with the live values first and zeros behind them. It takes at
// most 32 values, because the copy does not grow the vector.
std::vector<float> slots(std::initializer_list<float> live) {
    std::vector<float> out(32, 0.0f);
    std::copy(live.begin(), live.end(), out.begin());
    return out;
}

TEST(BrisquelFormsOutputs, SoftmaxOverLiveOptionsAndChecks) {
    // The probabilities come from the logits, not from the raw values 0.6 and 0.4: e^2 / (e^2 + e)
    // = 0.7311. If the 30 padded zeros took part, the first would fall to about 7.39 / 40.11 =
    // 0.18.
    const BrisquelFormsOutput twoOne(slots({2, 1}), slots({0.6f, 0.4f}), 2);
    EXPECT_NEAR(twoOne.probabilities[0], 0.7311, 1e-4);
    EXPECT_NEAR(twoOne.probabilities[1], 0.2689, 1e-4);
    EXPECT_EQ(twoOne.selectedIndex, 0);
    const BrisquelFormsOutput ties(slots({1, 1}), slots({0.5f, 0.5f}), 2);
    EXPECT_EQ(ties.probabilities, (std::vector<float>{0.5f, 0.5f}));
    EXPECT_EQ(ties.selectedIndex, 0) << "ties go to the first";

    auto nanPadded = slots({1, 2, 3});
    // Slot 20 lies far beyond the three live options, so this shows that padding is checked for
    // finite values too.
    nanPadded[20] = NAN;
    // The values still add up to one, so a check of the total would pass; what is refused is the
    // 0.01 in slot 5, outside the three live options.
    auto massOnPadding = slots({0.3f, 0.3f, 0.39f});
    massOnPadding[5] = 0.01f;
    struct Case {
        const char* label;
        std::vector<float> logits, raw;
        std::int64_t count;
        std::string message;
    };
    // The last two cases share a message: a list that is not 32 long and an option count below two
    // are both reported as a wrong size.
    const Case cases[] = {
        {"padded mass", slots({1, 2, 3}), massOnPadding, 3, "Invalid BRISQUEL-FORMS output: Padded options received probability mass"},
        {"NaN in a padded logit", nanPadded, slots({0.2f, 0.3f, 0.5f}), 3, "Invalid BRISQUEL-FORMS output: Model outputs contain a nonfinite value"},
        {"probability above one", slots({1, 2}), slots({1.5f, 0}), 2, "Invalid BRISQUEL-FORMS output: Probabilities must be between zero and one"},
        {"short list", std::vector<float>(16), slots({}), 2, "Invalid BRISQUEL-FORMS output: Unexpected output size"},
        {"one option", slots({1}), slots({1}), 1, "Invalid BRISQUEL-FORMS output: Unexpected output size"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(brisquelMessage([&] { BrisquelFormsOutput(c.logits, c.raw, c.count); }), c.message) << c.label;
}

ml::MLFeatureDescription brisquelFeature(const std::string& name, std::vector<std::int64_t> shape, ml::MLMultiArrayDataType type) {
    ml::MLFeatureDescription d;
    d.name = name;
    d.type = ml::MLFeatureType::multiArray;
    d.multiArrayConstraint = ml::MLMultiArrayConstraint{std::move(shape), type};
    return d;
}

// Starts from an interface the manager accepts and applies the change last, so a case can add,
// replace or remove a single feature and leave the rest valid. No prediction is scripted; a test
// that scores has to set one.
ml::FakeModel brisquelFake(std::function<void(ml::MLModelDescription&)> change = {}) {
    const auto i32 = ml::MLMultiArrayDataType::int32, f32 = ml::MLMultiArrayDataType::float32;
    ml::FakeModel m;
    for (auto d : {brisquelFeature("context_ids", {1, 224}, i32), brisquelFeature("option_ids", {1, 32, 96}, i32),
                   brisquelFeature("option_mask", {1, 32}, i32)})
        m.description.inputDescriptionsByName.emplace(d.name, d);
    for (auto d : {brisquelFeature("logits", {1, 32}, f32), brisquelFeature("probabilities", {1, 32}, f32)})
        m.description.outputDescriptionsByName.emplace(d.name, d);
    if (change) change(m.description);
    return m;
}

TEST(BrisquelFormsValidation, ChecksTheInterface) {
    struct Case {
        const char* label;
        std::function<void(ml::MLModelDescription&)> change;
        std::string message;
    };
    // Inputs must match by name exactly, so a fourth one is refused, while an additional output is
    // let through. A missing output gets the same message as one with a wrong shape or type.
    const Case cases[] = {
        {"fourth input",
         [](auto& d) { d.inputDescriptionsByName.emplace("extra", brisquelFeature("extra", {1}, ml::MLMultiArrayDataType::int32)); },
         "Invalid BRISQUEL-FORMS model: Unexpected input names"},
        {"wide options",
         [](auto& d) { d.inputDescriptionsByName["option_ids"] = brisquelFeature("option_ids", {1, 32, 128}, ml::MLMultiArrayDataType::int32); },
         "Invalid BRISQUEL-FORMS model: Unexpected shape or type for option_ids"},
        {"half-precision probabilities",
         [](auto& d) { d.outputDescriptionsByName["probabilities"] = brisquelFeature("probabilities", {1, 32}, ml::MLMultiArrayDataType::float16); },
         "Invalid BRISQUEL-FORMS model: Unexpected shape or type for probabilities"},
        {"no logits", [](auto& d) { d.outputDescriptionsByName.erase("logits"); }, "Invalid BRISQUEL-FORMS model: Unexpected shape or type for logits"},
        {"extra output accepted",
         [](auto& d) { d.outputDescriptionsByName.emplace("more", brisquelFeature("more", {1}, ml::MLMultiArrayDataType::float32)); },
         "no error"},
    };
    for (const auto& c : cases) {
        // Kept in a local so that the registration lasts until the load below has run; the next
        // pass registers a new model under the same name.
        auto registration = ml::FakeModelBackend::registerModel("Decision.mlmodelc", brisquelFake(c.change));
        EXPECT_EQ(brisquelMessage([] { BrisquelFormsManager(ml::MLModel::load("Decision.mlmodelc")); }), c.message) << c.label;
    }

    // An output of shape [32] is refused when read.
    auto flat = brisquelFake();
    // The description still promises [1, 32], so building the manager succeeds and the mismatch
    // shows up in score. Both arrays hold 32 floats; the missing leading dimension alone makes the
    // difference.
    flat.predict = [](const ml::MLFeatureProvider&, ml::MLState*) {
        ml::MLDictionaryFeatureProvider out;
        out.set("logits", ml::MLFeatureValue(ml::MLMultiArray({32}, ml::MLMultiArrayDataType::float32)));
        out.set("probabilities", ml::MLFeatureValue(ml::MLMultiArray({1, 32}, ml::MLMultiArrayDataType::float32)));
        return out;
    };
    auto registration = ml::FakeModelBackend::registerModel("Flat.mlmodelc", flat);
    BrisquelFormsManager manager(ml::MLModel::load("Flat.mlmodelc"));
    EXPECT_EQ(brisquelMessage([&] { manager.score("ctx", {"a", "b"}); }), "Invalid BRISQUEL-FORMS output: logits must be float32 [1, 32]");
}

// Logits of the generated scorer: 0.01 x the sum of an option's fed bytes.
float generatedLogit(const std::string& option) {
    float sum = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(option.size(), 96); ++i) sum += static_cast<float>(static_cast<unsigned char>(option[i]) + 1);
    return 0.01f * sum;
}

// The two generated models are made once for the whole suite and shared, so tests must leave them
// unchanged and build their variants in dir, which is new for each test.
class GeneratedScorer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        models = new TempDir();
        testsupport::makeSpeechModel(models->path(), "Scorer.mlpackage", "brisquel", {"extra_output=1"});
        testsupport::makeSpeechModel(models->path(), "Scorer.mlmodelc", "brisquel");
    }
    static void TearDownTestSuite() {
        delete models;
        models = nullptr;
    }
    static inline TempDir* models = nullptr;
    TempDir dir;
    // These initializers read the shared folder and rely on SetUpTestSuite having run, which the
    // framework does before it constructs the first fixture.
    fs::path package = models->path() / "Scorer.mlpackage";
    fs::path compiled = models->path() / "Scorer.mlmodelc";
};

TEST_F(GeneratedScorer, ScoresOptionsFromTheirBytes) {
    auto manager = BrisquelFormsManager::loadFrom(compiled.string());
    // "non" scores 0.01 x (111 + 112 + 111) = 3.34. The 120 z's are cut to 96 and score 0.01 x 96
    // x 123 = 118.08, so the last option wins even when truncated.
    const std::vector<std::string> options{"non", "oui, volontiers", std::string(120, 'z')};
    const auto result = manager.score("Souhaitez-vous un rendez-vous ?", options);
    // The result holds the live options, not the 32 slots; stopping here protects the indexing
    // below.
    ASSERT_EQ(result.logits.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(result.logits[i], generatedLogit(options[i]), 1e-3) << i;
    EXPECT_EQ(result.selectedIndex, 2);
    EXPECT_EQ(result.selectedOption, options[2]);
    EXPECT_EQ(result.truncatedOptionIndices, std::vector<std::int64_t>{2});
    EXPECT_FALSE(result.contextWasTruncated);
    float sum = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        // The first value is computed from the logits on this side and the second comes from the
        // model, so their agreement checks that both leave out the padding.
        sum += result.probabilities[i];
        EXPECT_NEAR(result.probabilities[i], result.rawProbabilities[i], 1e-5) << "the model's softmax agrees";
    }
    EXPECT_NEAR(sum, 1.0f, 1e-6);
}

TEST_F(GeneratedScorer, LoadsPackagesAndRefusesOtherAddresses) {
    struct Case {
        std::string from;
        std::string message;
    };
    // None of these files exists, so the messages show that the address is judged before the disk
    // is read. The third case shows that the extension is compared with case.
    const Case cases[] = {
        {"https://example.invalid/model.mlpackage", "Invalid BRISQUEL-FORMS model: A local file URL is required"},
        {(dir / "Scorer.mlmodel").string(), "Invalid BRISQUEL-FORMS model: Expected a .mlpackage or .mlmodelc URL"},
        {(dir / "Scorer.MLPACKAGE").string(), "Invalid BRISQUEL-FORMS model: Expected a .mlpackage or .mlmodelc URL"},
    };
    for (const auto& c : cases) EXPECT_EQ(brisquelMessage([&] { BrisquelFormsManager::loadFrom(c.from); }), c.message) << c.from;

    // A package without links is used where it lies.
    const auto plain = BrisquelFormsPackage::prepare(package);
    // The path comes back in canonical form, so the comparison has to resolve links in the
    // temporary folder's own path too.
    EXPECT_EQ(plain.url, fs::canonical(package));
    EXPECT_FALSE(plain.temporaryDirectory);
    // With no temporary folder there is nothing to remove, and the package itself must survive the
    // call.
    plain.cleanup();
    EXPECT_TRUE(fs::exists(package / "model.onnx"));

    // Its graph a link into the model cache: copied with the link resolved,
    // into a fresh folder named after the package, gone after loading.
    TempDir cache, tmp;
    const auto linked = dir / "Linked.mlpackage";
    fs::create_directories(linked);
    fs::copy_file(package / "model.onnx", cache / "blob");
    fs::create_symlink(cache / "blob", linked / "model.onnx");
    // The second argument lists folders outside the package that links may lead into. Without the
    // cache in it, this link would be refused, as in the test with the empty list below.
    const auto prepared = BrisquelFormsPackage::prepare(linked, std::vector<fs::path>{cache.path()});
    ASSERT_TRUE(prepared.temporaryDirectory);
    EXPECT_EQ(prepared.url.filename(), "Linked.mlpackage");
    EXPECT_FALSE(fs::is_symlink(prepared.url / "model.onnx"));
    EXPECT_EQ(orvanta::platform::files::readFile(prepared.url / "model.onnx"), orvanta::platform::files::readFile(cache / "blob"));
    prepared.cleanup();
    EXPECT_FALSE(fs::exists(*prepared.temporaryDirectory));

    {
        // loadFrom takes no list of permitted folders, so the blob is moved to Nimbrel/Models
        // under the data folder, the place the default cache uses.
        ScopedEnv data("XDG_DATA_HOME", cache.path().string());
        fs::create_directories(cache / "Nimbrel" / "Models");
        fs::rename(cache / "blob", cache / "Nimbrel" / "Models" / "blob");
        // Moving the blob left the old link dangling, and a link cannot be created over an
        // existing one, so it is removed first.
        fs::remove(linked / "model.onnx");
        fs::create_symlink(cache / "Nimbrel" / "Models" / "blob", linked / "model.onnx");
        // Points temporary files at an empty folder, so that whatever loading leaves behind can be
        // listed by name.
        ScopedEnv tmpdir("TMPDIR", tmp.path().string());
        auto manager = BrisquelFormsManager::loadFrom("file://" + linked.string());
        // "bb" scores 1.98 against 0.98 for "a", which shows that the copied graph is the one that
        // runs.
        EXPECT_EQ(manager.score("ctx", {"a", "bb"}).selectedIndex, 1);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(tmp.path())) left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"nimbrel-compiled"}) << "the prepared copy is gone; the compiled model stays";
    }
}

TEST_F(GeneratedScorer, PreparationRefusesCyclesAndLinksLeavingThePackage) {
    TempDir tmp, elsewhere;
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    const auto cyclic = dir / "Cyclic.mlpackage";
    fs::create_directories(cyclic / "Data");
    fs::copy_file(package / "model.onnx", cyclic / "model.onnx");
    // The link leads back to the package that contains it, so a copy that followed it would never
    // end. Its target lies inside the package, which keeps this case apart from the next one.
    fs::create_directory_symlink(cyclic, cyclic / "Data" / "loop");
    EXPECT_EQ(brisquelMessage([&] { BrisquelFormsPackage::prepare(cyclic, std::vector<fs::path>{}); }),
              "Invalid BRISQUEL-FORMS model: Package contains a symbolic-link cycle");

    orvanta::testing::writeFile(elsewhere / "secret.txt", "not a model");
    const auto leaking = dir / "Leaking.mlpackage";
    fs::create_directories(leaking);
    fs::copy_file(package / "model.onnx", leaking / "model.onnx");
    // The target is outside the package and the list of permitted folders is empty. The message
    // names the link by its path within the package, not the file it points to.
    fs::create_symlink(elsewhere / "secret.txt", leaking / "weights.bin");
    EXPECT_EQ(brisquelMessage([&] { BrisquelFormsPackage::prepare(leaking, std::vector<fs::path>{}); }),
              "Invalid BRISQUEL-FORMS model: Package contains a symbolic link that leaves the package: weights.bin");
    // Looks at the folder after both refusals, so it covers a failure during either preparation.
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "no temporary folder is left behind";
}

TEST_F(GeneratedScorer, DownloadsIntoTheCacheFolder) {
    testsupport::FakeHub hub;
    // Sends the download to the local fake hub, and the next line unsets the token, so a value
    // from the developer's own environment cannot affect the result.
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    hub.add("Halvena/brisquel-forms-coreml", "main", "brisquel_forms_fp16_options32.mlmodelc/model.onnx",
            testsupport::FakeHub::text(orvanta::platform::files::readFile(compiled / "model.onnx")));
    TempDir cache;
    auto manager = BrisquelFormsManager::load(cache.path(), ml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(manager.score("ctx", {"bb", "a"}).selectedIndex, 0);
    TempDir data;
    ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    // Called without a folder, load falls back to the data folder, which was redirected just above
    // so that the real one is not touched.
    BrisquelFormsManager::load();
    EXPECT_TRUE(fs::exists(data / "Nimbrel" / "Models"));
}

}  // namespace brisquelFormsTests
