// The speaker diarisers around their models: an 8-minute call (30 minutes
// with --full) of two synthetic speakers (the tests' 500 Hz and 3000 Hz tones, alternating turns
// with pauses and overlaps) through each diariser, on the tests' generated
// models. Every model call goes through a wrapper that first runs the real
// graph, then stays busy until a known cost has passed and counts the time
// inside, so the time left over is the diariser's own.
//  - Model cost: 10 ms of model time per second of audio (a small diarisation
//    model on one core at 100x real time), spread evenly over the calls a
//    diariser makes: a first minute counts the calls, then they are priced.
//  - "outside_model_share": share of the run's wall time spent outside model
//    calls (one thread). Goal: under 2 %.
//  - "RSS 5 min", "RSS end": resident memory after 5 minutes and at the end
//    of the stream; the streaming diarisers must stay flat (their timelines keep
//    the last minute of frames). The whole-recording diarisers hold the
//    recording itself (115 MiB for 30 minutes at 16 kHz).
//  - "offline-pipeline": the offline pipeline (segmentation and embedding
//    extraction on two threads, then clustering) on the end-to-end test's
//    generated pitch-tracking models and two espeak-ng voices repeated for
//    the whole length; its outside share is taken in processor time.
//    build/bench/bench/diarization_bench [--full] [sortformer|lseend|nemotron3|chunked|offline|offline-pipeline]
//    DIARIZATION_BENCH_MINUTES sets another length (over --full); DIARIZATION_BENCH_BARE=1
//    leaves the models unpriced (for profiling the diarisers' own code).
#include "bench/BenchPaths.hpp"
#include "bench/CostedModel.hpp"
#include "bench/FullRun.hpp"
#include "bench/ResidentMemory.hpp"
#include "nimbrel/Diarizer/Core/DiarizerManager.hpp"
#include "nimbrel/Diarizer/Core/DiarizerModels.hpp"
#include "nimbrel/Diarizer/LS-EEND/LSEENDDiarizer.hpp"
#include "nimbrel/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "nimbrel/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"
#include "nimbrel/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"
#include "nimbrel/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.hpp"
#include "nimbrel/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "nimbrel/Diarizer/Sortformer/SortformerModels.hpp"
#include "nimbrel/tests/support/ChunkedDiarizerFixtures.hpp"
#include "nimbrel/tests/support/LSEENDTestSupport.hpp"
#include "nimbrel/tests/support/Nemotron3Fixtures.hpp"
#include "nimbrel/tests/support/SortformerTestSupport.hpp"
#include "nimbrel/tests/support/TwoSpeakerStream.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using namespace nimbrel;
using Clock = std::chrono::steady_clock;

// Set once in main: 8 minutes (still past the 5-minute memory sample), 30 with --full.
int streamMinutes = 8;
constexpr double kModelSecondsPerAudioSecond = 0.010;

using orvanta::bench::residentMiB;

// One minute of conversation: turns of 2.6 s with 0.4 s pauses, and an
// overlap of both speakers near its end.
std::vector<float> oneMinute(int sampleRate) {
    auto turns = testsupport::alternatingTurns(18, 2.6, 0.4, 0.2);
    turns.push_back({0, 55.0, 58.5});
    turns.push_back({1, 56.5, 59.5});
    return testsupport::renderTurns(turns, 60.0, sampleRate);
}

// Models loaded from their generated folders, then registered under the same
// folder names behind a meter: the diarisers load them as usual.
struct MeteredModels {
    std::vector<std::unique_ptr<orvanta::bench::ModelMeter>> meters;
    std::vector<ml::FakeModelBackend::Registration> registrations;

    // `Clock`: how time inside the model is counted (the thread's processor
    // time where several threads call models at once).
    template <typename Clock = std::chrono::steady_clock>
    void add(const fs::path& folder) {
        const auto model = ml::MLModel::load(folder / "model.onnx");
        meters.push_back(std::make_unique<orvanta::bench::ModelMeter>());
        registrations.push_back(ml::FakeModelBackend::registerModel(folder.filename().string(), orvanta::bench::costedModel<Clock>(model, *meters.back())));
    }
    std::int64_t calls() const {
        std::int64_t n = 0;
        for (const auto& m : meters) n += m->calls;
        return n;
    }
    double insideSeconds() const {
        double s = 0;
        for (const auto& m : meters) s += static_cast<double>(m->nanos) * 1e-9;
        return s;
    }
    void resetCounts() {
        for (auto& m : meters) m->nanos = m->calls = 0;
    }
    // Prices the calls counted over `audioSeconds` so that the models cost
    // kModelSecondsPerAudioSecond per second of audio.
    void price(double audioSeconds) {
        if (std::getenv("DIARIZATION_BENCH_BARE")) return resetCounts();
        const auto perCall = kModelSecondsPerAudioSecond * audioSeconds / static_cast<double>(std::max<std::int64_t>(calls(), 1));
        for (auto& m : meters) m->costNanos = static_cast<std::int64_t>(perCall * 1e9);
        resetCounts();
    }
};

struct Figures {
    double wall = 0, inside = 0, rss5 = 0, rssEnd = 0;
    std::int64_t calls = 0;
};

// A streaming diariser as the bench drives it: audio of one minute at a time
// in one-second blocks, then the end of the stream.
struct Streaming {
    std::function<void(std::span<const float>)> add;
    std::function<void()> finish;
};

Figures runStreaming(MeteredModels& models, const std::function<Streaming()>& make, int sampleRate) {
    const auto minute = oneMinute(sampleRate);
    const std::size_t block = static_cast<std::size_t>(sampleRate);
    auto feed = [&](Streaming& s, int minutes, Figures* figures) {
        for (int m = 0; m < minutes; ++m) {
            testsupport::feedInBlocks(minute, std::span<const std::size_t>(&block, 1), s.add);
            if (figures && m + 1 == 5) figures->rss5 = residentMiB();
        }
        s.finish();
    };
    {
        auto calibration = make();
        models.resetCounts();
        feed(calibration, 1, nullptr);
        models.price(60.0);
    }
    Figures figures;
    auto stream = make();
    const auto start = Clock::now();
    feed(stream, streamMinutes, &figures);
    figures.wall = std::chrono::duration<double>(Clock::now() - start).count();
    figures.rssEnd = residentMiB();
    figures.inside = models.insideSeconds();
    figures.calls = models.calls();
    return figures;
}

Figures runWhole(MeteredModels& models, const std::function<void(std::span<const float>)>& process) {
    const auto minute = oneMinute(16000);
    {
        models.resetCounts();
        process(minute);
        models.price(60.0);
    }
    std::vector<float> recording;
    recording.reserve(minute.size() * streamMinutes);
    for (int m = 0; m < streamMinutes; ++m) recording.insert(recording.end(), minute.begin(), minute.end());
    Figures figures;
    figures.rss5 = residentMiB();
    const auto start = Clock::now();
    process(recording);
    figures.wall = std::chrono::duration<double>(Clock::now() - start).count();
    figures.rssEnd = residentMiB();
    figures.inside = models.insideSeconds();
    figures.calls = models.calls();
    return figures;
}

void report(const char* name, const Figures& f) {
    std::printf("%-22s %8.2f s %8.2f s %8lld %9.3f %% %10.1f %10.1f\n", name, f.wall, f.inside, static_cast<long long>(f.calls),
                100.0 * (f.wall - f.inside) / f.wall, f.rss5, f.rssEnd);
    std::fflush(stdout);
}

// The last minute of frames stays in the timeline.
DiarizerTimelineConfig trimmedTimeline(std::int64_t speakers, float frameSeconds) {
    auto config = DiarizerTimelineConfig::make(speakers, frameSeconds);
    config.maxStoredFrames = static_cast<std::int64_t>(60.0f / frameSeconds);
    return config;
}

void sortformer(const fs::path& dir) {
    MeteredModels models;
    const auto folder = testsupport::makeSortformerModel(dir, "Sortformer_v2.1.mlmodelc");
    models.add(folder);
    const auto loaded = SortformerModels::load(SortformerConfig::defaultConfig(), folder);
    std::shared_ptr<SortformerDiarizer> diarizer;
    report("Sortformer (stream)", runStreaming(models, [&] {
        diarizer = std::make_shared<SortformerDiarizer>(SortformerConfig::defaultConfig(), trimmedTimeline(4, 0.08f));
        diarizer->initialize(loaded);
        return Streaming{[d = diarizer](std::span<const float> b) { d->process(b, 16000.0); },
                         [d = diarizer] { d->finalizeSession(); }};
    }, 16000));
}

void lseend(const fs::path& dir) {
    MeteredModels models;
    const auto folder = testsupport::makeLSEENDModel(dir / "ls_eend_bench.mlmodelc");
    models.add(folder);
    auto model = std::make_shared<LSEENDModel>(folder, ml::MLComputeUnits::cpuOnly);
    const auto rate = static_cast<int>(model->metadata().sampleRate);
    std::shared_ptr<LSEENDDiarizer> diarizer;
    report("LS-EEND (stream)", runStreaming(models, [&] {
        diarizer = std::make_shared<LSEENDDiarizer>(model, trimmedTimeline(model->metadata().maxSpeakers, model->metadata().frameDurationSeconds));
        return Streaming{[d = diarizer, rate](std::span<const float> b) { d->process(b, static_cast<double>(rate)); },
                         [d = diarizer] { d->finalizeSession(); }};
    }, rate));
}

void nemotron3(const fs::path& dir) {
    MeteredModels models;
    const auto fast = testsupport::nemotron3Geometry(9, 0, 4, 40, 264);
    const auto folder = testsupport::makeNemotron3Fixture("monolithic", dir / "Nemotron3Diarizer_fast.mlmodelc", fast);
    testsupport::makeNemotron3Fixture("assets", dir);
    models.add(folder);
    const auto loaded = Nemotron3Models::load(Nemotron3Config::fast(), dir);
    std::shared_ptr<Nemotron3Diarizer> diarizer;
    // The caller keeps what it needs of each chunk's probabilities (here: the frame count).
    std::int64_t frames = 0;
    report("Nemotron 3 (stream)", runStreaming(models, [&] {
        diarizer = std::make_shared<Nemotron3Diarizer>(Nemotron3Config::fast(), loaded);
        return Streaming{[d = diarizer, &frames](std::span<const float> b) {
                             d->appendAudio(b);
                             for (const auto& r : d->processBufferedAudio()) frames += r.frameCount;
                         },
                         [d = diarizer, &frames] {
                             for (const auto& r : d->finishStream()) frames += r.frameCount;
                         }};
    }, 16000));
}

void chunked(const fs::path& dir) {
    MeteredModels models;
    const auto segmentation = testsupport::makeChunkedDiarizerModel(dir, "pyannote_segmentation.mlmodelc", "segmentation");
    const auto embedding = testsupport::makeChunkedDiarizerModel(dir, "wespeaker_v2.mlmodelc", "embedding");
    models.add(segmentation);
    models.add(embedding);
    const auto loaded = DiarizerModels::load(segmentation, embedding);
    report("Chunked (whole)", runWhole(models, [&](std::span<const float> recording) {
        DiarizerManager manager;
        manager.initialize(loaded);
        const auto result = manager.performCompleteDiarization(recording);
        if (result.segments.empty()) throw std::runtime_error("chunked diariser found nobody");
    }));
}

void offlineSortformer(const fs::path& dir) {
    MeteredModels models;
    const auto folder = dir / "SortformerOffline_v2.1.mlmodelc";
    orvanta::testing::runTool({"/usr/bin/python3", orvanta::testing::sourcePath("nimbrel/tests/support/offline_sortformer_fixtures.py").string(),
                               folder.string()});
    models.add(folder);
    report("Offline Sortformer", runWhole(models, [&](std::span<const float> recording) {
        OfflineSortformerDiarizer diarizer;
        diarizer.initialize(folder, ml::MLComputeUnits::cpuOnly);
        const auto timeline = diarizer.processComplete(recording);
        if (!timeline->hasSegments()) throw std::runtime_error("offline Sortformer found nobody");
    }));
}

double processCpuSeconds() {
    timespec spec{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spec);
    return static_cast<double>(spec.tv_sec) + 1e-9 * static_cast<double>(spec.tv_nsec);
}

// The offline pipeline runs segmentation and embedding extraction on two
// threads at once, so its share outside the models is taken in processor
// time: the process's, less the time spent inside model calls. The recording
// is the end-to-end test's: two espeak-ng voices taking turns, repeated.
void offlinePipeline(const fs::path& dir) {
    const auto script = orvanta::testing::sourcePath("nimbrel/tests/support/offline_voice_fixtures.py").string();
    orvanta::testing::runTool({"/usr/bin/python3", script, "recording", dir.string()});
    orvanta::testing::runTool({"/usr/bin/python3", script, "models", (dir / "models").string()});
    MeteredModels models;
    for (const char* bundle : {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"})
        models.add<orvanta::bench::ThreadCpuClock>(dir / "models" / bundle);
    const auto load = [&](const char* bundle) { return ml::MLModel::load(dir / "models" / bundle); };
    const OfflineDiarizerModels loaded{load("Segmentation.mlmodelc"), load("FBank.mlmodelc"), load("Embedding.mlmodelc"),
                                       load("PldaRho.mlmodelc"), OfflineDiarizerModels::loadPLDAPsi(dir / "models"), 0.0};
    const auto clip = AudioSourceFactory().makeDiskBackedSource(dir / "recording.wav", 16000);
    const auto clipSamples = clip.source.contiguousSamples();
    std::vector<float> voices(clipSamples.begin(), clipSamples.end());
    clip.source.cleanup();
    const auto recording = [&](double seconds) {
        std::vector<float> samples;
        samples.reserve(static_cast<std::size_t>(seconds * 16000));
        while (samples.size() < static_cast<std::size_t>(seconds * 16000))
            samples.insert(samples.end(), voices.begin(), voices.end());
        samples.resize(static_cast<std::size_t>(seconds * 16000));
        return samples;
    };
    OfflineDiarizerManager manager{OfflineDiarizerConfig{}};
    manager.initialize(loaded);
    {
        models.resetCounts();
        manager.process(recording(60.0));
        models.price(60.0);
    }
    const double seconds = 60.0 * streamMinutes;
    const auto samples = recording(seconds);
    const double cpuStart = processCpuSeconds();
    const auto start = Clock::now();
    const auto result = manager.process(samples);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = processCpuSeconds() - cpuStart;
    std::set<std::string> speakers;
    for (const auto& s : result.segments) speakers.insert(s.speakerId);
    std::printf("%-22s %8.2f s %8.2f s %8lld %9.3f %% %10s %10.1f\n", "Offline pipeline", wall, models.insideSeconds(),
                static_cast<long long>(models.calls()), 100.0 * (cpu - models.insideSeconds()) / cpu, "-", residentMiB());
    std::printf("  processor time %.2f s; %zu segments, %zu speakers; stages: segmentation %.2f s, embeddings %.2f s "
                "(concurrent), clustering %.3f s, post-processing %.3f s\n",
                cpu, result.segments.size(), speakers.size(), result.timings->segmentationSeconds,
                result.timings->embeddingExtractionSeconds, result.timings->speakerClusteringSeconds,
                result.timings->postProcessingSeconds);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // The model generators live in the source tree.
    ::setenv("ORVANTA_SOURCE_DIR", orvanta::bench::sourceDir().c_str(), 0);
    streamMinutes = orvanta::bench::takeFullFlag(argc, argv) ? 30 : 8;
    if (const char* minutes = std::getenv("DIARIZATION_BENCH_MINUTES")) streamMinutes = std::atoi(minutes);
    const std::string only = argc > 1 ? argv[1] : "";
    std::printf("%d minutes of two-speaker audio, models priced at %.0f ms per second of audio\n", streamMinutes,
                kModelSecondsPerAudioSecond * 1000);
    std::printf("%-22s %10s %10s %8s %11s %10s %10s\n", "diariser", "wall", "in models", "calls", "outside", "RSS 5 min",
                "RSS end");
    const std::vector<std::pair<std::string, void (*)(const fs::path&)>> runs{
        {"sortformer", sortformer}, {"lseend", lseend}, {"nemotron3", nemotron3}, {"chunked", chunked}, {"offline", offlineSortformer},
        {"offline-pipeline", offlinePipeline}};
    for (const auto& [name, run] : runs) {
        if (!only.empty() && only != name) continue;
        const orvanta::testing::TempDir dir;
        run(dir.path());
    }
    return 0;
}
