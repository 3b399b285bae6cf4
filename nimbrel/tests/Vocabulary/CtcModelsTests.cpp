/*
 * Loads pairs of CTC models with their vocabulary from a folder or through a hub, and checks what
 * happens when a folder is incomplete, misnamed or holds foreign files. The base fixture moves the
 * data home into a temporary folder and captures the log, which shows the route a load took. The
 * hub fixture adds a local server with the generated models, whose request count shows what was
 * fetched. Two tests also run synthesized audio through the loaded pair to show that it computes.
 */
#include <gtest/gtest.h>

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/CtcTestSupport.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "platform/Files/Files.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLModelError.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CtcModelsTests {

namespace {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace files = orvanta::platform::files;
namespace ml = orvanta::platform::ml;
using nimbrel::testsupport::CapturedLog;
using nimbrel::testsupport::FakeHub;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;
using Vocabulary = std::map<std::int64_t, std::string>;

constexpr const char* k110mRepo = "Halvena/parakeet-ctc-110m-coreml";
constexpr const char* k06bRepo = "Halvena/parakeet-ctc-0.6b-coreml";
// The part of the repository name after the slash, which is also the folder name the loader
// insists on.
constexpr const char* k110mFolder = "parakeet-ctc-110m-coreml";

// Returns a fixed text when nothing is thrown, so a call that wrongly succeeds fails the
// comparison with a readable difference. Exceptions not derived from std::exception pass through.
std::string errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// A log that can act on a line as it is written.
class WatchedLog : public CapturedLog {
public:
    std::function<void(const std::string&)> onLine;
    void write(const std::string& subsystem, const std::string& category, AppLogger::LogType type,
               const std::string& message) override {
        // The line is stored before the callback runs, so a callback that reads the log already
        // finds it there. The callback runs inside the write, which lets a test change something
        // between two steps of the code that is logging.
        CapturedLog::write(subsystem, category, type, message);
        if (onLine) onLine(message);
    }
};

class CtcModelsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The log sink and offline mode are process-wide. TearDown puts both back so that later
        // tests do not write into this test's log or inherit its mode.
        AppLogger::setSystemLog(log);
        ModelRegistry::resetForTesting();
    }
    void TearDown() override {
        AppLogger::setSystemLog(nullptr);
        ModelHub::setOfflineMode(false);
    }

    std::shared_ptr<WatchedLog> log = std::make_shared<WatchedLog>();
    TempDir dir;
    // Sends the default models folder into the temporary directory, away from the real data home.
    // Members are initialized in the order they are declared, so dir must stay above this one and
    // modelsRoot.
    ScopedEnv dataHome{"XDG_DATA_HOME", (dir / "data").string()};
    fs::path modelsRoot = dir / "data" / "Nimbrel" / "Models";
};

TEST(CtcModelVariant, RawValuesNamesAndRepositories) {
    ASSERT_EQ(allCtcModelVariants.size(), 2u);
    EXPECT_EQ(allCtcModelVariants[0], CtcModelVariant::ctc110m);
    EXPECT_EQ(allCtcModelVariants[1], CtcModelVariant::ctc06b);
    EXPECT_EQ(toRaw(CtcModelVariant::ctc110m), "ctc110m");
    EXPECT_EQ(toRaw(CtcModelVariant::ctc06b), "ctc06b");
    EXPECT_EQ(ctcModelVariantFromRaw("ctc110m"), CtcModelVariant::ctc110m);
    EXPECT_EQ(ctcModelVariantFromRaw("ctc06b"), CtcModelVariant::ctc06b);
    // Parsing is exact: other letter case, a trailing space, the empty string and the name of the
    // Repo value are all turned down.
    for (const char* raw : {"CTC110M", "Ctc06b", "", "ctc110m ", "parakeetCtc110m"})
        EXPECT_EQ(ctcModelVariantFromRaw(raw), std::nullopt) << raw;
    EXPECT_EQ(displayName(CtcModelVariant::ctc110m), "Parakeet CTC 110M (hybrid)");
    EXPECT_EQ(displayName(CtcModelVariant::ctc06b), "Parakeet CTC 0.6B (pure)");
    EXPECT_EQ(repo(CtcModelVariant::ctc110m), Repo::parakeetCtc110m);
    EXPECT_EQ(repo(CtcModelVariant::ctc06b), Repo::parakeetCtc06b);
    EXPECT_EQ(toRaw(repo(CtcModelVariant::ctc06b)), k06bRepo);
    EXPECT_EQ(RepoInfo::folderName(repo(CtcModelVariant::ctc06b)), "parakeet-ctc-0.6b-coreml");

    const auto configuration = CtcModels::defaultConfiguration();
    EXPECT_EQ(configuration.computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
}

TEST_F(CtcModelsFixture, DefaultDirectoryAndCompleteness) {
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m), modelsRoot / k110mFolder);
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b), modelsRoot / "parakeet-ctc-0.6b-coreml");

    // Existence is enough: empty model folders and an empty vocabulary count.
    const fs::path folder = dir / "complete";
    for (const char* entry : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}) fs::create_directories(folder / entry);
    writeFile(folder / "vocab.json", "");
    EXPECT_TRUE(CtcModels::modelsExist(folder));
    // Each round takes one entry out of a full copy, which shows that each of the three is
    // required by itself.
    for (const char* missing : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "vocab.json"}) {
        const fs::path partial = dir / (std::string("without-") + missing);
        fs::copy(folder, partial, fs::copy_options::recursive);
        fs::remove_all(partial / missing);
        EXPECT_FALSE(CtcModels::modelsExist(partial)) << missing;
    }
    EXPECT_FALSE(CtcModels::modelsExist(dir / "nowhere"));
}

TEST_F(CtcModelsFixture, LoadDirectReadsAnyFolderWithoutTheHub) {
    const fs::path folder = testsupport::writeCtcModelDirectory(dir / "anywhere" / "my-models");
    const auto models = CtcModels::loadDirect(folder, CtcModelVariant::ctc06b);
    EXPECT_EQ(models.variant, CtcModelVariant::ctc06b);
    EXPECT_EQ(models.vocabulary.size(), 75u);
    // U+2581 is the mark that SentencePiece vocabularies put at the start of a word. Pieces are
    // kept with it, not turned into spaces.
    EXPECT_EQ(models.vocabulary.at(28), "\u2581the");
    EXPECT_EQ(models.vocabulary.at(74), "se");
    EXPECT_EQ(models.configuration.computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.melSpectrogram.modelDescription().inputDescriptionsByName.count("audio"), 1u);
    EXPECT_EQ(models.encoder.modelDescription().outputDescriptionsByName.count("ctc_head_raw_output"), 1u);

    // The whole log is compared, in order. That fixes the sequence of front end, encoder and
    // vocabulary, and leaves no room for an extra line from a compile or a download.
    EXPECT_EQ(log->lines(), (std::vector<std::string>{
                                "Loading CTC models directly from: " + folder.string(),
                                "Loaded MelSpectrogram directly from: " + (folder / "MelSpectrogram.mlmodelc").string(),
                                "Loaded AudioEncoder directly from: " + (folder / "AudioEncoder.mlmodelc").string(),
                                "CTC models loaded with computeUnits: cpuAndNeuralEngine",
                                "Loaded CTC vocabulary with 75 tokens from " + (folder / "vocab.json").string(),
                                "Successfully loaded CTC models directly (75 vocab tokens)",
                            }));

    // Every id of the tokenizer is the id of the same piece in vocab.json.
    const auto tokenizer = nlohmann::json::parse(files::readFile(folder / "tokenizer.json"));
    EXPECT_EQ(tokenizer["model"]["type"], "BPE");
    ASSERT_EQ(tokenizer["model"]["vocab"].size(), models.vocabulary.size());
    // Together with the equal sizes checked above, a match for each entry makes the two files the
    // same one-to-one mapping.
    for (const auto& [id, piece] : models.vocabulary) {
        EXPECT_EQ(tokenizer["model"]["vocab"][piece], id) << piece;
        EXPECT_EQ(testsupport::ctcTokenId(piece), id) << piece;
    }
}

TEST_F(CtcModelsFixture, LoadDirectNamesWhatIsMissing) {
    struct Case {
        const char* removed;
        std::string error;
        // The front end is loaded first, so it has already been logged when the encoder or the
        // vocabulary turns out to be absent. It is false only where the front end itself was
        // removed.
        bool frontEndLoaded;
    };
    const std::vector<Case> cases{
        {"MelSpectrogram.mlmodelc", "ASR model 'MelSpectrogram' not found at: ", false},
        {"AudioEncoder.mlmodelc", "ASR model 'AudioEncoder' not found at: ", true},
        {"vocab.json", "ASR model 'vocab.json' not found at: ", true},
    };
    for (const auto& c : cases) {
        // The log belongs to the fixture and outlives a round, so without this the count below
        // would include earlier cases.
        log->clear();
        const fs::path folder = testsupport::writeCtcModelDirectory(dir / (std::string("no-") + c.removed));
        fs::remove_all(folder / c.removed);
        EXPECT_EQ(errorOf([&] { CtcModels::loadDirect(folder, CtcModelVariant::ctc110m); }), c.error + (folder / c.removed).string());
        EXPECT_EQ(log->count("Loaded MelSpectrogram directly from: "), c.frontEndLoaded ? 1u : 0u) << c.removed;
    }
}

TEST_F(CtcModelsFixture, LoadDirectCompilesWhatFailsToLoad) {
    // Compiled copies go under the temporary directory. Pointing it into the test's own folder
    // lets the test look for leftovers without meeting those of other processes.
    ScopedEnv privateTemp{"TMPDIR", (dir / "tmp").string()};
    fs::create_directories(dir / "tmp");
    const fs::path folder = testsupport::writeCtcModelDirectory(dir / "compile-me");

    // The first load fails; whatever made it fail is gone by the time it is compiled.
    std::optional<ml::FakeModelBackend::Registration> failure;
    // The failure applies while the registration exists. It is held in an optional so that the
    // callback below can end it early.
    failure.emplace(ml::FakeModelBackend::registerLoadFailure("MelSpectrogram.mlmodelc", "stale compiled model"));
    // That line is logged after the direct load has failed and before the compiled copy is loaded.
    // Lifting the failure at that point makes the first attempt fail and the second succeed within
    // a single call.
    log->onLine = [&](const std::string& line) {
        if (line == "Direct load failed, attempting compilation...") failure.reset();
    };
    const auto models = CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
    // The callback refers to the local variable failure, which is gone before the fixture's log
    // is, so it must not stay installed.
    log->onLine = nullptr;
    EXPECT_EQ(log->count("Direct load failed, attempting compilation..."), 1u);
    // The front end took the compile route, which does not log a direct load; the encoder still
    // loaded directly.
    EXPECT_EQ(log->count("Loaded MelSpectrogram directly from: "), 0u);
    EXPECT_EQ(log->count("Loaded AudioEncoder directly from: "), 1u);
    EXPECT_EQ(log->count("Successfully loaded CTC models directly (75 vocab tokens)"), 1u);
    EXPECT_EQ(models.melSpectrogram.modelDescription().outputDescriptionsByName.count("melspectrogram_features"), 1u)
        << "the compiled copy of the real front end";
    // The compiled copy is in memory; nothing is left in the temporary folder.
    EXPECT_TRUE(fs::is_empty(dir / "tmp" / "nimbrel-compiled"));
    const testsupport::CtcFrame frame{testsupport::ctcTokenId("\u2581call"), 0.9f};
    // Runs the compiled front end for real. The audio is 640 samples, half of a frame's 1280, and
    // gives one row in which the chosen token has the log of 0.9, about -0.105.
    const auto result = CtcKeywordSpotter(models, testsupport::kCtcBlankId)
                            .computeWithStagedModels(testsupport::ctcAudio(std::vector{frame}, 640));
    ASSERT_EQ(result.totalFrames, 1);
    EXPECT_NEAR(result.logProbs[0][static_cast<std::size_t>(frame.token)], std::log(0.9f), 1e-4f);

    // When the compiled model fails too, that error comes out unchanged.
    log->clear();
    // Held to the end of the test, so the direct load and the compiled copy both fail.
    const auto stuck = ml::FakeModelBackend::registerLoadFailure("AudioEncoder.mlmodelc", "broken encoder");
    EXPECT_EQ(errorOf([&] { CtcModels::loadDirect(folder, CtcModelVariant::ctc110m); }), "broken encoder");
    // Only the encoder needed the second attempt, because the front end's failure was lifted
    // earlier.
    EXPECT_EQ(log->count("Direct load failed, attempting compilation..."), 1u);
    // The compiled copy is cleared away on the failing route too.
    EXPECT_TRUE(fs::is_empty(dir / "tmp" / "nimbrel-compiled"));
}

TEST_F(CtcModelsFixture, VocabularyFileShapes) {
    struct Case {
        const char* what;
        std::string content;
        Vocabulary expected;
        std::string error;  // after the path; empty: no error
    };
    // A key counts as an id when it is one optional sign followed by digits and fits 64 bits: "+2"
    // is 2, while " 4", "2.0" and a twenty-digit number are skipped. In the case of three keys for
    // 7, the order in the file decides. A plain nlohmann::json object would sort "+7" ahead of "7"
    // and give "second", so the reader has to keep the written order.
    const std::vector<Case> cases{
        {"keys that are not integers are skipped", R"({"0": "a", "x": "b", "+2": "c"})", {{0, "a"}, {2, "c"}}, ""},
        {"one sign, digits only, in range",
         R"({"1": "a", "-3": "b", "2.0": "c", " 4": "d", "+-5": "e", "99999999999999999999": "f", "": "g", "+": "h"})",
         {{1, "a"}, {-3, "b"}}, ""},
        {"of two keys for one id the first written wins", R"({"7": "first", "+7": "second", "07": "third"})", {{7, "first"}}, ""},
        {"an empty object", "{}", {}, ""},
        {"a value that is not a string", R"({"0": "a", "1": 5})", {}, ": the value of \"1\" is not a string"},
        {"even under a skipped key", R"({"x": null})", {}, ": the value of \"x\" is not a string"},
        {"a root that is not an object", R"(["a", "b"])", {}, ": the root is not a JSON object"},
    };
    const fs::path folder = testsupport::writeCtcModelDirectory(dir / "vocabularies");
    for (const auto& c : cases) {
        // Only the vocabulary changes from case to case; the models in the folder stay valid, so
        // any error comes from this file.
        writeFile(folder / "vocab.json", c.content);
        if (c.error.empty()) {
            EXPECT_EQ(CtcModels::loadDirect(folder, CtcModelVariant::ctc110m).vocabulary, c.expected) << c.what;
            continue;
        }
        // Catches AsrModelsError alone. Any other exception type leaves the test body and fails
        // it, so the type is checked along with the kind and the text.
        try {
            CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const AsrModelsError& e) {
            EXPECT_TRUE(std::holds_alternative<AsrModelsError::LoadingFailed>(e.kind())) << c.what;
            EXPECT_EQ(std::string(e.what()),
                      "Failed to load ASR models: invalid CTC vocabulary " + (folder / "vocab.json").string() + c.error)
                << c.what;
        }
    }
    // Text that is not JSON fails with the parser's own error.
    writeFile(folder / "vocab.json", "{\"0\": ");
    EXPECT_THROW(CtcModels::loadDirect(folder, CtcModelVariant::ctc110m), nlohmann::json::parse_error);
}

// A hub on 127.0.0.1 that serves the generated model directory as both CTC repositories.
class CtcModelsHub : public CtcModelsFixture {
protected:
    // The base part has to run first, so that the log is in place before anything is served or
    // loaded.
    void SetUp() override {
        CtcModelsFixture::SetUp();
        const fs::path bundle = testsupport::ctcModelBundle();
        // Both repositories serve the same bytes, so only the request paths and the folder names
        // tell the two variants apart.
        for (const char* repository : {k110mRepo, k06bRepo}) {
            for (const char* file : {"MelSpectrogram.mlmodelc/model.onnx", "AudioEncoder.mlmodelc/model.onnx", "vocab.json",
                                     "tokenizer.json"})
                hub.add(repository, "main", file, FakeHub::text(files::readFile(bundle / file)));
        }
    }
    // Matches any part of the request path, so it can count by repository as well as by single
    // file.
    std::size_t requests(const std::string& part) {
        return hub.countRequests([&](const FakeHub::Seen& s) { return s.path.find(part) != std::string::npos; });
    }

    // Declared before the registry setting below, which needs the server's address when it is
    // initialized.
    FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    // Clears a token that the machine running the tests may have set, so that the result does not
    // depend on it.
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    fs::path folder110m = modelsRoot / k110mFolder;
};

TEST_F(CtcModelsHub, DownloadAndLoadFillsTheDefaultDirectory) {
    const auto models = CtcModels::downloadAndLoad(std::nullopt, CtcModelVariant::ctc110m);
    EXPECT_TRUE(CtcModels::modelsExist(folder110m));
    EXPECT_TRUE(fs::exists(folder110m / "tokenizer.json")) << "the tokenizer comes with the repository";
    EXPECT_EQ(models.vocabulary.size(), 75u);
    EXPECT_EQ(models.variant, CtcModelVariant::ctc110m);
    // Checks that each line is present, not the order, because the download may log lines of its
    // own in between.
    for (const std::string& line : {"Preparing CTC models (Parakeet CTC 110M (hybrid)) at: " + folder110m.string(),
                                   std::string("Successfully downloaded CTC models (Parakeet CTC 110M (hybrid))"),
                                   "Loading CTC models (Parakeet CTC 110M (hybrid)) from: " + folder110m.string(),
                                   "Loaded CTC vocabulary with 75 tokens from " + (folder110m / "vocab.json").string(),
                                   std::string("Successfully loaded CTC models (Parakeet CTC 110M (hybrid)) and vocabulary")})
        EXPECT_TRUE(log->has(line)) << line;

    // The downloaded pair spells what the audio says.
    const auto path = testsupport::ctcPath({testsupport::ctcTokenId("\u2581nim"), testsupport::ctcTokenId("brel")});
    // The blank is the column after the last token. The 75 tokens have ids 0 to 74, so the
    // vocabulary's size is the blank id.
    const auto result = CtcKeywordSpotter(models, static_cast<std::int64_t>(models.vocabulary.size()))
                            .computeWithStagedModels(testsupport::ctcAudio(path, path.size() * 1280 - 640));
    std::vector<std::int64_t> best;
    // The position of the largest value in a row is the token id that the frame spells.
    for (const auto& row : result.logProbs)
        best.push_back(std::max_element(row.begin(), row.end()) - row.begin());
    // Two leading blanks, 40 and 41 with a blank between them, and a closing blank: six rows, from
    // 6 * 1280 - 640 = 7040 samples.
    EXPECT_EQ(best, (std::vector<std::int64_t>{75, 75, 40, 75, 41, 75}));

    // The other size comes from its own repository into its own folder.
    hub.clearRequests();
    const fs::path folder06b = CtcModels::download(std::nullopt, CtcModelVariant::ctc06b);
    EXPECT_EQ(folder06b, modelsRoot / "parakeet-ctc-0.6b-coreml");
    EXPECT_TRUE(CtcModels::modelsExist(folder06b));
    EXPECT_GT(requests(k06bRepo), 0u);
    EXPECT_EQ(requests(k110mRepo), 0u);
}

TEST_F(CtcModelsHub, CompleteDirectoriesAreNotFetchedAgain) {
    CtcModels::download(folder110m, CtcModelVariant::ctc110m);
    hub.clearRequests();
    log->clear();
    // The folder that was passed comes back at once, with the "already present" line in place of
    // the success line and no request, not even for a listing.
    EXPECT_EQ(CtcModels::download(folder110m, CtcModelVariant::ctc110m), folder110m);
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_TRUE(log->has("CTC models already present at: " + folder110m.string()));
    EXPECT_FALSE(log->has("Successfully downloaded CTC models (Parakeet CTC 110M (hybrid))"));

    // Without its vocabulary the folder is not complete: the hub is asked and
    // the vocabulary comes back, so the folder loads.
    fs::remove(folder110m / "vocab.json");
    // The same call as before, without force. One absent file is enough to send it to the hub, but
    // only what is absent gets fetched.
    CtcModels::download(folder110m, CtcModelVariant::ctc110m);
    EXPECT_GT(requests("/resolve/main/vocab.json"), 0u);
    EXPECT_EQ(requests("/resolve/main/MelSpectrogram.mlmodelc"), 0u) << "present models are not fetched again";
    EXPECT_TRUE(CtcModels::modelsExist(folder110m));
    EXPECT_EQ(CtcModels::load(folder110m, CtcModelVariant::ctc110m).vocabulary.size(), 75u);
}

TEST_F(CtcModelsHub, ForcedDownloadReplacesOnlyModelDirectories) {
    // Inside the models folder: removed whatever it holds, then fetched anew.
    CtcModels::download(folder110m, CtcModelVariant::ctc110m);
    // The hub does not serve this file, so overwriting the served ones would leave it behind. Its
    // absence later proves that the folder was removed as a whole.
    writeFile(folder110m / "MelSpectrogram.mlmodelc" / "stale.bin", "old");
    // Inside the models folder even a foreign file does not stop the removal. The same kind of
    // file blocks it outside, as the cases further down show.
    writeFile(folder110m / "notes.odt", "mine");
    EXPECT_EQ(CtcModels::download(folder110m, CtcModelVariant::ctc110m, true), folder110m);
    EXPECT_FALSE(fs::exists(folder110m / "MelSpectrogram.mlmodelc" / "stale.bin"));
    EXPECT_FALSE(fs::exists(folder110m / "notes.odt"));
    EXPECT_TRUE(CtcModels::modelsExist(folder110m));

    // Elsewhere: only a folder holding nothing but model files.
    const fs::path elsewhere = dir / "elsewhere" / k110mFolder;
    testsupport::writeCtcModelDirectory(elsewhere);
    // An unfinished download counts as a model file, so the folder still qualifies for removal. A
    // stray file inside a model's own directory does not disqualify it either.
    writeFile(elsewhere / "vocab.json.partial", "half");
    writeFile(elsewhere / "MelSpectrogram.mlmodelc" / "stale.bin", "old");
    EXPECT_EQ(CtcModels::download(elsewhere, CtcModelVariant::ctc110m, true), elsewhere);
    EXPECT_FALSE(fs::exists(elsewhere / "MelSpectrogram.mlmodelc" / "stale.bin"));
    EXPECT_FALSE(fs::exists(elsewhere / "vocab.json.partial"));
    EXPECT_TRUE(CtcModels::modelsExist(elsewhere));

    // From here on each call must be refused, so the count at the end has to stay at zero.
    hub.clearRequests();
    // Carries the name required for the variant, so the name check passes and the refusals come
    // from what the folder holds.
    const fs::path precious = dir / "home" / k110mFolder;
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    // Each setup runs just after the folder is cleared, so the cases do not build on each other.
    // The link points to a folder holding only a vocabulary, so its being a link is what matters.
    const std::vector<Case> cases{
        {"a file of the user's beside the models",
         [&] {
             testsupport::writeCtcModelDirectory(precious);
             writeFile(precious / "thesis.odt", "years of work");
         }},
        {"a folder of the user's", [&] { writeFile(precious / "photos" / "a.jpg", "jpeg"); }},
        {"no model file at all", [&] { writeFile(precious / "todo.txt", "milk"); }},
        {"a link to another folder",
         [&] {
             writeFile(dir / "target" / "vocab.json", "{}");
             fs::create_directories(precious.parent_path());
             fs::create_directory_symlink(dir / "target", precious);
         }},
    };
    for (const auto& c : cases) {
        // On a symbolic link this removes the link itself and leaves its target alone.
        fs::remove_all(precious);
        c.arrange();
        EXPECT_EQ(errorOf([&] { CtcModels::download(precious, CtcModelVariant::ctc110m, true); }),
                  "Failed to download ASR models: refusing to remove " + precious.string() +
                      ": it is neither inside the models folder nor a CTC model directory")
            << c.what;
        // symlink_status looks at the link and does not follow it, so a link that had been removed
        // would be noticed even though its target still exists.
        EXPECT_TRUE(fs::exists(fs::symlink_status(precious))) << c.what;
    }
    EXPECT_TRUE(fs::exists(precious.parent_path() / "target" / "vocab.json") || fs::exists(dir / "target" / "vocab.json"));
    // The refusal comes before any request, so the folder is not left half replaced.
    EXPECT_EQ(hub.requests().size(), 0u);
}

TEST_F(CtcModelsHub, DirectoriesMustCarryTheVariantsFolderName) {
    const fs::path misnamed = dir / "ctc";
    EXPECT_EQ(errorOf([&] { CtcModels::download(misnamed, CtcModelVariant::ctc110m); }),
              "Failed to download ASR models: CTC model directory must be named parakeet-ctc-110m-coreml: " + misnamed.string());
    // The other variant's default folder is a wrong name here too. Accepting it would mix two
    // variants in one place.
    EXPECT_EQ(errorOf([&] { CtcModels::downloadAndLoad(modelsRoot / "parakeet-ctc-0.6b-coreml", CtcModelVariant::ctc110m); }),
              "Failed to download ASR models: CTC model directory must be named parakeet-ctc-110m-coreml: " +
                  (modelsRoot / "parakeet-ctc-0.6b-coreml").string());
    // Loading applies the same name rule as downloading; only the opening words of the message
    // differ.
    EXPECT_EQ(errorOf([&] { CtcModels::load(misnamed, CtcModelVariant::ctc06b); }),
              "Failed to load ASR models: CTC model directory must be named parakeet-ctc-0.6b-coreml: " + misnamed.string());
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_FALSE(fs::exists(dir / k110mFolder)) << "nothing fetched beside the misnamed folder";

    // A trailing separator or a "." part names the same folder.
    const auto models = CtcModels::downloadAndLoad(dir / "a" / "." / k110mFolder / "", CtcModelVariant::ctc110m);
    EXPECT_TRUE(CtcModels::modelsExist(dir / "a" / k110mFolder));
    EXPECT_EQ(models.vocabulary.size(), 75u);
}

TEST_F(CtcModelsHub, TamperedFilesAreNeverLoaded) {
    // The listing's digest is what the hub's download checks every file against.
    auto encoder = FakeHub::text(files::readFile(testsupport::ctcModelBundle() / "AudioEncoder.mlmodelc" / "model.onnx"));
    // A well-formed digest, 64 hex digits, that does not belong to this content. The bytes are the
    // genuine model, so nothing but the comparison can reject it.
    encoder.listedOid = std::string(64, 'a');
    // Takes the place of the entry that SetUp added under the same repository, revision and path.
    hub.add(k110mRepo, "main", "AudioEncoder.mlmodelc/model.onnx", encoder);
    const std::string error = errorOf([&] { CtcModels::downloadAndLoad(folder110m, CtcModelVariant::ctc110m); });
    EXPECT_NE(error.find("SHA-256 mismatch"), std::string::npos) << error;
    // The rejected file must not stay under its final name, where a later call could find it and
    // take the folder for complete.
    EXPECT_FALSE(fs::exists(folder110m / "AudioEncoder.mlmodelc" / "model.onnx"));
    // The success line has to wait until every file has been checked, so it must be absent after a
    // mismatch.
    EXPECT_FALSE(log->has("Successfully downloaded CTC models (Parakeet CTC 110M (hybrid))"));
}

}  // namespace

}  // namespace CtcModelsTests
