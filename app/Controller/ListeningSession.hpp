#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/Models.hpp"
#include "platform/Audio/AudioCapture.hpp"

namespace orvanta {

class ActivityClock;
class ContextIndex;
class DebugLog;
class EchoFilter;
class MicCapture;
class SettingsStore;
class SpeechEngine;
class StreamTranscriber;
class SystemAudioCapture;
class VoiceGate;

namespace platform {
class WorkerPool;
}

// What the session asks of the live suggestion engine.
struct SessionSuggestions {
    std::function<void(ContextIndex)> startSession;
    std::function<void()> stopSession;
    std::function<void(const TranscriptSegment&)> ingest;
};

// What the session takes from the machine; empty members mean the real ones.
struct ListeningSessionEnvironment {
    platform::audio::AudioCaptureFactory microphone;  // PulseAudio's default source
    platform::audio::AudioCaptureFactory system;      // the monitor of the default output
    std::filesystem::path transcriptsFolder;           // Documents/Orvanta/Transcripts
    double restartDelaySeconds = 2.0;
    DebugLog* log = nullptr;                           // the shared debug log
};

// Connects both sides of a call to their transcribers: the computer's output
// as "Interlocuteur", the microphone as "Moi". Segments go to `onSegment`
// and the suggestion engine, finished ones to an optional transcript file.
// One session serves every call of the program.
//
// start and stop are called on the main thread and return at once; their
// work runs in order on the session's own thread. Callbacks arrive on the
// transcribers' and the session's threads.
class ListeningSession {
public:
    using SpeechSource = std::function<std::shared_ptr<SpeechEngine>()>;
    using Environment = ListeningSessionEnvironment;

    static constexpr int maxRestarts = 5;

    ListeningSession(SpeechSource speech, std::shared_ptr<VoiceGate> gate, SessionSuggestions engine,
                     SettingsStore& store, std::function<void(const TranscriptSegment&)> onSegment,
                     std::function<void(const std::string&)> onIssue,
                     std::function<void(Speaker, float)> onLevel = {}, Environment environment = {});
    ~ListeningSession();
    ListeningSession(const ListeningSession&) = delete;
    ListeningSession& operator=(const ListeningSession&) = delete;

    // Starts a session (nothing when one runs); `done` runs on the session's
    // thread once both sides have started or failed.
    void start(bool enableMic, std::function<void()> done = {});
    // Ends the session; `done` runs on the session's thread afterwards.
    void stop(std::function<void()> done = {});

    bool isRunning() const noexcept { return running_.load(); }
    int restartCount() const;
    bool systemRunning() const;
    bool microphoneRunning() const;
    std::optional<std::filesystem::path> transcriptURL() const;
    // Blocks until the session's queued work has run (tests, shutdown).
    void waitUntilIdle();

    static std::string transcriptLine(const TranscriptSegment& segment);
    // "appel_<yyyy-MM-dd_HH-mm>.txt", made with an exclusive create: a second
    // session in the same minute gets "appel_<…>-2.txt" and so on, never the
    // first one's file.
    static std::optional<std::filesystem::path> createTranscriptFile(const std::filesystem::path& folder,
                                                                     std::chrono::system_clock::time_point now);

private:
    struct Run;

    void startNow(bool enableMic, std::uint64_t generation);
    void stopNow();
    void startMicrophone(const std::shared_ptr<Run>& run);
    void startSystemCapture(const std::shared_ptr<Run>& run);
    void handleSegment(const TranscriptSegment& segment);
    void appendToTranscript(const TranscriptSegment& segment);
    void systemStopped(std::uint64_t generation);

    SpeechSource speech_;
    std::shared_ptr<VoiceGate> gate_;
    SessionSuggestions engine_;
    SettingsStore& store_;
    std::function<void(const TranscriptSegment&)> onSegment_;
    std::function<void(const std::string&)> onIssue_;
    std::function<void(Speaker, float)> onLevel_;
    Environment environment_;
    DebugLog& log_;

    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> generation_{0};
    mutable std::mutex mutex_;  // guards run_ and the transcript file
    std::shared_ptr<Run> run_;
    std::optional<std::filesystem::path> transcriptURL_;
    std::unique_ptr<platform::WorkerPool> ingest_;  // hands segments to the engine in order
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::unique_ptr<platform::WorkerPool> worker_;  // last: drained first
};

}  // namespace orvanta
