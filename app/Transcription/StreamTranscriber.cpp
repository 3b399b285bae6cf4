#include "app/Transcription/StreamTranscriber.hpp"

#include <chrono>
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

void ActivityClock::noteOther(double uptime) {
    std::lock_guard lock(lock_);
    lastOther_ = uptime;
}

double ActivityClock::lastOther() const {
    std::lock_guard lock(lock_);
    return lastOther_;
}

struct StreamTranscriber::Utterance {
    Uuid id = Uuid::random();
    std::mutex lock;
    std::optional<std::string> lang;
    bool finalized = false;
    bool partialBusy = false;

    void clearPartialBusy() {
        std::lock_guard guard(lock);
        partialBusy = false;
    }
};

namespace {

UtteranceSegmenter::Config transcriberSegmenterConfig(const SpeechEngine& engine) {
    const double ms = engine.maxUtteranceSeconds() * 1000.0;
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
    if (!engine_ || !echo_ || !clock_ || !settings_)
        throw std::invalid_argument("StreamTranscriber: engine, settings, echo filter and clock are required");
    segmenter_ = std::make_unique<UtteranceSegmenter>(transcriberSegmenterConfig(*engine_));
    tasks_ = std::make_unique<platform::WorkerPool>(3);
}

StreamTranscriber::~StreamTranscriber() {
    finish();
    if (loop_.joinable()) loop_.join();
    tasks_->shutdown(true);
}

double StreamTranscriber::uptime() const { return uptimeClock_.uptimeSeconds(); }

void StreamTranscriber::start() {
    if (loop_.joinable()) return;
    loop_ = std::jthread([this] { consume(); });
}

void StreamTranscriber::feed(std::span<const float> chunk) {
    input_.push(std::vector<float>(chunk.begin(), chunk.end()));
    if (!onLevel_ || chunk.empty()) return;
    const double now = uptime();
    if (now - lastLevelAt_.load() <= 0.1) return;
    lastLevelAt_.store(now);
    float sum = 0;
    for (float s : chunk) sum += s * s;
    const float rms = std::sqrt(sum / static_cast<float>(chunk.size()));
    onLevel_(speaker_, 20.0f * std::log10(std::max(rms, 1e-7f)));
}

void StreamTranscriber::finish() { input_.close(); }

void StreamTranscriber::consume() {
    auto utterance = std::make_shared<Utterance>();
    while (auto chunk = input_.pop()) {
        for (auto& event : segmenter_->process(*chunk)) {
            if (std::holds_alternative<UtteranceSegmenter::Started>(event)) {
                utterance = std::make_shared<Utterance>();
                if (speaker_ == Speaker::other) clock_->noteOther(uptime());
            } else if (auto* partial = std::get_if<UtteranceSegmenter::Partial>(&event)) {
                if (speaker_ == Speaker::other) clock_->noteOther(uptime());
                if (partial->samples.size() < kMinPartialSamples) continue;
                SettingsData snapshot = settings_();
                if (speaker_ == Speaker::me && !snapshot.answerMyOwnQuestions) continue;
                {
                    std::lock_guard guard(utterance->lock);
                    if (utterance->partialBusy || utterance->finalized) continue;
                    utterance->partialBusy = true;
                }
                tasks_->post([this, samples = std::move(partial->samples), utterance, snapshot = std::move(snapshot)]() mutable {
                    runPartial(std::move(samples), std::move(utterance), std::move(snapshot));
                });
            } else if (auto* final = std::get_if<UtteranceSegmenter::Final>(&event)) {
                if (speaker_ == Speaker::other) clock_->noteOther(uptime());
                startFinal(utterance, std::move(final->samples));
            }
        }
    }
    for (auto& event : segmenter_->flush())
        if (auto* final = std::get_if<UtteranceSegmenter::Final>(&event)) startFinal(utterance, std::move(final->samples));
}

void StreamTranscriber::startFinal(const std::shared_ptr<Utterance>& utterance, std::vector<float> samples) {
    {
        std::lock_guard guard(utterance->lock);
        utterance->finalized = true;
    }
    const double speechEnd = uptime() - kSpeechEndOffset;
    tasks_->post([this, samples = std::move(samples), utterance, snapshot = settings_(), speechEnd]() mutable {
        runFinal(std::move(samples), std::move(utterance), std::move(snapshot), speechEnd);
    });
}

void StreamTranscriber::runPartial(std::vector<float> samples, std::shared_ptr<Utterance> utterance, SettingsData snapshot) {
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
    auto output = engine_->transcribe(samples, snapshot.languages, locked, false);
    if (!output) return;
    if (samples.size() >= kLanguageLockSamples) {
        std::lock_guard guard(utterance->lock);
        utterance->lang = output->language;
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
    if (speaker_ == Speaker::other) {
        echo_->noteOther(text, now);
    } else if (echo_->isEcho(text, now)) {
        return;
    }
    utterance->partialBusy = false;
    emit(utterance, std::move(text), output->language, false, std::nullopt);
}

void StreamTranscriber::runFinal(std::vector<float> samples, std::shared_ptr<Utterance> utterance, SettingsData snapshot,
                                 double speechEnd) {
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
    auto output = engine_->transcribe(samples, snapshot.languages, locked, true);
    if (!output) {
        emitEmptyFinal(utterance);
        return;
    }
    std::string text = Glossary::apply(output->text, Glossary::merged(snapshot.dictationGlossary));

    const double now = uptime();
    char detail[160];
    std::snprintf(detail, sizeof detail, "[moteur %.2fs, audio %.1fs, ", output->seconds, samples.size() / 16000.0);
    std::string fullDetail = detail + output->language + "]";
    if (snapshot.debugLogIncludesText) fullDetail += " « " + std::string(platform::utf8Prefix(text, 70)) + " »";
    log_.latency("audio→texte (" + std::string(toRaw(speaker_)) + ")", (now - speechEnd) * 1000.0, fullDetail);

    if (HallucinationFilter::isHallucination(text)) {
        emitEmptyFinal(utterance);
        return;
    }
    if (speaker_ == Speaker::other) {
        echo_->noteOther(text, uptimeClock_.now());
        emit(utterance, std::move(text), output->language, true, speechEnd);
        return;
    }
    if (uptime() - clock_->lastOther() < kEchoRecentSeconds) {
        // Give the other side's text of the same moment time to reach the filter.
        std::this_thread::sleep_for(std::chrono::duration<double>(environment_.echoPauseSeconds));
    }
    if (echo_->isEcho(text, uptimeClock_.now())) {
        log_.log("echo", "écho micro ignoré");
        emitEmptyFinal(utterance);
        return;
    }
    emit(utterance, std::move(text), output->language, true, speechEnd);
}

void StreamTranscriber::emit(const std::shared_ptr<Utterance>& utterance, std::string text, std::optional<std::string> language,
                             bool isFinal, std::optional<double> speechEnd) {
    TranscriptSegment segment;
    segment.id = utterance->id;
    segment.speaker = speaker_;
    segment.text = std::move(text);
    segment.language = std::move(language);
    segment.date = uptimeClock_.now();
    segment.isFinal = isFinal;
    segment.speechEndUptime = speechEnd;
    if (onSegment_) onSegment_(segment);
}

void StreamTranscriber::emitEmptyFinal(const std::shared_ptr<Utterance>& utterance) {
    emit(utterance, "", std::nullopt, true, std::nullopt);
}

}  // namespace orvanta
