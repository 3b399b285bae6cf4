/*
 * Plays the same noise on both sides of a call and checks whether it reaches the speech engine
 * with the Silero gate on and off. `NoisyCall` builds the gate, the engine and the capture
 * streams, then a launched controller over them; listening feeds the streams through the
 * controller, and the engine's record of requests gives the verdict. The engine finds words in
 * anything, so only the gate can keep its count at zero.
 */
#include <gtest/gtest.h>

#include "app/SelfTest/Bench.hpp"
#include "app/Transcription/SileroSpeechGate.hpp"
#include "app/tests/CaptureTestSupport.hpp"
#include "app/tests/ControllerTestSupport.hpp"
#include "core/DebugLog.hpp"
#include "nimbrel/VAD/VadManager.hpp"
#include "platform/Audio/Samples.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"

namespace orvanta::controllerSpeechGateTests {

using namespace orvanta::controllerTestSupport;
using platform::audio::FileCaptureStream;

namespace {

// White noise the segmenter cuts as one utterance: a quiet half second,
// 1.5 s of noise, then 1.5 s of quiet that ends it.
std::vector<float> noiseUtterance() {
    // At 16 kHz this makes 8000 + 24000 + 24000 = 56000 samples, or 3.5 s.
    std::vector<float> out(8000, 0.0f);
    const auto noise = tools::bench::noise(24000);
    out.insert(out.end(), noise.begin(), noise.end());
    out.resize(out.size() + 24000, 0.0f);
    return out;
}

// A call whose both sides hear only noise, through a controller given the
// program's gate over the shipped detector and an engine that hears words in
// anything it is handed.
struct NoisyCall {
    explicit NoisyCall(bool useGate) {
        auto factory = SileroSpeechGate::bundledDetector(orvanta::testing::sileroVadDirectory());
        gate = std::make_shared<SileroSpeechGate>(
            [this, factory] {
                // Counts each real load, which lets the tests tell a gate that was loaded once
                // from one left unused.
                ++detectorLoads;
                return factory();
            },
            &log);
        engine->heard = "bruit pris pour de la parole";
        harness = std::make_unique<Harness>(HarnessOptions{
            .engine = [this](SpeechEngineKind) { return engine; },
            .adjust = [this](AppControllerServices& s) {
                s.gate = gate;
                s.session.system = [this] { return stream(); };
                s.session.microphone = [this] { return stream(); };
            }});
        Harness& h = *harness;
        // Written before the launch, because the choice of gate decides whether start-up loads the
        // detector.
        h.controller->store().update([useGate](SettingsData& s) {
            s.announceRecording = false;
            s.useSileroGate = useGate;
        });
        h.useLocalModel();
        h.controller->applicationDidFinishLaunching();
        // The load has ended when the constructor returns, so a test may check the count straight
        // away.
        h.settle();
    }
    // The controller goes first: its services capture `this` and use the gate, the engine and the
    // stream list.
    ~NoisyCall() { harness.reset(); }

    // Called once per side. The caller owns the stream; the list keeps a plain pointer for waiting
    // on it.
    std::unique_ptr<platform::audio::AudioCaptureStream> stream() {
        const auto samples = noiseUtterance();
        auto audio = platform::audio::PcmBuffer::make(platform::audio::PcmFormat::standard(16000, 1),
                                                      static_cast<std::uint32_t>(samples.size()));
        platform::audio::writeChannel(*audio, 0, 0, samples);
        audio->setFrameLength(static_cast<std::uint32_t>(samples.size()));
        auto made = std::make_unique<FileCaptureStream>(std::move(*audio));
        std::lock_guard lock(mutex);
        streams.push_back(made.get());
        return made;
    }

    // Listens until both sides have played their noise, then stops and waits
    // until the transcribers have handled every utterance.
    void listenToTheNoise() {
        Harness& h = *harness;
        h.controller->startListening(false);
        ASSERT_TRUE(h.controller->listening());
        // Streams are registered as the controller asks for them, so both must exist before their
        // end can be awaited. A failed assertion leaves this function only, not the calling test.
        ASSERT_TRUE(orvanta::testing::eventually([this] {
            std::lock_guard lock(mutex);
            return streams.size() == 2;
        }));
        {
            std::lock_guard lock(mutex);
            for (auto* s : streams) s->waitUntilDrained();
        }
        ASSERT_NE(h.overlay, nullptr);
        // Taken before the stop, so that an earlier clear is not mistaken for the end of this
        // session.
        const int cleared = h.overlay->cleared;
        h.controller->stopListening();
        ASSERT_TRUE(orvanta::testing::eventually([&] {
            // The queue runs on this thread, so each poll has to run it or the end would never
            // arrive.
            h.settle();
            return h.overlay->cleared > cleared;
        })) << "the session ends once its transcribers are done";
    }

    // The engine adds one entry per request, even when it hears nothing, so the size is the number
    // of calls.
    std::size_t engineCalls() {
        std::lock_guard lock(engine->mutex);
        return engine->languagesAsked.size();
    }

    orvanta::testing::TempDir dir;
    DebugLog log{dir.path(), nullptr};
    std::atomic<int> detectorLoads{0};
    std::shared_ptr<SileroSpeechGate> gate;
    std::shared_ptr<QuietEngine> engine = std::make_shared<QuietEngine>();
    std::mutex mutex;
    std::vector<FileCaptureStream*> streams;
    // Declared last because it uses the members above.
    std::unique_ptr<Harness> harness;
};

}  // namespace

TEST(ControllerSpeechGate, WithTheFilterOnNoiseNeverReachesTheEngine) {
    NoisyCall call(true);
    EXPECT_EQ(call.detectorLoads.load(), 1) << "the detector loads with the speech engine";
    call.listenToTheNoise();
    EXPECT_EQ(call.engineCalls(), 0u);
    EXPECT_EQ(call.detectorLoads.load(), 1) << "one gate for the process, loaded once";
    // Waits for the log's pending writes before the file is read.
    call.log.waitUntilIdle();
    EXPECT_NE(platform::files::readFile(call.log.fileURL()).find("Silero VAD prêt"), std::string::npos);
}

// The counterpart of the test above: it shows that this noise is cut into utterances and does
// reach the engine when nothing filters it.
TEST(ControllerSpeechGate, WithTheFilterOffTheSameNoiseReachesTheEngine) {
    NoisyCall call(false);
    call.listenToTheNoise();
    EXPECT_GT(call.engineCalls(), 0u);
    EXPECT_EQ(call.detectorLoads.load(), 0) << "the detector is not even loaded";
}

}  // namespace orvanta::controllerSpeechGateTests
