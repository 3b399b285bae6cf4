/*
 * Runs the loading path of four speech recogniser set-ups against a fake hub and fake model
 * graphs, checking what is fetched, what ends up on disk and what the recogniser holds afterwards.
 * One table describes the set-ups, and all tests but the last loop over it: publish the files,
 * create a manager, load it, then probe it by finishing a stream. The hub, the captured log and
 * the cache directory belong to the fixture, so they carry over from one turn of the loop to the
 * next. Request counts are therefore cleared, and log counts compared with an earlier figure,
 * before each measured load. Publishing has to come before loading, because a file that was not
 * added to the hub fails the load.
 */
#include <gtest/gtest.h>

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/StreamingModelVariant.hpp"
#include "nimbrel/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "platform/Audio/PcmBuffer.hpp"
#include "platform/Files/Files.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace StreamingHubLoadTests {

namespace {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
namespace audio = orvanta::platform::audio;
namespace files = orvanta::platform::files;
using nimbrel::testsupport::CapturedLog;
using nimbrel::testsupport::FakeHub;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;

// Four pieces with ids 0 to 3, which agrees with vocab_size 4 in the Nemotron metadata, where the
// blank takes id 4. The four roads publish this same text, as vocab.json or as tokenizer.json.
const char* kVocab = R"({"0":"▁a","1":"b","2":"▁c","3":"d"})";
// Small English Nemotron geometry, so the load-time probe stays cheap.
const char* kNemotronMetadata = R"({"sample_rate":16000,"mel_features":4,"chunk_mel_frames":8,"chunk_ms":80,"pre_encode_cache":2,
"total_mel_frames":10,"vocab_size":4,"blank_idx":4,"encoder_dim":2,"decoder_hidden":2,"decoder_layers":1,
"cache_channel_shape":[1,1,2,2],"cache_time_shape":[1,1,2,2]})";

// One recogniser's download road: what the hub publishes, where it lands,
// and how the recogniser is made and loaded.
struct Road {
    std::string name;
    StreamingModelVariant variant;
    std::string hubRepo;
    std::string hubPrefix;        // the repository's sub-folder, "" or "160ms/"
    fs::path folder;              // relative to the base directory
    // The encoder has to stay first: the tests take models.front() as the bundle to delete, and
    // expect it before the vocabulary in the error that lists missing files.
    std::vector<std::string> models;  // compiled bundles published (each with a model.onnx)
    std::map<std::string, std::string> plainFiles;
    // Must also be a key of plainFiles, or publish would never put it on the hub.
    std::string vocab;            // the text file the loader parses
    // Takes the base directory; the loader adds `folder` below it and fetches what is absent.
    std::function<void(StreamingAsrManager&, const fs::path& base)> loadTo;
    // Takes the model folder itself. Nothing is fetched on this path: a missing file is reported
    // as an ASRError instead.
    std::function<void(StreamingAsrManager&, const fs::path& folder)> loadFrom;
};

// The two unified roads share a repository and a folder and differ only in variant, encoder and
// manager type. When the offline road follows the streaming one over the same base, its decoder,
// joint, vocabulary and metadata are already on disk.
std::vector<Road> roads() {
    const std::string unifiedRepo = "Halvena/parakeet-unified-en-0.6b-coreml";
    return {
        {"eou",
         StreamingModelVariant::parakeetEou320ms,
         "Halvena/parakeet-realtime-eou-120m-coreml",
         "320ms/",
         "parakeet-eou-streaming/320ms",
         {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc"},
         {{"vocab.json", kVocab}},
         "vocab.json",
         [](StreamingAsrManager& m, const fs::path& base) { dynamic_cast<StreamingEouAsrManager&>(m).loadModels(base); },
         [](StreamingAsrManager& m, const fs::path& folder) { dynamic_cast<StreamingEouAsrManager&>(m).loadModelsFrom(folder); }},
        {"nemotron",
         StreamingModelVariant::nemotron560ms,
         "Halvena/nemotron-speech-streaming-en-0.6b-coreml",
         "nemotron_coreml_560ms/",
         "nemotron-streaming/560ms",
         {"encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "preprocessor.mlmodelc", "decoder_joint.mlmodelc"},
         {{"tokenizer.json", kVocab}, {"metadata.json", kNemotronMetadata}},
         "tokenizer.json",
         [](StreamingAsrManager& m, const fs::path& base) {
             // The extra argument selects the overload that downloads below a base directory. With
             // the path alone, as in the next lambda, loadModels reads the given folder directly,
             // so dropping std::nullopt here would change what the test exercises.
             dynamic_cast<StreamingNemotronAsrManager&>(m).loadModels(base, std::nullopt);
         },
         [](StreamingAsrManager& m, const fs::path& folder) { dynamic_cast<StreamingNemotronAsrManager&>(m).loadModels(folder); }},
        {"unified-streaming",
         StreamingModelVariant::parakeetUnified640ms,
         unifiedRepo,
         "",
         "parakeet-unified-en-0.6b",
         {"parakeet_unified_encoder_streaming_70_7_1_int8.mlmodelc", "parakeet_unified_decoder.mlmodelc",
          "parakeet_unified_joint_decision_single_step.mlmodelc"},
         {{"vocab.json", kVocab}, {"metadata.json", "{}"}},
         "vocab.json",
         [](StreamingAsrManager& m, const fs::path& base) {
             // These casts are to references, so if createManager returned another type for the
             // variant, std::bad_cast would fail the test instead of a null pointer being used.
             dynamic_cast<StreamingUnifiedAsrManager&>(m).loadModels(base, std::nullopt, {});
         },
         [](StreamingAsrManager& m, const fs::path& folder) { dynamic_cast<StreamingUnifiedAsrManager&>(m).loadModels(folder); }},
        {"unified-offline",
         StreamingModelVariant::parakeetUnifiedOffline15s,
         unifiedRepo,
         "",
         "parakeet-unified-en-0.6b",
         {"parakeet_unified_encoder_int8.mlmodelc", "parakeet_unified_decoder.mlmodelc",
          "parakeet_unified_joint_decision_single_step.mlmodelc"},
         {{"vocab.json", kVocab}, {"metadata.json", "{}"}},
         "vocab.json",
         [](StreamingAsrManager& m, const fs::path& base) { dynamic_cast<UnifiedAsrManager&>(m).loadModels(base, std::nullopt, {}); },
         [](StreamingAsrManager& m, const fs::path& folder) { dynamic_cast<UnifiedAsrManager&>(m).loadModels(folder); }},
    };
}

// Makes 16 kHz mono audio holding a quiet sawtooth that repeats every 50 samples and climbs from 0
// to 0.098. For example, seconds(3) gives 48000 frames; a fraction of a frame is cut off.
audio::PcmBuffer seconds(double length) {
    const auto frames = static_cast<std::uint32_t>(length * 16000);
    auto buffer = audio::PcmBuffer::make(audio::PcmFormat::standard(16000, 1), frames);
    float* data = buffer->floatChannelData(0);
    for (std::uint32_t i = 0; i < frames; ++i) data[i] = 0.1f * static_cast<float>(i % 50) / 50.0f;
    buffer->setFrameLength(frames);
    // The explicit move is needed because the returned object is *buffer, not the local itself, so
    // the language would not move it implicitly.
    return std::move(*buffer);
}

// Whether a recogniser has no model set: audio is taken, but finishing the
// stream reports it as not initialised.
bool reportsNotInitialised(StreamingAsrManager& manager) {
    // Three seconds of audio go in first, so that finish has something to decode and cannot
    // succeed merely because the stream is empty.
    manager.appendAudio(seconds(3));
    try {
        manager.finish();
    } catch (const ASRError& error) {
        // Another kind of ASRError gives false, as does a finish that succeeds; exceptions of
        // other types pass through to the test.
        return std::holds_alternative<ASRError::NotInitialized>(error.kind());
    }
    return false;
}

// Whether a recogniser holds a whole model set: finishing an empty stream works.
bool isLoaded(StreamingAsrManager& manager) {
    // Drops audio from earlier use, so finish has nothing to decode. That matters because the fake
    // graphs only return "encoded", which is not enough to decode real audio.
    manager.reset();
    try {
        manager.finish();
        return true;
    } catch (const ASRError& error) {
        // Only NotInitialized means "not loaded". Other errors are thrown on, so that a broken
        // load fails the test loudly and is not mistaken for an empty recogniser.
        if (std::holds_alternative<ASRError::NotInitialized>(error.kind())) return false;
        throw;
    }
}

class StreamingHubLoad : public ::testing::Test {
protected:
    void SetUp() override {
        AppLogger::setSystemLog(log);
        // The environment overrides are fixture members, so REGISTRY_URL already points at the
        // fake hub when this runs.
        ModelRegistry::resetForTesting();
        // Stand-ins for every bundle of the four families: loading works,
        // and the Nemotron probe sees a non-zero encoder output.
        for (const auto& road : roads()) {
            for (const auto& model : road.models) {
                // Graphs are registered by bundle name alone, so "encoder/encoder_int8.mlmodelc"
                // becomes "encoder_int8.mlmodelc".
                const std::string bundle = fs::path(model).filename().string();
                // Roads share bundle names: decoder.mlmodelc serves both eou and nemotron, and the
                // unified roads have the same decoder and joint. The 14 listed bundles thus give
                // 11 registrations.
                if (registered.contains(bundle)) continue;
                ml::FakeModel fake;
                fake.predict = [](const ml::MLFeatureProvider&, ml::MLState*) {
                    // The middle dimension equals encoder_dim 2 in the Nemotron metadata; the loop
                    // fills 1 x 2 x 2 = 4 values.
                    ml::MLMultiArray encoded({1, 2, 2}, ml::MLMultiArrayDataType::float32);
                    for (std::int64_t i = 0; i < encoded.count(); ++i) encoded.setValue(i, 1.0);
                    ml::MLDictionaryFeatureProvider out;
                    out.set("encoded", ml::MLFeatureValue(encoded));
                    return out;
                };
                registered.emplace(bundle, ml::FakeModelBackend::registerModel(bundle, std::move(fake)));
            }
        }
    }
    void TearDown() override {
        // The logger and the offline switch are set through static calls and outlive the fixture,
        // so they are put back here to keep one test from affecting the next.
        AppLogger::setSystemLog(nullptr);
        ModelHub::setOfflineMode(false);
    }

    void publish(const Road& road) {
        // The graph text contains the model's path, so a test can tell from a downloaded file's
        // content that it came from the right place on the hub.
        for (const auto& model : road.models)
            hub.add(road.hubRepo, "main", road.hubPrefix + model + "/model.onnx", FakeHub::text("placeholder graph of " + model));
        for (const auto& [name, content] : road.plainFiles) hub.add(road.hubRepo, "main", road.hubPrefix + name, FakeHub::text(content));
    }
    std::size_t fileRequests(const std::string& part = "") {
        // Counts only requests whose path contains "/resolve/" and also `part`; other traffic to
        // the hub is ignored, so a loader may still ask for more than files without upsetting the
        // counts.
        return hub.countRequests([&](const FakeHub::Seen& s) {
            return s.path.find("/resolve/") != std::string::npos && s.path.find(part) != std::string::npos;
        });
    }

    std::shared_ptr<CapturedLog> log = std::make_shared<CapturedLog>();
    std::map<std::string, ml::FakeModelBackend::Registration> registered;
    // Members are built in declaration order. The hub must come before `registry`, which reads its
    // base URL, and `dir` before `dataHome` and `base`, which are paths made from it.
    FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir dir;
    // Sends the default model location into the temporary directory, for the test that loads
    // without naming a base.
    ScopedEnv dataHome{"XDG_DATA_HOME", dir.path().string()};
    fs::path base = dir / "Models";
};

TEST_F(StreamingHubLoad, EmptyCacheDownloadsThenLoadsAndThenWorksOffTheCache) {
    for (const auto& road : roads()) {
        SCOPED_TRACE(road.name);
        publish(road);
        // The base is not emptied between roads, so the offline unified road finds most of its
        // files already there. This is why the first load is judged by file contents and not by a
        // number of requests.
        hub.clearRequests();
        const auto manager = createManager(road.variant);
        road.loadTo(*manager, base);
        const fs::path folder = base / road.folder;
        for (const auto& model : road.models) {
            EXPECT_EQ(files::readFile(folder / model / "model.onnx"), "placeholder graph of " + model);
        }
        EXPECT_EQ(files::readFile(folder / road.vocab), kVocab);
        EXPECT_TRUE(isLoaded(*manager));

        // Present and intact: no file is fetched again.
        hub.clearRequests();
        // A new manager has no models in memory, so loading it without a single file request shows
        // that the files on disk are enough.
        const auto again = createManager(road.variant);
        road.loadTo(*again, base);
        EXPECT_EQ(fileRequests(), 0u);
        EXPECT_TRUE(isLoaded(*again));
    }
}

TEST_F(StreamingHubLoad, APartialCacheFetchesOnlyWhatIsMissing) {
    for (const auto& road : roads()) {
        SCOPED_TRACE(road.name);
        publish(road);
        road.loadTo(*createManager(road.variant), base);
        const fs::path folder = base / road.folder;
        // One required file at a time, the vocabulary and the encoder.
        for (const auto& missing : {road.vocab, road.models.front() + "/model.onnx"}) {
            SCOPED_TRACE(missing);
            // For a model this deletes model.onnx but leaves its bundle folder standing, so the
            // loader has to notice a bundle that exists without its content.
            fs::remove(folder / missing);
            hub.clearRequests();
            const auto manager = createManager(road.variant);
            road.loadTo(*manager, base);
            // The two counts work together: one file request in total, and one that names the
            // missing file, so nothing else was fetched.
            EXPECT_EQ(fileRequests(), 1u);
            EXPECT_EQ(fileRequests(missing), 1u);
            EXPECT_TRUE(fs::exists(folder / missing));
            EXPECT_TRUE(isLoaded(*manager));
        }
    }
}

TEST_F(StreamingHubLoad, AFolderThatFailsToLoadIsPurgedAndFetchedOnce) {
    for (const auto& road : roads()) {
        SCOPED_TRACE(road.name);
        publish(road);
        road.loadTo(*createManager(road.variant), base);
        const fs::path folder = base / road.folder;
        // The file still exists, so a check for presence passes and the fault only shows when the
        // text is parsed. That is the case that leads to a purge.
        files::writeAtomically(folder / road.vocab, "not json at all");

        // The log keeps lines from earlier roads, so the test compares with a count taken just
        // before the load. A rise of exactly one also rules out repeated purging.
        const std::size_t purges = log->count("Deleting cache and re-downloading\u2026");
        const auto manager = createManager(road.variant);
        road.loadTo(*manager, base);
        EXPECT_EQ(log->count("Deleting cache and re-downloading\u2026"), purges + 1);
        EXPECT_EQ(files::readFile(folder / road.vocab), kVocab);
        EXPECT_TRUE(isLoaded(*manager));
    }
}

TEST_F(StreamingHubLoad, AFileTheHubLacksIsNamedAndNothingIsLoaded) {
    for (const auto& road : roads()) {
        SCOPED_TRACE(road.name);
        publish(road);
        // publish adds the vocabulary again on each turn, so it has to be removed after
        // publishing, also for the second road of the shared unified repository.
        hub.remove(road.hubRepo, "main", road.hubPrefix + road.vocab);
        const auto manager = createManager(road.variant);
        try {
            road.loadTo(*manager, base);
            ADD_FAILURE() << "a file missing on the hub must fail the load";
        } catch (const DownloadError& error) {
            EXPECT_NE(std::string(error.what()).find(road.vocab), std::string::npos) << error.what();
        }
        EXPECT_TRUE(reportsNotInitialised(*manager));
        // Clears whatever the failed load left behind, so that the offline unified road does not
        // start from files of the streaming one.
        fs::remove_all(base);
    }
}

TEST_F(StreamingHubLoad, APartialFolderNamesTheFileAndNeverHalfLoads) {
    for (const auto& road : roads()) {
        SCOPED_TRACE(road.name);
        publish(road);
        road.loadTo(*createManager(road.variant), base);
        const fs::path complete = base / road.folder;
        TempDir partialDir;
        const fs::path partial = partialDir / "copy";
        // The copy lies outside `base`, so deleting from it leaves the complete folder usable for
        // the reload check below.
        fs::copy(complete, partial, fs::copy_options::recursive);
        fs::remove(partial / road.vocab);
        // One missing file gives the singular "Missing model file: ". The reload below lacks two
        // and gets the plural, with the paths joined by a comma, models before the vocabulary.
        const std::string expected = "ASR processing failed: Missing model file: " + (partial / road.vocab).string();

        // Never loaded: the models before the missing file are not kept.
        const auto fresh = createManager(road.variant);
        try {
            road.loadFrom(*fresh, partial);
            ADD_FAILURE() << "a folder without its vocabulary must not load";
        } catch (const ASRError& error) {
            EXPECT_EQ(std::string(error.what()), expected);
        }
        EXPECT_TRUE(reportsNotInitialised(*fresh));

        // Loaded: a failed reload keeps the whole earlier set, nothing of the new folder.
        const auto loaded = createManager(road.variant);
        road.loadFrom(*loaded, complete);
        // Removes the whole bundle folder, so the error names the bundle and not model.onnx within
        // it. The vocabulary is already gone from this copy, which makes two missing paths.
        fs::remove_all(partial / road.models.front());
        try {
            road.loadFrom(*loaded, partial);
            ADD_FAILURE() << "a folder without two of its files must not load";
        } catch (const ASRError& error) {
            EXPECT_EQ(std::string(error.what()), "ASR processing failed: Missing model files: " + (partial / road.models.front()).string() +
                                                     ", " + (partial / road.vocab).string());
        }
        EXPECT_TRUE(isLoaded(*loaded));
    }
}

TEST_F(StreamingHubLoad, TheSessionLoadsAFactoryMadeRecogniserThroughTheHub) {
    // Copied, not bound to a reference, because front() refers into a temporary vector that is
    // gone at the end of this statement.
    const Road road = roads().front();
    publish(road);
    // The session's own model loader throws if called, so creating this engine has to work without
    // those models.
    SlidingWindowAsrSession session([]() -> AsrModels { throw std::runtime_error("unused"); });
    const auto engine = session.createEngine(road.variant, AudioSource::microphone);
    ASSERT_NE(dynamic_cast<StreamingEouAsrManager*>(engine.get()), nullptr);
    EXPECT_EQ(session.getEngine(AudioSource::microphone), engine);
    // The default road: the models folder's "parakeet-eou-streaming" as the base.
    EXPECT_TRUE(fs::exists(dir / "Nimbrel" / "Models" / "parakeet-eou-streaming" / road.folder / road.vocab));
    EXPECT_TRUE(isLoaded(*engine));

    // A source whose recogniser cannot load (nothing published for 160 ms) registers nothing.
    EXPECT_THROW(session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::system), DownloadError);
    // A null engine shows that registration comes after a successful load, so a later getEngine
    // cannot hand out a recogniser without models.
    EXPECT_EQ(session.getEngine(AudioSource::system), nullptr);
}

}  // namespace

}  // namespace StreamingHubLoadTests
