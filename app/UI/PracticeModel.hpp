#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/Audio/Microphone.hpp"
#include "app/UI/Published.hpp"
#include "platform/Audio/AudioCapture.hpp"
#include "core/LLM/LLMRequest.hpp"
#include "core/Practice.hpp"
#include "platform/Foundation/Uuid.hpp"

namespace orvanta::platform {
class MainQueue;
}

namespace orvanta {
class DebugLog;
class SpeechEngine;
}

namespace orvanta::ui {

class PracticeSpeaker;

// The microphone as the role-play uses it.
using PracticeMicrophone = Microphone;

// The spoken sales role-play of the Train tab: the language model plays a
// prospect whose lines are spoken, the user answers aloud (or types), the
// end of each answer is detected and transcribed, and a coach comments at
// the end on request. Main thread; the language model and the transcription
// run on workers.
class PracticeModel {
public:
    enum class Phase { idle, prospectSpeaking, listening, thinking, feedback };

    struct Bubble {
        platform::Uuid id;
        PracticeTurn turn;
        bool operator==(const Bubble&) const = default;
    };

    // Runs blocking work off the main thread.
    using Runner = std::function<void(std::function<void()>)>;
    using MicrophoneFactory = std::function<std::unique_ptr<PracticeMicrophone>()>;

    Published<Phase> phase{Phase::idle};
    Published<std::string> scenarioID;
    Published<std::string> customBrief;
    Published<std::vector<Bubble>> bubbles;
    Published<std::string> input;
    Published<std::optional<std::string>> feedback;
    Published<std::optional<std::string>> error;
    Published<float> level{0.0f};
    Published<bool> voiceOn{true};

    // The language model call (blocking; throws LLMError); by default there is none.
    std::function<std::string(const LLMRequest&)> generate;
    std::function<std::string()> model;
    // On-device speech to text of 16 kHz mono samples (blocking).
    std::function<std::optional<std::string>(const std::vector<float>&)> transcribe;
    std::function<bool()> micAvailable;
    // A new microphone for each listening attempt; by default there is none.
    MicrophoneFactory microphone;

    static constexpr double listenTimeoutSeconds = 25;
    static constexpr int maxMisses = 3;

    // The speaker over espeak-ng, work on the shared worker pool.
    explicit PracticeModel(platform::MainQueue& queue);
    PracticeModel(platform::MainQueue& queue, std::unique_ptr<PracticeSpeaker> speaker, Runner runner);

    // Microphones over the user's capture (MicCapture), the default of
    // `microphone`; `factory` makes the streams (the sound server's when
    // empty), `log` is the shared debug log when null.
    static MicrophoneFactory captureMicrophones(platform::audio::AudioCaptureFactory factory = {},
                                                DebugLog* log = nullptr);
    // `transcribe` through an on-device engine with the candidate languages;
    // the engine must outlive the model.
    static std::function<std::optional<std::string>(const std::vector<float>&)> engineTranscriber(
        SpeechEngine& engine, std::vector<std::string> languages);
    ~PracticeModel();
    PracticeModel(const PracticeModel&) = delete;
    PracticeModel& operator=(const PracticeModel&) = delete;

    // Phase neither idle nor feedback.
    bool active() const;
    // The custom brief, or the chosen scenario's; empty when none matches.
    std::string brief() const;
    const PracticeSession& session() const noexcept { return session_; }
    PracticeSpeaker& speaker() noexcept { return *speaker_; }

    void start();
    void stop();
    void finish();
    void sendTyped();

private:
    struct ListenResult {
        std::optional<std::string> text;
        bool refused = false;
    };
    using ListenDone = std::function<void(ListenResult)>;

    void prospectTurn(std::uint64_t loop, std::function<void()> next);
    void listenLoop(std::uint64_t loop, int misses);
    void listenOnce(ListenDone done);
    void bufferResult(std::uint64_t generation, int state, std::optional<std::vector<float>> captured, float level);
    void append(PracticeTurn::Role role, std::string text);
    void stopMic();
    void finishListen(std::optional<std::string> text);
    void endLoop(const std::string& message);
    template <class T>
    void runAsync(std::function<T()> work, std::function<void(T)> onDone, std::function<void(std::string)> onError);

    platform::MainQueue& queue_;
    std::unique_ptr<PracticeSpeaker> speaker_;
    Runner runner_;
    PracticeSession session_{""};
    std::uint64_t loop_ = 0;  // the running role-play; 0 when none
    std::uint64_t loops_ = 0;
    std::uint64_t feedbackRequest_ = 0;
    std::unique_ptr<PracticeMicrophone> activeMic_;
    ListenDone listenContinuation_;
    std::int64_t listenGeneration_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace orvanta::ui
