#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/Transcription/SpeechEngine.hpp"
#include "core/Models.hpp"
#include "core/Settings/SettingsData.hpp"
#include "platform/Concurrency/Channel.hpp"

namespace orvanta {

class DebugLog;
class EchoFilter;
class SpeechGate;
class UtteranceSegmenter;

namespace platform {
class Clock;
class WorkerPool;
}  // namespace platform

// Which of the segmenter's partials an utterance transcribes. Every
// transcription of a window model costs a whole window whatever the audio's
// length, so partials are taken where they pay: in a pause, whatever the
// length (its text is the final's if the speech ends there, so a short
// utterance is decoded once, and a word too short for a final of its own is
// kept); mid-speech only once the utterance is 3 s old, and then no more
// often than keeps partials under an eighth of the audio's time.
class PartialSchedule {
public:
    static constexpr std::size_t kYoungUtteranceSamples = 48'000;  // 3.0 s
    static constexpr std::size_t kMinCadenceSamples = 12'800;      // 0.8 s
    static constexpr double kCostShare = 8.0;                      // audio per engine second
    // `pauseSamples`: the silence after speech at which the segmenter hands
    // out a pause partial; `costShare`: seconds of audio between two
    // mid-speech partials per second the engine takes (0: the cadence alone).
    explicit PartialSchedule(std::size_t pauseSamples, double costShare = kCostShare)
        : pauseSamples_(pauseSamples), costShare_(costShare) {}
    void newUtterance() { lastTaken_ = 0; }
    // Whether to transcribe a partial of `samples` whose speech ends at
    // `speechEnd`, the engine's last transcription having taken `engineSeconds`.
    bool wants(std::size_t samples, std::size_t speechEnd, double engineSeconds) const;
    // The partial is on its way (no other of its utterance was in flight).
    void taken(std::size_t samples) { lastTaken_ = samples; }

private:
    std::size_t pauseSamples_;
    double costShare_;
    std::size_t lastTaken_ = 0;
};

// When the other side was last heard; shared by both transcribers of a session.
class ActivityClock {
public:
    void noteOther(double uptime);
    double lastOther() const;

private:
    mutable std::mutex lock_;
    double lastOther_ = 0;
};

// What a transcriber needs besides its side and engine; tests replace the
// clock, the log and the echo pause.
struct StreamTranscriberEnvironment {
    const platform::Clock* clock = nullptr;  // the system clock when null
    DebugLog* log = nullptr;                 // the shared debug log when null
    double echoPauseSeconds = 1.2;           // hold of a microphone final after the other side spoke
    double partialCostShare = PartialSchedule::kCostShare;  // 0: partials on the segmenter's cadence alone
};

// Turns the live audio of one side of a call into transcript segments:
// utterance cutting, the speech gate, the engine, the glossary, then the
// hallucination and echo filters. Partials while an utterance is spoken (one
// in flight at a time), one final when it ends (an empty one when nothing
// usable came out).
class StreamTranscriber {
public:
    using SettingsProvider = std::function<SettingsData()>;
    using SegmentHandler = std::function<void(const TranscriptSegment&)>;
    using LevelHandler = std::function<void(Speaker, float)>;

    using Environment = StreamTranscriberEnvironment;

    // Throws std::invalid_argument when the engine's maxUtteranceSeconds is
    // not finite or gives no valid millisecond count.
    StreamTranscriber(Speaker speaker, std::shared_ptr<SpeechEngine> engine, std::shared_ptr<SpeechGate> gate,
                      SettingsProvider settings, std::shared_ptr<EchoFilter> echo, std::shared_ptr<ActivityClock> clock,
                      LevelHandler onLevel, SegmentHandler onSegment, Environment environment = {});
    // Finishes the input if nobody did, then waits for the consumer and every
    // transcription already started.
    ~StreamTranscriber();
    StreamTranscriber(const StreamTranscriber&) = delete;
    StreamTranscriber& operator=(const StreamTranscriber&) = delete;

    // Starts the consumer. Once only.
    void start();
    // Takes the next chunk (16 kHz mono) from the capture thread; never blocks.
    void feed(std::span<const float> chunk);
    // Ends the input: the consumer drains the queue, flushes the last
    // utterance and ends. Transcriptions already started still run.
    void finish();


    static constexpr std::size_t kLanguageLockSamples = 19'200; // 1.2 s
    static constexpr double kSpeechEndOffset = 0.55;            // silence that ended the utterance
    static constexpr double kEchoRecentSeconds = 3.0;
    // Shown and kept in place of speech the engine could not transcribe.
    static constexpr std::string_view kUntranscribedNotice = "[Passage non transcrit : langue non prise en charge]";

private:
    struct Utterance;

    void consume();
    // `dropped`: the segmenter ended the utterance with too little voice to
    // hand it out; only what a partial heard of it can make its final.
    void startFinal(const std::shared_ptr<Utterance>& utterance, std::vector<float> samples, std::size_t speechSamples,
                    bool dropped = false);
    void runPartial(std::vector<float> samples, std::shared_ptr<Utterance> utterance, SettingsData snapshot);
    void runFinal(std::vector<float> samples, std::size_t speechSamples, bool dropped, std::shared_ptr<Utterance> utterance,
                  SettingsData snapshot, double speechEnd);
    // What a partial heard, when it held all of the final's speech; waits for
    // such a partial still in flight.
    std::optional<SpeechOutput> heardByPartial(Utterance& utterance, std::size_t speechSamples);
    void emit(const std::shared_ptr<Utterance>& utterance, std::string text, std::optional<std::string> language,
              bool isFinal, std::optional<double> speechEnd, bool untranscribed = false);
    void emitEmptyFinal(const std::shared_ptr<Utterance>& utterance);
    double uptime() const;

    const Speaker speaker_;
    const std::shared_ptr<SpeechEngine> engine_;
    const std::shared_ptr<SpeechGate> gate_;
    const SettingsProvider settings_;
    const std::shared_ptr<EchoFilter> echo_;
    const std::shared_ptr<ActivityClock> clock_;
    const LevelHandler onLevel_;
    const SegmentHandler onSegment_;
    const Environment environment_;
    const platform::Clock& uptimeClock_;
    DebugLog& log_;

    std::atomic<double> lastLevelAt_{0};
    std::atomic<double> engineSeconds_{0};  // of the last transcription
    std::unique_ptr<UtteranceSegmenter> segmenter_;
    std::unique_ptr<PartialSchedule> schedule_;
    platform::Channel<std::vector<float>> input_;
    std::jthread loop_;
    // Partial and final transcriptions; declared last so it is drained first.
    std::unique_ptr<platform::WorkerPool> tasks_;
};

}  // namespace orvanta
