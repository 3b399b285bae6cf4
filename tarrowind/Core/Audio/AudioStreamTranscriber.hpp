#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tarrowind/Core/Audio/AudioProcessing.hpp"
#include "tarrowind/Core/Models.hpp"
#include "tarrowind/Core/TranscribeTask.hpp"

namespace tarrowind {

// Transcribes live recording as it grows: each pass decodes from the end of
// the last confirmed segment, and copies the recording from there only; all
// but the last few segments of a pass are confirmed, the rest stay open for
// the next pass.
class AudioStreamTranscriber : public std::enable_shared_from_this<AudioStreamTranscriber> {
public:
    struct State {
        bool isRecording = false;
        int currentFallbacks = 0;
        int lastBufferSize = 0;
        float lastConfirmedSegmentEndSeconds = 0;
        std::vector<float> bufferEnergy;
        std::string currentText;
        std::vector<TranscriptionSegment> confirmedSegments;
        std::vector<TranscriptionSegment> unconfirmedSegments;
        std::vector<std::string> unconfirmedText;
        bool operator==(const State&) const = default;
    };
    using StateChangeCallback = std::function<void(const State& oldState, const State& newState)>;

    struct Options {
        int requiredSegmentsForConfirmation = 2;
        float silenceThreshold = 0.3F;
        int compressionCheckWindow = 60;
        bool useVAD = true;
        std::optional<std::uint32_t> inputDeviceID;
        StateChangeCallback stateChangeCallback;
        // Whether the microphone may be used; AudioProcessor's answer when empty.
        std::function<bool()> requestRecordPermission;
    };

    static constexpr const char* kWaitingText = "Waiting for speech...";

    // The task runs every pass; it shares the audio processor with the transcriber.
    static std::shared_ptr<AudioStreamTranscriber> make(std::shared_ptr<TranscribeTask> transcribeTask,
                                                        std::shared_ptr<AudioProcessing> audioProcessor,
                                                        DecodingOptions decodingOptions, Options options);

    // Records and transcribes until stopped; returns then. Returns at once
    // when already recording or when the microphone is refused. A failure to
    // start recording is thrown; a failure inside the loop stops it.
    void startStreamTranscription();
    void startRecordingAndTranscribing();
    void stopStreamTranscription();

    State state() const;

    // The decoder's early-stop answer for one progress report: false stops
    // the window (repetitive tokens, or an average log-probability below its
    // threshold); absent lets it go on. A test whose threshold is absent is off.
    std::optional<bool> shouldStopEarly(const TranscriptionProgress& progress) const;

    AudioStreamTranscriber(std::shared_ptr<TranscribeTask> transcribeTask, std::shared_ptr<AudioProcessing> audioProcessor,
                           DecodingOptions decodingOptions, Options options);

private:
    class SerialQueue;

    template <typename Change>
    void assign(Change&& change);
    void transcribeCurrentBuffer();
    // A pass over the first `recorded` samples of the recording.
    TranscriptionResultRef transcribeAudioSamples(std::int64_t recorded);
    void onProgressCallback(const TranscriptionProgress& progress);
    bool isRecording() const;
    void sleepBriefly();

    std::shared_ptr<TranscribeTask> transcribeTask_;
    std::shared_ptr<AudioProcessing> audioProcessor_;
    DecodingOptions decodingOptions_;
    Options options_;
    std::shared_ptr<SerialQueue> queue_;
    // The actor's turn: every state change and every step holds it.
    mutable std::recursive_mutex actor_;
    State state_;
};

}  // namespace tarrowind
