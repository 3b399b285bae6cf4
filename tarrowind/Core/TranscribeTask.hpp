#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "tarrowind/Core/Models.hpp"
#include "tarrowind/Core/TextDecoder.hpp"

namespace pellomar::hub {
class Progress;
}

namespace tarrowind {

class AudioProcessing;
class AudioEncoding;
class FeatureExtracting;
class SegmentSeeking;
class WhisperTokenizer;

// One transcription run over an array of 16 kHz samples: windows of at most
// 30 s are padded, turned into features, encoded, decoded with temperature
// fallback and cut into segments, until the audio is walked.
class TranscribeTask {
public:
    // Called from a reporting thread with each progress report; an answer of
    // false asks the decoder to end the current window early.
    using ProgressCallback = DecodingCallback;
    using SegmentDiscoveryCallback = std::function<void(const std::vector<TranscriptionSegment>&)>;

    // Without a progress object a fresh one is made; without an audio
    // processor the default one is used.
    TranscribeTask(TranscriptionTimings currentTimings, std::shared_ptr<pellomar::hub::Progress> progress,
                   std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
                   std::shared_ptr<FeatureExtracting> featureExtractor, std::shared_ptr<SegmentSeeking> segmentSeeker,
                   std::shared_ptr<TextDecoding> textDecoder, std::shared_ptr<WhisperTokenizer> tokenizer);
    virtual ~TranscribeTask();

    // Throws WhisperError when a step fails, std::invalid_argument for
    // options that would never finish (maxWindowSeek below 1, a window clip
    // time that is not a finite number of samples), and
    // orvanta::platform::CancellationError once `stopToken` asks to stop.
    TranscriptionResultRef run(const std::vector<float>& audioArray, const std::optional<DecodingOptions>& decodeOptions,
                               const ProgressCallback& callback);
    // The same over the tail of a longer recording: `audio` holds its samples
    // from `origin` (0 or more, else std::invalid_argument) to its end. Clip
    // timestamps, seeks and segment times stay on the whole recording's time
    // line; clips are held to the part given, so a caller hands over what it
    // still decodes and gets exactly the result of the whole recording.
    virtual TranscriptionResultRef run(std::span<const float> audio, std::int64_t origin,
                                       const std::optional<DecodingOptions>& decodeOptions, const ProgressCallback& callback);

    // Hooks for subclasses, called for every window.
    virtual void windowPreprocess(const MLMultiArray& paddedWindow, std::int64_t seek, std::int64_t segmentSize);
    virtual std::vector<TranscriptionSegment> windowPostProcess(std::int64_t seek, std::int64_t segmentSize,
                                                                std::vector<TranscriptionSegment> originalSegments);
    virtual TranscriptionResultRef finalizeTranscriptionResult(const std::vector<int>& tokens,
                                                               std::vector<TranscriptionSegment> segments,
                                                               const std::optional<std::string>& language,
                                                               const TranscriptionTimings& timings);

    TranscriptionTimings timings;
    const std::shared_ptr<pellomar::hub::Progress> progress;
    std::shared_ptr<WhisperTokenizer> tokenizer;
    SegmentDiscoveryCallback segmentDiscoveryCallback;
    // Checked before feature extraction, encoding and decoding of a window.
    std::stop_token stopToken;
    // The encoder's output for the window at sample 0 of the whole audio
    // (Tarrowind::encodeFirstWindow), when the caller has it already: that
    // window skips its padding, mel and encoder passes (and the
    // windowPreprocess hook).
    std::optional<MLMultiArray> firstWindowEncoding;

protected:
    // For subclasses that replace run() and need no components.
    TranscribeTask();

    // Decodes one window at rising temperatures until a result passes.
    DecodingResult decodeWithFallback(const MLMultiArray& encoderSegment, const DecodingOptions& decodingOptions,
                                      DecodingInputs& decoderInputs, std::optional<std::string>& detectedLanguage,
                                      const ProgressCallback& callback);
    // The best score of the foreign-speech tags as the window's transcript
    // when the options ask for it and the model is English-only.
    std::optional<float> foreignSpeechLogProb(const MLMultiArray& encoderOutput, const DecodingOptions& options);

    std::shared_ptr<AudioProcessing> audioProcessor_;
    std::shared_ptr<AudioEncoding> audioEncoder_;
    std::shared_ptr<FeatureExtracting> featureExtractor_;
    std::shared_ptr<SegmentSeeking> segmentSeeker_;
    std::shared_ptr<TextDecoding> textDecoder_;
};

}  // namespace tarrowind
