/*
 * Tests the gate that decides whether an utterance holds speech, from the detector's per-chunk
 * probabilities. One fixture runs it over a fake model whose probabilities the test writes
 * straight into the samples, which pins the exact thresholds; the other runs the real detector on
 * recordings and synthetic sounds. Both also cover the gate's failure rule: with no working
 * detector, the utterance passes. As a passing result can therefore mean either speech or a broken
 * detector, tests also look at probabilities(), load counts or the log to tell them apart.
 */
#include "app/Transcription/SileroSpeechGate.hpp"

#include "app/SelfTest/Bench.hpp"
#include "core/DebugLog.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/VAD/VadManager.hpp"
#include "platform/Files/Files.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/LocalHttpServer.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace sileroSpeechGateTests {

using namespace orvanta;
namespace ml = orvanta::platform::ml;

// A detector model whose probability for a chunk is the chunk's first sample.
ml::FakeModel firstSampleModel() {
    ml::FakeModel m;
    m.predict = [](const ml::MLFeatureProvider& in, ml::MLState*) {
        const auto audio = *in.featureValue("audio_input")->multiArrayValue();
        ml::MLMultiArray p({1, 1}, ml::MLMultiArrayDataType::float32);
        // The chunk starts at index 64 of the input; the 64 values before it are not part of it.
        p.setValue(0, audio.value(64));
        ml::MLDictionaryFeatureProvider out;
        out.set("vad_output", ml::MLFeatureValue(p));
        // The two state outputs are supplied, but this model does not read any state back, so each
        // chunk is scored on its own.
        out.set("new_hidden_state", ml::MLFeatureValue(ml::MLMultiArray({1, 128}, ml::MLMultiArrayDataType::float32)));
        out.set("new_cell_state", ml::MLFeatureValue(ml::MLMultiArray({1, 128}, ml::MLMultiArrayDataType::float32)));
        return out;
    };
    return m;
}

// Builds samples from runs of (probability, chunk count), a chunk being 4096 samples: {0.61, 1},
// {0.4, 7} gives 8 chunks, 32768 samples, scored 0.61 once and 0.4 seven times.
std::vector<float> framesOf(std::initializer_list<std::pair<float, int>> runs) {
    std::vector<float> out;
    for (const auto& [p, n] : runs) out.insert(out.end(), static_cast<std::size_t>(n) * 4096, p);
    return out;
}

class SileroGate : public ::testing::Test {
protected:
    std::string logText() {
        // Pending log lines must be written before the file is read, or a search could miss the
        // latest ones.
        log.waitUntilIdle();
        return platform::files::readFile(log.fileURL());
    }
    orvanta::testing::TempDir dir;
    DebugLog log{dir.path(), nullptr};
    ml::FakeModelBackend::Registration registration = ml::FakeModelBackend::registerModel("GateVad.mlmodelc", firstSampleModel());
    std::atomic<int> loads{0};
    // Declared last, so it is destroyed first: its loader uses the counter and the registered
    // model, and it keeps a pointer to the log.
    SileroSpeechGate gate{[this] {
                              ++loads;
                              return std::make_unique<nimbrel::VadManager>(nimbrel::VadConfig{}, ml::MLModel::load("GateVad.mlmodelc"));
                          },
                          &log};
};

TEST_F(SileroGate, NeedsALoudPeakAndEnoughVoicedChunks) {
    struct Case {
        const char* label;
        std::vector<float> samples;
        bool passes;
    };
    // Two conditions must both hold: a peak strictly above 0.6, and enough chunks strictly above
    // 0.5. One voiced chunk in 8 (0.125) is enough and one in 9 (0.111) is not. Ten chunks at 0.55
    // are all voiced yet fail on the peak; 0.9 followed by eight at 0.5 passes the peak but counts
    // only 1 voiced in 9.
    const Case cases[] = {
        {"one loud chunk in a hundred", framesOf({{0.9f, 1}, {0.1f, 99}}), false},
        {"all weak", framesOf({{0.55f, 10}}), false},
        {"one in eight is 12.5 %", framesOf({{0.61f, 1}, {0.4f, 7}}), true},
        {"one in nine is 11.1 %", framesOf({{0.61f, 1}, {0.4f, 8}}), false},
        {"0.5 is not voiced", framesOf({{0.9f, 1}, {0.5f, 8}}), false},
        {"a peak of exactly 0.6 fails", framesOf({{0.6f, 4}}), false},
        {"empty passes", {}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(gate.containsSpeech(c.samples), c.passes) << c.label;
    // Empty input has no figures to judge, which is why containsSpeech lets it pass in the table
    // above.
    EXPECT_FALSE(gate.probabilities({}));
    const auto p = gate.probabilities(framesOf({{0.61f, 1}, {0.4f, 7}}));
    ASSERT_TRUE(p);
    EXPECT_FLOAT_EQ(p->peak, 0.61f);
    EXPECT_DOUBLE_EQ(p->voicedRatio, 0.125);
    EXPECT_EQ(loads, 1) << "loaded on demand, once";
    EXPECT_NE(logText().find("Silero VAD prêt"), std::string::npos);
}

TEST_F(SileroGate, PassesEverythingWhenTheDetectorIsMissingOrFailing) {
    std::atomic<int> attempts{0};
    SileroSpeechGate broken([&]() -> std::unique_ptr<nimbrel::VadManager> {
        ++attempts;
        throw nimbrel::VadError(nimbrel::VadError::ModelLoadingFailed{});
    }, &log);
    // A working detector would stop samples at 0.1, so a pass here can only come from the missing
    // detector.
    EXPECT_TRUE(broken.containsSpeech(framesOf({{0.1f, 10}})));
    EXPECT_TRUE(broken.containsSpeech(framesOf({{0.1f, 10}})));
    broken.prepare();
    EXPECT_FALSE(broken.probabilities(framesOf({{0.1f, 10}})));
    // Four calls, through three different methods, share the one failed attempt.
    EXPECT_EQ(attempts, 1) << "no retry after a failed load";
    EXPECT_NE(logText().find("indisponible (Failed to load VAD model) → portail désactivé"), std::string::npos);

    // A detector that fails on an utterance lets it through.
    ml::FakeModel failing;
    // This model loads normally and throws only when asked for a prediction, so the failure comes
    // after a successful load.
    failing.predict = [](const ml::MLFeatureProvider&, ml::MLState*) -> ml::MLDictionaryFeatureProvider {
        throw std::runtime_error("inference failed");
    };
    auto failingRegistration = ml::FakeModelBackend::registerModel("FailingGateVad.mlmodelc", failing);
    SileroSpeechGate failingGate([] {
        return std::make_unique<nimbrel::VadManager>(nimbrel::VadConfig{}, ml::MLModel::load("FailingGateVad.mlmodelc"));
    }, &log);
    EXPECT_TRUE(failingGate.containsSpeech(framesOf({{0.1f, 10}})));

    // While another call is loading the detector, a call passes at once.
    std::atomic<bool> started{false}, release{false};
    // The factory signals that it has been entered, then spins until released, which holds the
    // load open for as long as the checks need.
    SileroSpeechGate slow([&] {
        started = true;
        while (!release) std::this_thread::yield();
        return std::make_unique<nimbrel::VadManager>(nimbrel::VadConfig{}, ml::MLModel::load("GateVad.mlmodelc"));
    }, &log);
    std::thread loader([&] { slow.prepare(); });
    while (!started) std::this_thread::yield();
    // The loader thread is certainly inside the factory by now. These checks are non-fatal because
    // returning before the join would destroy a joinable thread and terminate the process.
    EXPECT_FALSE(slow.probabilities(framesOf({{0.1f, 10}})));
    EXPECT_TRUE(slow.containsSpeech(framesOf({{0.1f, 10}})));
    // Must come before the join, which would otherwise wait forever on the spinning factory.
    release = true;
    loader.join();
    EXPECT_FALSE(slow.containsSpeech(framesOf({{0.1f, 10}}))) << "once loaded, the rule applies";
}

// The program's gate: the detector it ships, made by the same factory as
// the program's, here over the model folder the install step filled.
class ProgramSileroGate : public ::testing::Test {
protected:
    std::string logText() {
        log.waitUntilIdle();
        return platform::files::readFile(log.fileURL());
    }
    // Counts matches that do not overlap, as each search resumes after the end of the last one.
    static std::size_t occurrences(const std::string& text, const std::string& part) {
        std::size_t count = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
        return count;
    }
    // Declared before the log, so the folder outlives the log that writes into it.
    orvanta::testing::TempDir dir;
    DebugLog log{dir.path(), nullptr};
};

TEST_F(ProgramSileroGate, PassesRecordedSpeechAndStopsNoiseToneAndMusic) {
    SileroSpeechGate gate(SileroSpeechGate::bundledDetector(orvanta::testing::sileroVadDirectory()), &log);
    gate.prepare();
    // Read speech: the recogniser test data's recordings (the bench's too).
    auto recordings = orvanta::testing::pocketsphinxRecordings();
    for (const auto& clip : orvanta::tools::bench::recordedClips()) recordings.push_back(clip.recording);
    // Keeps the loop below from passing on an empty or nearly empty list.
    ASSERT_GE(recordings.size(), 6u);
    for (const auto& recording : recordings) {
        const auto speech = nimbrel::AudioConverter().resampleAudioFile(recording);
        const auto p = gate.probabilities(speech);
        // Having figures proves that the detector ran; containsSpeech alone would also be true
        // with no detector.
        ASSERT_TRUE(p) << recording;
        EXPECT_GT(p->peak, 0.9f) << recording;
        EXPECT_TRUE(gate.containsSpeech(speech)) << recording;
    }
    namespace bench = orvanta::tools::bench;
    std::vector<float> hiss(48000);
    unsigned seed = 3;
    for (auto& s : hiss) {
        // A fixed seed and unsigned arithmetic, which wraps by definition, give the same hiss on
        // each run.
        seed = seed * 1103515245u + 12345u;
        // The 15 bits taken range from 0 to 32767, which maps to -1 up to just under 1, then to
        // about ±0.01. The first step from seed 3 yields 17747, so a sample near 0.0008.
        s = 0.01f * (static_cast<float>((seed >> 16) & 0x7fff) / 16384.0f - 1.0f);
    }
    const std::pair<const char*, std::vector<float>> signals[] = {{"white noise", bench::noise(48000)},
                                                                  {"440 Hz tone", bench::tone(48000)},
                                                                  {"chord", bench::music(48000)},
                                                                  {"hiss", hiss}};
    for (const auto& [name, samples] : signals) {
        const auto p = gate.probabilities(samples);
        ASSERT_TRUE(p) << name;
        // Stricter than the gate's own 0.6 limit: under 0.5, not a single chunk counts as voiced.
        EXPECT_LT(p->peak, 0.5f) << name;
        EXPECT_FALSE(gate.containsSpeech(samples)) << name;
    }
    const auto text = logText();
    // One ready line after prepare() and all the calls above shows that the detector was loaded
    // once and reused.
    EXPECT_EQ(occurrences(text, "Silero VAD prêt"), 1u) << text;
    EXPECT_EQ(text.find("indisponible"), std::string::npos) << text;
}

TEST_F(ProgramSileroGate, WithoutItsModelFolderItFallsBackToTheDownloadAndFailsOpenOnce) {
    // The package's own default fetches from its hub: here one on 127.0.0.1
    // that has nothing, into a private data folder.
    std::mutex mutex;
    // Filled from the server's threads, hence the mutex; both are declared before the server so
    // that they outlive its handler.
    std::vector<std::string> asked;
    orvanta::testing::LocalHttpServer hub([&](httplib::Server& s) {
        s.set_pre_routing_handler([&](const httplib::Request& request, httplib::Response&) {
            std::lock_guard lock(mutex);
            asked.push_back(request.path);
            // Only records the path and lets routing go on; as no route is registered, the request
            // ends in a 404.
            return httplib::Server::HandlerResponse::Unhandled;
        });
    });
    // All four variables are set before the gate's first call, since that call is what loads the
    // detector. The private data folder keeps a model already downloaded on this machine from
    // being found.
    orvanta::testing::ScopedEnv registry{"REGISTRY_URL", hub.origin()};
    orvanta::testing::ScopedEnv modelRegistry{"MODEL_REGISTRY_URL", std::nullopt};
    orvanta::testing::ScopedEnv token{"HUB_TOKEN", std::nullopt};
    orvanta::testing::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};

    SileroSpeechGate gate(SileroSpeechGate::bundledDetector(dir / "absent"), &log);
    const auto noise = orvanta::tools::bench::noise(48000);
    EXPECT_TRUE(gate.containsSpeech(noise)) << "the first call loads, fails and lets the utterance through";
    gate.prepare();
    EXPECT_TRUE(gate.containsSpeech(noise));
    EXPECT_FALSE(gate.probabilities(noise));
    // Returns a copy made under the lock, so the result can be read while the server is still
    // running.
    const auto requests = [&] {
        std::lock_guard lock(mutex);
        return asked;
    };
    const auto before = requests();
    ASSERT_FALSE(before.empty()) << "the missing folder sends the detector to the package's download";
    EXPECT_TRUE(std::any_of(before.begin(), before.end(),
                            [](const std::string& path) { return path.find("silero") != std::string::npos; }));
    gate.prepare();
    gate.containsSpeech(noise);
    // The load was already tried by the time of the snapshot, so a larger count here would mean a
    // second download.
    EXPECT_EQ(requests().size(), before.size()) << "no retry";
    const auto text = logText();
    // Six calls reached the gate, and the failure is logged for the first alone.
    EXPECT_EQ(occurrences(text, "indisponible ("), 1u) << text;
    EXPECT_NE(text.find(") → portail désactivé"), std::string::npos) << text;
    EXPECT_EQ(text.find("Silero VAD prêt"), std::string::npos) << text;
}

}  // namespace sileroSpeechGateTests
