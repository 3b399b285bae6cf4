/*
 * Runs one listening session at a time: sound from the system and the microphone goes into two
 * transcribers, whose segments reach the caller, the suggestions and a transcript file. Starting,
 * stopping and replacing a lost capture are jobs of a single worker thread, so they do not
 * overlap; a second thread hands segments to the suggestions in order. mutex_ guards the current
 * Run and the transcript path, and is released before captures are stopped because callbacks take
 * it too. A generation number, raised by each accepted start and stop, lets late callbacks and
 * timers see that their run is over.
 */
#include "app/Controller/ListeningSession.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <thread>
#include <vector>

#include "app/Audio/MicCapture.hpp"
#include "app/Audio/SystemAudioCapture.hpp"
#include "app/Controller/VoiceGate.hpp"
#include "app/Transcription/SpeechEngine.hpp"
#include "app/Transcription/StreamTranscriber.hpp"
#include "core/ContextIndex.hpp"
#include "core/DebugLog.hpp"
#include "core/EchoFilter.hpp"
#include "core/PlatformWords.hpp"
#include "core/SecurityKit/SecureFS.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "platform/Concurrency/WorkerPool.hpp"
#include "platform/Paths/StandardPaths.hpp"

namespace orvanta {

namespace {

std::string localTime(std::chrono::system_clock::time_point at, const char* format) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[64];
    const auto n = std::strftime(buffer, sizeof buffer, format, &tm);
    return std::string(buffer, n);
}

}  // namespace

// Everything one start made; a stop or a newer start retires it.
struct ListeningSession::Run {
    std::uint64_t generation = 0;
    std::shared_ptr<EchoFilter> echo;
    std::shared_ptr<ActivityClock> clock;
    // The captures feed the transcribers through raw pointers, so the transcribers are declared
    // first: members are destroyed in reverse order and the captures go before them.
    std::unique_ptr<StreamTranscriber> sysT;
    std::unique_ptr<StreamTranscriber> micT;
    std::unique_ptr<SystemAudioCapture> system;
    std::unique_ptr<MicCapture> mic;
    // Counts attempts over the whole run; a restart that succeeds does not reset it.
    int restartCount = 0;
    std::vector<std::jthread> restarts;  // sleeping restart timers, stopped with the run
};

// A missing level handler is replaced by an empty one so it can be called without a check;
// onSegment and onIssue get no such replacement and must be set. Each pool has one thread, which
// is what keeps starts, stops and segments in order.
ListeningSession::ListeningSession(SpeechSource speech, std::shared_ptr<VoiceGate> gate, SessionSuggestions engine,
                                   SettingsStore& store, std::function<void(const TranscriptSegment&)> onSegment,
                                   std::function<void(const std::string&)> onIssue,
                                   std::function<void(Speaker, float)> onLevel, Environment environment)
    : speech_(std::move(speech)),
      gate_(std::move(gate)),
      engine_(std::move(engine)),
      store_(store),
      onSegment_(std::move(onSegment)),
      onIssue_(std::move(onIssue)),
      onLevel_(onLevel ? std::move(onLevel) : [](Speaker, float) {}),
      environment_(std::move(environment)),
      log_(environment_.log ? *environment_.log : DebugLog::shared()),
      worker_(std::make_unique<platform::WorkerPool>(1)) {
    if (environment_.transcriptsFolder.empty())
        environment_.transcriptsFolder = platform::StandardPaths::documents() / "Orvanta" / "Transcripts";
    ingest_ = std::make_unique<platform::WorkerPool>(1);
}

// The worker is shut down before ingest_ because stopNow() still hands a job to ingest_ and waits
// for it.
ListeningSession::~ListeningSession() {
    if (running_.exchange(false)) worker_->post([this] { stopNow(); });
    worker_->shutdown(true);
    ingest_->shutdown(true);
    std::lock_guard lock(mutex_);
    run_.reset();
}

// A start while already running returns without calling done. The generation is taken on the
// caller's thread, so a stop that arrives before the worker gets going already leaves this run
// outdated. done runs on the worker thread.
void ListeningSession::start(bool enableMic, std::function<void()> done) {
    if (running_.exchange(true)) return;
    const std::uint64_t generation = ++generation_;
    worker_->post([this, enableMic, generation, done = std::move(done)] {
        startNow(enableMic, generation);
        if (done) done();
    });
}

void ListeningSession::stop(std::function<void()> done) {
    if (!running_.exchange(false)) return;
    ++generation_;  // a restart still sleeping belongs to the run that ends here
    worker_->post([this, done = std::move(done)] {
        stopNow();
        if (done) done();
    });
}

// Each pool has a single thread, so an empty job finishes only after the jobs queued before it.
// The worker comes first because its jobs can add to ingest_. Calling this from a done callback
// would block forever, as that callback occupies the worker.
void ListeningSession::waitUntilIdle() {
    worker_->submit([] {}).wait();
    ingest_->submit([] {}).wait();
}

int ListeningSession::restartCount() const {
    std::lock_guard lock(mutex_);
    return run_ ? run_->restartCount : 0;
}

bool ListeningSession::systemRunning() const {
    std::lock_guard lock(mutex_);
    return run_ && run_->system != nullptr;
}

bool ListeningSession::microphoneRunning() const {
    std::lock_guard lock(mutex_);
    return run_ && run_->mic && run_->mic->running();
}

std::optional<std::filesystem::path> ListeningSession::transcriptURL() const {
    std::lock_guard lock(mutex_);
    return transcriptURL_;
}

void ListeningSession::startNow(bool enableMic, std::uint64_t generation) {
    const SettingsData settings = store_.snapshot();

    ContextIndex context = ContextIndex::load(settings.contextFolder);
    if (!settings.contextFolder.empty() && context.isEmpty()) onIssue_("Dossier de contexte vide ou illisible");
    if (engine_.startSession) engine_.startSession(std::move(context));

    if (settings.useSileroGate && gate_) {
        auto gate = gate_;
        platform::WorkerPool::shared().post([gate] { gate->prepare(); });
    }

    // Stays empty when saving is off or the file cannot be made; appendToTranscript() then writes
    // nothing.
    std::optional<std::filesystem::path> transcript;
    if (settings.saveTranscripts)
        transcript = createTranscriptFile(environment_.transcriptsFolder, std::chrono::system_clock::now());

    auto run = std::make_shared<Run>();
    run->generation = generation;
    run->echo = std::make_shared<EchoFilter>(8, 0.6);
    run->clock = std::make_shared<ActivityClock>();
    {
        // The run is installed before either capture starts, because systemStopped() looks it up
        // in run_ and ignores a callback that finds no matching run.
        std::lock_guard lock(mutex_);
        transcriptURL_ = transcript;
        run_ = run;
    }

    startSystemCapture(run);
    if (enableMic) startMicrophone(run);

    bool systemOn = false;
    bool micOn = false;
    {
        std::lock_guard lock(mutex_);
        systemOn = run->system != nullptr;
        micOn = run->mic && run->mic->running();
    }
    log_.log("session", std::string("écoute démarrée (système: ") + (systemOn ? "true" : "false") +
                            ", micro: " + (micOn ? "true" : "false") + ")");
}

void ListeningSession::startSystemCapture(const std::shared_ptr<Run>& run) {
    std::weak_ptr<int> alive = alive_;
    auto transcriber = std::make_unique<StreamTranscriber>(
        Speaker::other, speech_(), gate_, [this] { return store_.snapshot(); }, run->echo, run->clock, onLevel_,
        [this, alive](const TranscriptSegment& segment) {
            if (alive.lock()) handleSegment(segment);
        });
    transcriber->start();
    StreamTranscriber* feed = transcriber.get();
    {
        std::lock_guard lock(mutex_);
        run->sysT = std::move(transcriber);
    }

    auto capture = std::make_unique<SystemAudioCapture>(environment_.system, &log_);
    capture->onSamples = [feed](std::span<const float> samples) { feed->feed(samples); };
    const std::uint64_t generation = run->generation;
    capture->onStop = [this, alive, generation](const std::optional<std::string>&) {
        if (alive.lock()) systemStopped(generation);
    };
    try {
        // The capture is stored only once it has started. If start() throws, it is destroyed here,
        // the transcriber stays in place without input, and the session goes on.
        capture->start();
        std::lock_guard lock(mutex_);
        run->system = std::move(capture);
    } catch (const std::exception& error) {
        log_.log("audio", std::string("audio système indisponible : ") + error.what());
        onIssue_("Audio système indisponible — le serveur de son ne laisse pas écouter la sortie de " +
                 std::string(PlatformWords::theComputer) + " (PulseAudio ou PipeWire)");
    }
}

void ListeningSession::startMicrophone(const std::shared_ptr<Run>& run) {
    // Linux has no microphone permission of its own: a source the sound
    // server refuses shows up as a capture that cannot start.
    std::weak_ptr<int> alive = alive_;
    auto transcriber = std::make_unique<StreamTranscriber>(
        Speaker::me, speech_(), gate_, [this] { return store_.snapshot(); }, run->echo, run->clock, onLevel_,
        [this, alive](const TranscriptSegment& segment) {
            if (alive.lock()) handleSegment(segment);
        });
    transcriber->start();
    StreamTranscriber* feed = transcriber.get();
    {
        std::lock_guard lock(mutex_);
        run->micT = std::move(transcriber);
    }

    auto capture = std::make_unique<MicCapture>(environment_.microphone, &log_);
    capture->echoCancellation = store_.snapshot().hardwareEchoCancellation;
    capture->onSamples = [feed](std::span<const float> samples) { feed->feed(samples); };
    capture->onRestartFailed = [this, alive](const std::string& text) {
        if (alive.lock()) onIssue_(text);
    };
    try {
        capture->start();
        std::lock_guard lock(mutex_);
        run->mic = std::move(capture);
    } catch (const std::exception& error) {
        log_.log("audio", std::string("micro indisponible : ") + error.what());
        onIssue_(std::string("Micro indisponible : ") + error.what());
    }
}

// Ignores captures whose run has ended or been replaced: start, stop and start again give
// generations 1, 2 and 3, so a callback carrying 1 no longer matches.
void ListeningSession::systemStopped(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (!running_.load() || !run_ || run_->generation != generation || generation != generation_.load()) return;
    if (run_->restartCount >= maxRestarts || !run_->sysT) return;
    // Counted before the timer sleeps, so an attempt that fails later still uses up one of
    // maxRestarts.
    ++run_->restartCount;
    std::weak_ptr<int> alive = alive_;
    const auto delay = std::chrono::duration<double>(environment_.restartDelaySeconds);
    run_->restarts.emplace_back([this, alive, generation, delay](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock sleeper(m);
        // The predicate is constantly false, so wait_for returns false after the full delay as
        // well as on a stop request; stop_requested() tells the two apart. A request wakes the
        // sleeper at once, so stopNow() need not wait out the delay.
        if (cv.wait_for(sleeper, stop, delay, [] { return false; }) || stop.stop_requested()) return;
        if (!alive.lock()) return;
        // The worker does the restart so that it cannot overlap startNow() or stopNow(), and the
        // sysT pointer taken below stays valid. The timer must not wait for this job: stopNow()
        // joins the timer from the worker, and each would wait for the other.
        worker_->post([this, generation] {
            std::shared_ptr<Run> run;
            {
                std::lock_guard guard(mutex_);
                // A stale timer (the session stopped, or stopped and started
                // again) installs nothing.
                if (!running_.load() || !run_ || run_->generation != generation || generation != generation_.load())
                    return;
                run = run_;
            }
            auto capture = std::make_unique<SystemAudioCapture>(environment_.system, &log_);
            StreamTranscriber* feed = run->sysT.get();
            capture->onSamples = [feed](std::span<const float> samples) { feed->feed(samples); };
            std::weak_ptr<int> living = alive_;
            capture->onStop = [this, living, generation](const std::optional<std::string>&) {
                if (living.lock()) systemStopped(generation);
            };
            try {
                capture->start();
                // The old capture is swapped out under the lock but destroyed after its release,
                // as the teardown may have to wait for a callback that wants mutex_. If start()
                // throws, the old one stays installed.
                std::unique_ptr<SystemAudioCapture> old;
                {
                    std::lock_guard guard(mutex_);
                    old = std::exchange(run->system, std::move(capture));
                }
                log_.log("audio", "capture système relancée");
            } catch (const std::exception& error) {
                log_.log("audio", std::string("relance impossible : ") + error.what());
            }
        });
    });
}

void ListeningSession::stopNow() {
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(mutex_);
        run = run_;
    }
    if (run) {
        std::vector<std::jthread> restarts;
        std::unique_ptr<MicCapture> mic;
        std::unique_ptr<SystemAudioCapture> system;
        {
            std::lock_guard lock(mutex_);
            restarts = std::move(run->restarts);
            mic = std::move(run->mic);
            system = std::move(run->system);
        }
        // A timer past its sleep may already have queued a restart; that job runs after this one
        // and finds its run ended.
        restarts.clear();  // stops and joins the sleeping timers
        // Captures stop before the transcribers finish, because they write into them through raw
        // pointers and would otherwise feed objects already destroyed.
        if (mic) mic->stop();
        mic.reset();
        if (system) system->stop();
        system.reset();
        // The transcribers drain what is queued; their last segments still
        // reach the handler, which takes the lock itself.
        std::unique_ptr<StreamTranscriber> micT;
        std::unique_ptr<StreamTranscriber> sysT;
        {
            std::lock_guard lock(mutex_);
            micT = std::move(run->micT);
            sysT = std::move(run->sysT);
        }
        if (micT) micT->finish();
        if (sysT) sysT->finish();
        micT.reset();
        sysT.reset();
    }
    // The empty job waits until the segments queued so far have reached the suggestions; only then
    // is their session stopped.
    ingest_->submit([] {}).wait();
    if (engine_.stopSession) engine_.stopSession();
    log_.log("session", "écoute arrêtée");
}

// An empty text still goes to onSegment_, where it can remove an utterance, but no further.
// Interim segments reach the suggestions too; the file takes only final ones, so an utterance is
// not written again for each revision.
void ListeningSession::handleSegment(const TranscriptSegment& segment) {
    onSegment_(segment);
    if (segment.text.empty()) return;
    // The notice of speech not transcribed goes in the transcript, never to
    // the suggestions as if it had been said.
    if (engine_.ingest && !segment.untranscribed) {
        auto ingest = engine_.ingest;
        ingest_->post([ingest, segment] { ingest(segment); });
    }
    if (segment.isFinal) appendToTranscript(segment);
}

std::string ListeningSession::transcriptLine(const TranscriptSegment& segment) {
    return "[" + localTime(segment.date, "%H:%M:%S") + "] " + std::string(toRaw(segment.speaker)) + ": " +
           segment.text + "\n";
}

void ListeningSession::appendToTranscript(const TranscriptSegment& segment) {
    std::lock_guard lock(mutex_);
    if (!transcriptURL_) return;
    // Without O_CREAT a transcript deleted during the call is not made again, and O_NOFOLLOW
    // refuses a symbolic link put in its place. Either way the line is dropped.
    const int fd = ::open(transcriptURL_->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    const std::string line = transcriptLine(segment);
    std::size_t done = 0;
    while (done < line.size()) {
        const auto n = ::write(fd, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::optional<std::filesystem::path> ListeningSession::createTranscriptFile(const std::filesystem::path& folder,
                                                                           std::chrono::system_clock::time_point now) {
    if (!SecureFS::ensurePrivateDirectory(folder)) return std::nullopt;
    // Names go by the minute, so a second session in the same minute gets the suffix -2, a third
    // -3, up to -999.
    const std::string stem = "appel_" + localTime(now, "%Y-%m-%d_%H-%M");
    for (int n = 1; n < 1000; ++n) {
        const auto path = folder / (n == 1 ? stem + ".txt" : stem + "-" + std::to_string(n) + ".txt");
        // O_EXCL makes the call fail if the name exists, so an earlier transcript is not reused.
        // The umask can take bits away from the mode given here; fchmod then sets exactly 0600.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace orvanta
