/*
 * Turns one speaker's audio into transcript segments. feed queues chunks, a single loop thread
 * cuts them into utterances, and a small pool decodes partials while speech goes on and a final at
 * its end. The loop and the tasks share one Utterance record, through which a final can take over
 * what a partial already heard. Text passes the glossary, then the hallucination and echo filters,
 * before emit. The two speakers' sides meet in the echo filter and the activity clock, which the
 * other side writes and the user's side reads.
 */
#include "app/Transcription/StreamTranscriber.hpp"

#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "app/Transcription/SpeechEngine.hpp"
#include "app/Transcription/SpeechGate.hpp"
#include "core/DebugLog.hpp"
#include "core/Dictation/Glossary.hpp"
#include "core/EchoFilter.hpp"
#include "core/HallucinationFilter.hpp"
#include "core/UtteranceSegmenter.hpp"
#include "platform/Concurrency/WorkerPool.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/Foundation/Utf8.hpp"

namespace orvanta {

bool PartialSchedule::wants(std::size_t samples, std::size_t speechEnd, double engineSeconds) const {
    // A pause is tested before the length, so even a very short utterance gets a partial once
    // enough silence follows its speech.
    if (samples >= speechEnd + pauseSamples_) return true;
    if (samples < kYoungUtteranceSamples) return false;
    // The audio that must arrive between two partials grows with the engine's last measured time.
    // At 0.5 s per inference and a share of 2, the cost is 0.5 * 2 * 16000 = 16000 samples, and
    // the next partial waits for that much new audio unless the minimum cadence is larger.
    const double cost = std::max(0.0, engineSeconds) * costShare_ * 16000.0;
    const auto cadence = std::max<double>(static_cast<double>(kMinCadenceSamples), cost);
    return static_cast<double>(samples) >= static_cast<double>(lastTaken_) + cadence;
}

// Written by the loop thread of the other speaker's side and read by a pool thread of the user's
// side, hence the lock.
void ActivityClock::noteOther(double uptime) {
    std::lock_guard lock(lock_);
    lastOther_ = uptime;
}

double ActivityClock::lastOther() const {
    std::lock_guard lock(lock_);
    return lastOther_;
}

// State of one utterance, kept alive by the loop and by each task posted for it. `lock` guards
// everything except `id`, which does not change once made. `finalized` only goes from false to
// true, and no partial may be shown after that.
struct StreamTranscriber::Utterance {
    Uuid id = Uuid::random();
    std::mutex lock;
    std::optional<std::string> lang;
    bool finalized = false;
    bool partialBusy = false;
    bool partialShown = false;
    // The partial in flight and the last one heard, with the audio each
    // covered from the utterance's start: a final whose speech they hold
    // all of takes their text instead of decoding the same words again.
    std::size_t partialSamples = 0;
    // Where the speech ends within the partial's audio; it becomes `heardSpeechEnd` when the
    // partial yields a result.
    std::size_t partialSpeechEnd = 0;
    // The engine's raw output, before glossary and filters, so whoever reuses it must apply them.
    std::optional<SpeechOutput> heard;
    std::size_t heardSamples = 0;
    std::size_t heardSpeechEnd = 0;
    std::condition_variable partialDone;

    void clearPartialBusy() {
        {
            std::lock_guard guard(lock);
            partialBusy = false;
        }
        // Notified after the lock is released, so the woken final can take it at once.
        partialDone.notify_all();
    }
};

namespace {

UtteranceSegmenter::Config transcriberSegmenterConfig(const SpeechEngine& engine) {
    const double ms = engine.maxUtteranceSeconds() * 1000.0;
    // isfinite comes first because NaN would slip through both comparisons. The upper bound keeps
    // the cast below in range; a limit of 14 s becomes 14000 ms.
    if (!std::isfinite(ms) || ms < 1 || ms > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        throw std::invalid_argument("StreamTranscriber: the engine's maximum utterance length is not usable");
    UtteranceSegmenter::Config config;
    config.maxUtteranceMs = static_cast<std::int64_t>(ms);
    return config;
}

}  // namespace

StreamTranscriber::StreamTranscriber(Speaker speaker, std::shared_ptr<SpeechEngine> engine, std::shared_ptr<SpeechGate> gate,
                                     SettingsProvider settings, std::shared_ptr<EchoFilter> echo,
                                     std::shared_ptr<ActivityClock> clock, LevelHandler onLevel, SegmentHandler onSegment,
                                     Environment environment)
    : speaker_(speaker),
      engine_(std::move(engine)),
      gate_(std::move(gate)),
      settings_(std::move(settings)),
      echo_(std::move(echo)),
      clock_(std::move(clock)),
      onLevel_(std::move(onLevel)),
      onSegment_(std::move(onSegment)),
      environment_(environment),
      uptimeClock_(environment.clock ? *environment.clock : platform::SystemClock::shared()),
      log_(environment.log ? *environment.log : DebugLog::shared()) {
    // The engine is dereferenced just below. The gate and the two handlers may be null and are
    // tested where they are used.
    if (!engine_ || !echo_ || !clock_ || !settings_)
        throw std::invalid_argument("StreamTranscriber: engine, settings, echo filter and clock are required");
    const auto config = transcriberSegmenterConfig(*engine_);
    segmenter_ = std::make_unique<UtteranceSegmenter>(config);
    // The pause is converted from milliseconds to samples, multiplying first so the integer
    // division loses little: 300 ms at 16000 Hz would be 4800 samples.
    schedule_ = std::make_unique<PartialSchedule>(static_cast<std::size_t>(config.sampleRate * config.pausePartialMs / 1000),
                                                  environment_.partialCostShare);
    tasks_ = std::make_unique<platform::WorkerPool>(3);
}

StreamTranscriber::~StreamTranscriber() {
    // The order matters: closing the input lets the loop end, the loop is joined because it still
    // posts tasks while flushing, and only then can the pool be shut down.
    finish();
    if (loop_.joinable()) loop_.join();
    tasks_->shutdown(true);
}

double StreamTranscriber::uptime() const { return uptimeClock_.uptimeSeconds(); }

void StreamTranscriber::start() {
    // The thread stays joinable even after consume has returned, so a second start does nothing,
    // also after finish.
    if (loop_.joinable()) return;
    loop_ = std::jthread([this] { consume(); });
}

void StreamTranscriber::feed(std::span<const float> chunk) {
    // Copied because the span belongs to the caller, while the loop reads the chunk later on its
    // own thread.
    input_.push(std::vector<float>(chunk.begin(), chunk.end()));
    if (!onLevel_ || chunk.empty()) return;
    const double now = uptime();
    // Levels are reported no more than about ten times a second; the audio itself has already been
    // queued.
    if (now - lastLevelAt_.load() <= 0.1) return;
    lastLevelAt_.store(now);
    float sum = 0;
    for (float s : chunk) sum += s * s;
    const float rms = std::sqrt(sum / static_cast<float>(chunk.size()));
    // The level is in decibels relative to full scale: an RMS of 0.1 gives -20. The floor of 1e-7
    // keeps log10 away from zero and makes pure silence -140.
    onLevel_(speaker_, 20.0f * std::log10(std::max(rms, 1e-7f)));
}

void StreamTranscriber::finish() { input_.close(); }

// Body of the loop thread, the only one to use the segmenter and the schedule, which therefore
// need no lock. `utterance` is replaced at each Started event, while tasks already posted keep the
// earlier record.
void StreamTranscriber::consume() {
    auto utterance = std::make_shared<Utterance>();
    while (auto chunk = input_.pop()) {
        for (auto& event : segmenter_->process(*chunk)) {
            if (std::holds_alternative<UtteranceSegmenter::Started>(event)) {
                utterance = std::make_shared<Utterance>();
                schedule_->newUtterance();
                if (speaker_ == Speaker::other) clock_->noteOther(uptime());
            } else if (auto* partial = std::get_if<UtteranceSegmenter::Partial>(&event)) {
                if (speaker_ == Speaker::other) clock_->noteOther(uptime());
                // Tested before the settings are fetched, as partial events that come too early
                // are simply passed over.
                if (!schedule_->wants(partial->samples.size(), partial->speechEnd, engineSeconds_.load())) continue;
                SettingsData snapshot = settings_();
                // Partials of the user's own speech serve no purpose with this setting off; the
                // finals are still made.
                if (speaker_ == Speaker::me && !snapshot.answerMyOwnQuestions) continue;
                {
                    std::lock_guard guard(utterance->lock);
                    // One partial at a time per utterance. Events that arrive meanwhile are
                    // skipped, not queued, since a later one carries more audio.
                    if (utterance->partialBusy || utterance->finalized) continue;
                    utterance->partialBusy = true;
                    utterance->partialSamples = partial->samples.size();
                    utterance->partialSpeechEnd = partial->speechEnd;
                }
                // Recorded only once the partial is really going to run, so a skipped one does not
                // delay the next.
                schedule_->taken(partial->samples.size());
                tasks_->post([this, samples = std::move(partial->samples), utterance, snapshot = std::move(snapshot)]() mutable {
                    runPartial(std::move(samples), std::move(utterance), std::move(snapshot));
                });
            } else if (auto* final = std::get_if<UtteranceSegmenter::Final>(&event)) {
                if (speaker_ == Speaker::other) clock_->noteOther(uptime());
                startFinal(utterance, std::move(final->samples), final->speechEnd);
            } else if (const auto* dropped = std::get_if<UtteranceSegmenter::Dropped>(&event)) {
                // No audio is passed on: only text that a partial has already heard can give this
                // utterance a final.
                startFinal(utterance, {}, dropped->speechEnd, true);
            }
        }
    }
    // The input has ended; whatever the segmenter still holds gets its final here, or the
    // utterance would stay open.
    for (auto& event : segmenter_->flush()) {
        if (auto* final = std::get_if<UtteranceSegmenter::Final>(&event)) {
            startFinal(utterance, std::move(final->samples), final->speechEnd);
        } else if (const auto* dropped = std::get_if<UtteranceSegmenter::Dropped>(&event)) {
            startFinal(utterance, {}, dropped->speechEnd, true);
        }
    }
}

void StreamTranscriber::startFinal(const std::shared_ptr<Utterance>& utterance, std::vector<float> samples,
                                   std::size_t speechSamples, bool dropped) {
    {
        std::lock_guard guard(utterance->lock);
        // Set before the task is posted: from here on a partial still decoding may store its
        // result but can no longer show it.
        utterance->finalized = true;
        // A dropped utterance nobody saw or heard needs nothing more.
        if (dropped && !utterance->partialBusy && !utterance->partialShown && !utterance->heard) return;
    }
    // Taken on the loop thread, so the latency logged by runFinal includes the time the task
    // spends waiting in the pool. The offset takes back the silence that passed before the end was
    // recognised.
    const double speechEnd = uptime() - kSpeechEndOffset;
    tasks_->post([this, samples = std::move(samples), speechSamples, dropped, utterance, snapshot = settings_(), speechEnd]() mutable {
        runFinal(std::move(samples), speechSamples, dropped, std::move(utterance), std::move(snapshot), speechEnd);
    });
}

// Returns the partial's result when it can stand for the final, after waiting for one in flight if
// that one would qualify.
std::optional<SpeechOutput> StreamTranscriber::heardByPartial(Utterance& utterance, std::size_t speechSamples) {
    std::unique_lock guard(utterance.lock);
    // A partial still in flight over all of the speech ends in about one
    // inference, which the final would wait for at the engine anyway. The
    // pool runs tasks in order, so it started before this final; the bound
    // only guards against a pool stopped without draining.
    // It must hold all of the final's speech and none past it: a final cut at
    // the engine's limit hands what follows to the next utterance.
    const auto holds = [&](std::size_t samples, std::size_t speechEnd) {
        // For 24000 samples of speech, a partial of 28000 samples whose speech ends at 24000
        // qualifies. One of 20000 samples misses the end, and one whose speech ends at 26000 holds
        // words of the next utterance.
        return speechSamples > 0 && samples >= speechSamples && speechEnd <= speechSamples;
    };
    utterance.partialDone.wait_for(guard, std::chrono::seconds(30), [&] {
        // A partial that could not qualify anyway is not waited for.
        return !utterance.partialBusy || !holds(utterance.partialSamples, utterance.partialSpeechEnd);
    });
    if (utterance.heard && holds(utterance.heardSamples, utterance.heardSpeechEnd)) return utterance.heard;
    return std::nullopt;
}

void StreamTranscriber::runPartial(std::vector<float> samples, std::shared_ptr<Utterance> utterance, SettingsData snapshot) {
    // Runs on every way out, early returns and exceptions included, so a final waiting in
    // heardByPartial is always woken. The lock guards below are declared later and so released
    // first; the destructor needs the same mutex.
    struct ClearBusy {
        Utterance& u;
        ~ClearBusy() { u.clearPartialBusy(); }
    } clearBusy{*utterance};
    if (gate_ && snapshot.useSileroGate && !gate_->containsSpeech(samples)) return;
    std::optional<std::string> locked;
    {
        std::lock_guard guard(utterance->lock);
        locked = utterance->lang;
    }
    // Does not wait for a busy engine: a partial is optional, and newer audio will bring another.
    auto output = engine_->transcribe(samples, snapshot.languages, locked, false);
    if (!output) return;
    // Feeds the schedule, which spaces the next partials by this cost.
    engineSeconds_.store(output->seconds);
    {
        std::lock_guard guard(utterance->lock);
        // Only a long enough stretch is trusted to settle the language; later decodes of this
        // utterance are then held to it.
        if (samples.size() >= kLanguageLockSamples) utterance->lang = output->language;
        // Stored before the `finalized` check, so a final that arrived during the decoding can
        // still use the result.
        utterance->heard = output;
        utterance->heardSamples = samples.size();
        utterance->heardSpeechEnd = utterance->partialSpeechEnd;
    }
    if (output->untranscribed) {
        std::lock_guard guard(utterance->lock);
        if (utterance->finalized) return;
        utterance->partialBusy = false;
        utterance->partialShown = true;
        utterance->partialDone.notify_all();
        emit(utterance, std::string(kUntranscribedNotice), std::nullopt, false, std::nullopt, true);
        return;
    }
    std::string text = Glossary::apply(output->text, Glossary::merged(snapshot.dictationGlossary));
    // The utterance stays locked up to the emission: the final is only posted
    // once `finalized` is set under this lock, so a partial that got past the
    // check is out before the final, never after it. The next partial may start
    // as soon as this one is out.
    std::lock_guard guard(utterance->lock);
    if (utterance->finalized) return;
    if (HallucinationFilter::isHallucination(text)) return;
    const auto now = uptimeClock_.now();
    // The other side's text is handed to the echo filter even as a partial, so that the user's
    // side can recognise it early when the microphone picks it up.
    if (speaker_ == Speaker::other) {
        echo_->noteOther(text, now);
    } else if (echo_->isEcho(text, now)) {
        return;
    }
    utterance->partialBusy = false;
    utterance->partialShown = true;
    utterance->partialDone.notify_all();
    emit(utterance, std::move(text), output->language, false, std::nullopt);
}

// Ends the utterance with one segment, with text or empty; the exception is a dropped utterance
// that never showed a partial, which ends silently.
void StreamTranscriber::runFinal(std::vector<float> samples, std::size_t speechSamples, bool dropped,
                                 std::shared_ptr<Utterance> utterance, SettingsData snapshot, double speechEnd) {
    // The utterance may have ended in the silence after a partial: then that
    // partial heard all there is to hear, and the gate passed it already.
    auto output = heardByPartial(*utterance, speechSamples);
    const bool reused = output.has_value();
    if (dropped) {
        // Too short to be sent on its own: only what a partial heard of it
        // whole (the gate let it through and the engine found words) makes
        // its final, so a short "yes" is kept. Otherwise the partial shown
        // is taken back.
        if (!output || (output->text.empty() && !output->untranscribed)) {
            bool shown = false;
            {
                std::lock_guard guard(utterance->lock);
                shown = utterance->partialShown;
            }
            if (shown) emitEmptyFinal(utterance);
            return;
        }
    } else if (!output) {
        // An utterance without speech still gets an empty final, which closes any partial on show.
        if (gate_ && snapshot.useSileroGate && !gate_->containsSpeech(samples)) {
            log_.log("silero", "énoncé écarté (pas de parole : bruit/musique)");
            emitEmptyFinal(utterance);
            return;
        }
        std::optional<std::string> locked;
        {
            std::lock_guard guard(utterance->lock);
            locked = utterance->lang;
        }
        // Waits its turn at the engine, unlike a partial, because nothing comes later to make up
        // for a lost final.
        output = engine_->transcribe(samples, snapshot.languages, locked, true);
        // Stored only for a fresh decode; the time of a reused result was stored by its partial.
        if (output) engineSeconds_.store(output->seconds);
    }
    if (!output) {
        emitEmptyFinal(utterance);
        return;
    }
    std::string text = output->untranscribed ? std::string(kUntranscribedNotice)
                                             : Glossary::apply(output->text, Glossary::merged(snapshot.dictationGlossary));

    const double now = uptime();
    char detail[160];
    std::snprintf(detail, sizeof detail, "[moteur %.2fs%s, audio %.1fs, ", output->seconds, reused ? " (partiel repris)" : "",
                  samples.size() / 16000.0);
    // Continued in a string because the language and the text have no fixed length, unlike the
    // numbers in the buffer.
    std::string fullDetail = detail + output->language + "]";
    // The words themselves are logged only when the setting allows it, and then shortened.
    if (snapshot.debugLogIncludesText) fullDetail += " « " + std::string(platform::utf8Prefix(text, 70)) + " »";
    // If speech ended at 100.0 s and it is now 101.2 s, the latency logged is 1200 ms.
    log_.latency("audio→texte (" + std::string(toRaw(speaker_)) + ")", (now - speechEnd) * 1000.0, fullDetail);

    if (output->untranscribed) {
        // Nothing for the filters to judge: no words were taken down.
        log_.log("whisper", "passage non transcrit (langue non prise en charge)");
        emit(utterance, std::move(text), std::nullopt, true, speechEnd, true);
        return;
    }

    if (HallucinationFilter::isHallucination(text)) {
        emitEmptyFinal(utterance);
        return;
    }
    if (speaker_ == Speaker::other) {
        // Noted before the segment goes out, so a final of the user's side that is pausing below
        // can already match it.
        echo_->noteOther(text, uptimeClock_.now());
        emit(utterance, std::move(text), output->language, true, speechEnd);
        return;
    }
    // The pause costs a pool thread its time, so it is taken only when the other side was active
    // recently.
    if (uptime() - clock_->lastOther() < kEchoRecentSeconds) {
        // Give the other side's text of the same moment time to reach the filter.
        std::this_thread::sleep_for(std::chrono::duration<double>(environment_.echoPauseSeconds));
    }
    // The time is read again after the pause, so the filter judges by the present moment.
    if (echo_->isEcho(text, uptimeClock_.now())) {
        log_.log("echo", "écho micro ignoré");
        emitEmptyFinal(utterance);
        return;
    }
    emit(utterance, std::move(text), output->language, true, speechEnd);
}

// Partials and the final of an utterance carry the same id, which ties them together for the
// receiver. runPartial calls this with the utterance locked, so the lock must not be taken here.
// The handler runs on a pool thread.
void StreamTranscriber::emit(const std::shared_ptr<Utterance>& utterance, std::string text, std::optional<std::string> language,
                             bool isFinal, std::optional<double> speechEnd, bool untranscribed) {
    TranscriptSegment segment;
    segment.id = utterance->id;
    segment.speaker = speaker_;
    segment.text = std::move(text);
    segment.language = std::move(language);
    segment.date = uptimeClock_.now();
    segment.isFinal = isFinal;
    segment.speechEndUptime = speechEnd;
    segment.untranscribed = untranscribed;
    if (onSegment_) onSegment_(segment);
}

void StreamTranscriber::emitEmptyFinal(const std::shared_ptr<Utterance>& utterance) {
    emit(utterance, "", std::nullopt, true, std::nullopt);
}

}  // namespace orvanta
