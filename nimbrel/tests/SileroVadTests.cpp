/*
 * Runs the voice activity detector with the real Silero model on synthesized French and recorded
 * English speech. Test signals are built from speech stretches and faint hiss, so the sample where
 * each stretch starts and ends is known. The detector gives one probability per 4096-sample chunk,
 * segmentation turns these into stretches of speech, and the found edges are compared with the
 * known ones. The streaming test feeds the same kind of signal chunk by chunk and carries the
 * state along. A second fixture serves the model file from a local hub to test download, digest
 * check and use.
 */
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/VAD/VadManager.hpp"

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "platform/Files/Files.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace sileroVadTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
using orvanta::testing::TempDir;

std::filesystem::path sileroModelFolder() {
    return orvanta::testing::sileroVadDirectory() / "silero-vad-unified-256ms-v6.2.1.mlmodelc";
}

// Takes a model already loaded from the local folder, so these detectors need no hub.
std::unique_ptr<VadManager> realDetector(VadConfig config = {}) {
    return std::make_unique<VadManager>(config, ml::MLModel::load(sileroModelFolder()));
}

// The first and last samples louder than the floor: where a recording's
// speech really starts and ends.
std::pair<std::int64_t, std::int64_t> loudEdges(const std::vector<float>& samples, float floor = 0.01f) {
    // -1 means nothing loud has been seen yet; first is then set once, while last moves with each
    // loud sample.
    std::int64_t first = -1, last = -1;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > floor) {
            if (first < 0) first = static_cast<std::int64_t>(i);
            last = static_cast<std::int64_t>(i);
        }
    // The range is half-open: loud samples at 3 and 7 give {3, 8}. Input with nothing above the
    // floor gives {-1, 0}.
    return {first, last + 1};
}

// A signal of speech stretches separated by silences of known length, with
// the known edges of each stretch's speech.
struct KnownSpeech {
    std::vector<float> samples;
    // Half-open sample ranges into samples, one per stretch and in the same order.
    std::vector<std::pair<std::int64_t, std::int64_t>> edges;
};

// Lays out silence, stretch, silence, stretch, silence, so the signal starts and ends quiet and
// each edge has hiss on its other side.
KnownSpeech withSilences(const std::vector<std::vector<float>>& stretches, double silenceSeconds) {
    KnownSpeech out;
    const auto silence = static_cast<std::size_t>(silenceSeconds * 16000);
    // A faint hiss rather than digital zeros, as a line in a quiet room has.
    unsigned seed = 7;
    // The seed is captured by reference, so the noise runs on from one silence to the next and is
    // the same on every run. Unsigned arithmetic makes the wrap-around well defined.
    const auto hiss = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The 15 bits taken from the seed map to -1 up to just under 1, then shrink to at most
            // 0.0005, twenty times below the floor used to find loud edges.
            out.samples.push_back(0.0005f * (static_cast<float>((seed >> 16) & 0x7fff) / 16384.0f - 1.0f));
        }
    };
    hiss(silence);
    for (const auto& stretch : stretches) {
        // Quiet lead-in and tail are cut off first, or the recorded edges would include silence. A
        // stretch must hold at least one sample above the floor, because the range is used
        // directly as iterator offsets.
        const auto [first, last] = loudEdges(stretch);
        // Must be taken before the insert, as it is where the stretch will begin. After 32000
        // samples of hiss, 40000 loud samples get the edges {32000, 72000}.
        const auto offset = static_cast<std::int64_t>(out.samples.size());
        out.samples.insert(out.samples.end(), stretch.begin() + first, stretch.begin() + last);
        out.edges.emplace_back(offset, offset + (last - first));
        hiss(silence);
    }
    return out;
}

// Whole percentages for failure messages, so 0.934 shows as 93.
std::string probabilitiesText(const std::vector<VadResult>& results) {
    std::ostringstream text;
    for (const auto& r : results) text << static_cast<int>(std::lround(r.probability * 100)) << ' ';
    return text.str();
}

// Speech edges are checked with a speech threshold of 0.5 (the speech
// gate's own cut) and no padding, so a boundary must land on the chunk that
// holds the known edge or the one next to it.
VadSegmentationConfig unpadded(double maxSpeech = INFINITY) {
    // The default limit is infinite, so stretches are cut by length only in a test that passes a
    // limit.
    VadSegmentationConfig config;
    config.speechPadding = 0;
    config.maxSpeechDuration = maxSpeech;
    return config;
}

void expectWithinOneChunk(const std::vector<std::pair<std::int64_t, std::int64_t>>& found, const KnownSpeech& known,
                          const std::string& probabilities) {
    // The loop indexes both lists with one counter, so the counts must match first. A failed
    // ASSERT returns from this helper, not from the test that called it.
    ASSERT_EQ(found.size(), known.edges.size()) << probabilities;
    for (std::size_t i = 0; i < found.size(); ++i) {
        // 4096 samples are one chunk, 256 ms at 16 kHz. For a known start at 32000, a found start
        // of 28672 is 3328 away and passes, while 36864 is 4864 away and fails.
        EXPECT_LE(std::llabs(found[i].first - known.edges[i].first), 4096) << "start of stretch " << i << ": " << probabilities;
        EXPECT_LE(std::llabs(found[i].second - known.edges[i].second), 4096) << "end of stretch " << i << ": " << probabilities;
    }
}

class SileroOnRecordings : public ::testing::Test {
protected:
    static std::vector<float> frenchSpeech(const std::string& text) {
        TempDir dir;
        const auto wav = orvanta::testing::speak(dir / "speech.wav", "fr", text);
        return AudioConverter().resampleAudioFile(wav);
    }
    static KnownSpeech frenchCall() {
        return withSilences({frenchSpeech("Bonjour, je vous appelle au sujet de votre contrat d'assurance."),
                             frenchSpeech("Pouvez-vous me rappeler demain matin vers dix heures ?")},
                            2.0);
    }
    // GoogleTest builds a new fixture object for each test, so no detector is shared between
    // tests.
    std::unique_ptr<VadManager> detector = realDetector(VadConfig{0.5f, false, ml::MLComputeUnits::cpuOnly});
};

TEST_F(SileroOnRecordings, SegmentsFrenchSpeechBetweenKnownSilences) {
    const auto known = frenchCall();
    const auto results = detector->process(known.samples);
    // The division rounds up because a partial last chunk also gets a result: 10000 samples give
    // 3.
    ASSERT_EQ(results.size(), (known.samples.size() + 4095) / 4096);
    const auto segments = detector->segmentSpeech(results, static_cast<std::int64_t>(known.samples.size()), unpadded());
    std::vector<std::pair<std::int64_t, std::int64_t>> found;
    for (const auto& s : segments) found.emplace_back(s.startSample(16000), s.endSample(16000));
    expectWithinOneChunk(found, known, probabilitiesText(results));

    // The silences themselves read as silence, the speech as speech.
    EXPECT_LT(results.front().probability, 0.1f);
    EXPECT_LT(results.back().probability, 0.1f);
    // The midpoint of the first stretch is turned into a chunk index: edges 32000 and 72000 give
    // 52000 / 4096, chunk 12.
    EXPECT_GT(results[static_cast<std::size_t>((known.edges[0].first + known.edges[0].second) / 2 / 4096)].probability, 0.9f);

    // The audio slices are the segments' samples.
    const auto slices = detector->segmentSpeechAudio(known.samples, unpadded());
    ASSERT_EQ(slices.size(), segments.size());
    EXPECT_EQ(static_cast<std::int64_t>(slices[1].size()), segments[1].sampleCount(16000));
}

TEST_F(SileroOnRecordings, SegmentsEnglishRecordingsAndSplitsTheLongReading) {
    std::vector<std::vector<float>> recordings;
    for (const auto& path : orvanta::testing::pocketsphinxRecordings()) recordings.push_back(AudioConverter().resampleAudioFile(path));
    const auto known = withSilences(recordings, 2.5);
    const auto results = detector->process(known.samples);
    const auto total = static_cast<std::int64_t>(known.samples.size());
    // Both segmentations in this test use the same probabilities, so the length limit alone
    // accounts for their difference.
    const auto whole = detector->segmentSpeech(results, total, unpadded());
    std::vector<std::pair<std::int64_t, std::int64_t>> found;
    for (const auto& s : whole) found.emplace_back(s.startSample(16000), s.endSample(16000));
    expectWithinOneChunk(found, known, probabilitiesText(results));

    // With a 4 s limit the 6.7 s reading, which holds no pause the model
    // hears, is cut: no piece is longer than the limit and every piece lies
    // inside the reading.
    const auto limited = detector->segmentSpeech(results, total, unpadded(4.0));
    ASSERT_GT(limited.size(), whole.size()) << probabilitiesText(results);
    const auto& reading = known.edges[1];
    for (const auto& s : limited) {
        EXPECT_LE(s.duration(), 4.0);
        // Pieces are picked by their start, so this also catches pieces after the reading. It
        // relies on the reading, edges[1], being the last stretch.
        if (s.startSample(16000) >= reading.first - 4096) {
            EXPECT_LE(s.endSample(16000), reading.second + 4096);
        }
    }
}

TEST_F(SileroOnRecordings, StreamingEventsMatchTheSpeechEdges) {
    const auto known = frenchCall();
    auto state = detector->makeStreamState();
    std::vector<VadStreamEvent> events;
    for (std::size_t offset = 0; offset < known.samples.size(); offset += 4096) {
        const auto n = std::min<std::size_t>(4096, known.samples.size() - offset);
        // The returned state has to be passed to the next call, since it carries the position and
        // what was heard so far. The last chunk may be shorter than 4096.
        const auto result = detector->processStreamingChunk(std::span(known.samples).subspan(offset, n), state, unpadded(), true, 3);
        if (result.event) events.push_back(*result.event);
        state = result.state;
    }
    // A short last chunk counts with its real length, not as a full 4096.
    EXPECT_EQ(state.processedSamples, static_cast<std::int64_t>(known.samples.size()));
    // Events come only from the loop above, with no closing call, so the trailing silence has to
    // bring out the last end event. Two stretches make four events, alternating start and end.
    ASSERT_EQ(events.size(), 2 * known.edges.size());
    std::vector<std::pair<std::int64_t, std::int64_t>> found;
    for (std::size_t i = 0; i + 1 < events.size(); i += 2) {
        EXPECT_TRUE(events[i].isStart());
        EXPECT_TRUE(events[i + 1].isEnd());
        // Half a millisecond is the most that rounding to three decimals can shift a time.
        EXPECT_NEAR(*events[i].time, static_cast<double>(events[i].sampleIndex) / 16000.0, 0.0005);
        found.emplace_back(events[i].sampleIndex, events[i + 1].sampleIndex);
    }
    expectWithinOneChunk(found, known, "");
}

TEST_F(SileroOnRecordings, FilesAreConvertedAndEveryCallStartsAfresh) {
    TempDir dir;
    const auto wav = orvanta::testing::speak(dir / "speech.wav", "fr", "Je vous rappelle tout de suite.");
    const auto fromFile = detector->process(wav);
    const auto fromSamples = detector->process(AudioConverter().resampleAudioFile(wav));
    ASSERT_EQ(fromFile.size(), fromSamples.size());
    // Compared without tolerance: state left over from the first call would show up as a different
    // probability.
    for (std::size_t i = 0; i < fromFile.size(); ++i) EXPECT_EQ(fromFile[i].probability, fromSamples[i].probability) << i;
    // Guards against a match between two results that both heard nothing.
    EXPECT_TRUE(std::any_of(fromFile.begin(), fromFile.end(), [](const VadResult& r) { return r.isVoiceActive; }));
}

// The detector fetches the model from a hub on 127.0.0.1 into
// "<base>/Models", checks it against the listing's digest and runs it.
class SileroFromHub : public ::testing::Test {
protected:
    void SetUp() override {
        modelBytes = orvanta::platform::files::readFile(sileroModelFolder() / "model.onnx");
    }
    // A given oid replaces the digest in the listing while the served bytes stay those of the real
    // model, which makes the two disagree.
    void serve(std::optional<std::string> listedOid = std::nullopt) {
        auto file = testsupport::FakeHub::text(modelBytes);
        file.listedOid = std::move(listedOid);
        hub.add("Halvena/silero-vad-coreml", "main", "silero-vad-unified-256ms-v6.2.1.mlmodelc/model.onnx", file);
    }
    std::filesystem::path cachedModel() const {
        return base / "Models" / "silero-vad-coreml" / "silero-vad-unified-256ms-v6.2.1.mlmodelc" / "model.onnx";
    }

    std::string modelBytes;
    // Order matters from here: the registry variable takes its value from the hub, and base is
    // built from dir. Members are destroyed in reverse, so the variables go before the hub does.
    testsupport::FakeHub hub;
    orvanta::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    orvanta::testing::ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir dir;
    std::filesystem::path base = dir / "Nimbrel";
};

TEST_F(SileroFromHub, DownloadsVerifiesAndRunsTheModel) {
    serve();
    std::vector<double> progress;
    // The download happens inside the constructor, so the file and the progress values can be
    // checked right after it. The callback holds a reference to progress, which is declared first
    // and outlives the detector.
    VadManager detector(VadConfig{}, base, [&](const DownloadProgress& p) { progress.push_back(p.fractionCompleted); });
    EXPECT_TRUE(detector.isAvailable());
    EXPECT_TRUE(std::filesystem::exists(cachedModel()));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);

    const auto speech = withSilences({AudioConverter().resampleAudioFile(orvanta::testing::pocketsphinxRecordings()[0])}, 1.0);
    const auto fromHub = detector.process(speech.samples);
    // The reference detector has the same default settings and reads the file the hub served, so
    // the probabilities should agree.
    const auto direct = realDetector()->process(speech.samples);
    ASSERT_EQ(fromHub.size(), direct.size());
    for (std::size_t i = 0; i < direct.size(); ++i) EXPECT_FLOAT_EQ(fromHub[i].probability, direct[i].probability) << i;
}

TEST_F(SileroFromHub, RefusesAModelWhoseDigestDiffersFromTheListing) {
    // 64 hex characters have the shape of a SHA-256 digest, so the listing is well formed but does
    // not match the model.
    serve(std::string(64, 'a'));
    EXPECT_ANY_THROW(VadManager(VadConfig{}, base));
    EXPECT_FALSE(std::filesystem::exists(cachedModel())) << "an unverified model is never put in place";
}

}  // namespace sileroVadTests
