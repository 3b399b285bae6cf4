#pragma once

// The Whisper pipeline object: its configuration, its components, model
// loading and the transcription entries.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "pellomar/Utilities/Logging.hpp"
#include "pellomar/Utilities/ModelState.hpp"
#include "platform/ML/MLModelConfiguration.hpp"
#include "tarrowind/Core/Audio/AudioProcessing.hpp"
#include "tarrowind/Core/Constants.hpp"
#include "tarrowind/Core/Models.hpp"
#include "tarrowind/Core/TextDecoder.hpp"
#include "tarrowind/Core/TranscribeTask.hpp"

namespace pellomar::hub {
class Progress;
}

namespace tarrowind {

class IncrementalChunkStream;
class AudioEncoding;
class FeatureExtracting;
class SegmentSeeking;
class VoiceActivityDetector;
class LogitsFiltering;

// Where each model runs. This platform runs every model on the processor;
// the values are kept for callers that set them.
struct ModelComputeOptions {
    orvanta::platform::ml::MLComputeUnits melCompute = orvanta::platform::ml::MLComputeUnits::cpuAndGPU;
    orvanta::platform::ml::MLComputeUnits audioEncoderCompute = orvanta::platform::ml::MLComputeUnits::cpuAndGPU;
    orvanta::platform::ml::MLComputeUnits textDecoderCompute = orvanta::platform::ml::MLComputeUnits::cpuAndNeuralEngine;
};

struct TarrowindConfig {
    std::optional<std::string> model;
    std::optional<std::filesystem::path> downloadBase;
    std::optional<std::string> modelRepo;
    std::optional<std::string> modelToken;
    std::optional<std::string> modelEndpoint;
    std::optional<std::string> modelFolder;
    std::optional<std::filesystem::path> tokenizerFolder;
    std::optional<ModelComputeOptions> computeOptions;
    // How audio files are read; absent: all channels summed, whole file.
    std::optional<AudioInputOptions> audioInputConfig;
    std::shared_ptr<AudioProcessing> audioProcessor;
    std::shared_ptr<FeatureExtracting> featureExtractor;
    std::shared_ptr<AudioEncoding> audioEncoder;
    std::shared_ptr<TextDecoding> textDecoder;
    std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters;
    std::shared_ptr<SegmentSeeking> segmentSeeker;
    std::shared_ptr<const VoiceActivityDetector> voiceActivityDetector;
    bool verbose = true;
    pellomar::Logging::LogLevel logLevel = pellomar::Logging::LogLevel::info;
    std::optional<bool> prewarm;
    std::optional<bool> load;
    bool download = true;
    bool useBackgroundDownloadSession = false;
};

enum class TranscriptionState { convertingAudio, transcribing, finished };

class Tarrowind {
public:
    using ModelStateCallback = std::function<void(std::optional<pellomar::ModelState> oldState, pellomar::ModelState newState)>;
    using TranscriptionStateCallback = std::function<void(TranscriptionState)>;
    using SegmentDiscoveryCallback = TranscribeTask::SegmentDiscoveryCallback;

    // Installs the components, sets the log level, then sets up, prewarms
    // and loads as the configuration asks. Load errors pass on.
    explicit Tarrowind(TarrowindConfig config = {});
    virtual ~Tarrowind();
    Tarrowind(const Tarrowind&) = delete;
    Tarrowind& operator=(const Tarrowind&) = delete;

    // ---- Models ------------------------------------------------------------
    // Downloads the one folder of the repository that holds the variant
    // ("*<variant>/*", else "*openai*<variant>/*") and returns that folder.
    // Throws WhisperError (modelsUnavailable) unless exactly one folder
    // matches; hub errors pass on. `progressCallback` follows the transfer.
    static std::filesystem::path download(const std::string& variant,
                                          const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                          bool useBackgroundSession = false,
                                          const std::string& from = "pellomarinc/tarrowind-coreml",
                                          const std::optional<std::string>& token = std::nullopt,
                                          const std::optional<std::string>& endpoint = std::nullopt,
                                          const std::function<void(const pellomar::hub::Progress&)>& progressCallback = {});
    // The models for this machine from the built-in device table.
    static ModelSupport recommendedModels();
    // The same from the repository's device table (the built-in one when it
    // cannot be had).
    static ModelSupport recommendedRemoteModels(const std::string& from = "pellomarinc/tarrowind-coreml",
                                                const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                                const std::optional<std::string>& token = std::nullopt,
                                                const std::string& remoteConfigName = std::string(Constants::defaultRemoteConfigName),
                                                const std::optional<std::string>& endpoint = std::nullopt,
                                                bool useBackgroundSession = false);
    // The repository's device table merged with the built-in one; the
    // built-in table when listing, download, reading or decoding fails.
    // Never throws.
    static ModelSupportConfig fetchModelSupportConfig(const std::string& from = "pellomarinc/tarrowind-coreml",
                                                      const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                                      const std::optional<std::string>& token = std::nullopt,
                                                      const std::string& remoteConfigName = std::string(Constants::defaultRemoteConfigName),
                                                      const std::optional<std::string>& endpoint = std::nullopt,
                                                      bool useBackgroundSession = false);
    // The models supported on this machine that match any of the globs,
    // once each, ordered by size.
    static std::vector<std::string> fetchAvailableModels(const std::string& from = "pellomarinc/tarrowind-coreml",
                                                         const std::vector<std::string>& matching = {"*"},
                                                         const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                                         const std::optional<std::string>& token = std::nullopt,
                                                         const std::string& remoteConfigName = std::string(Constants::defaultRemoteConfigName),
                                                         const std::optional<std::string>& endpoint = std::nullopt);
    // Takes the configuration's model folder; without one, and with
    // downloads on, downloads the named (else the recommended) variant. Throws
    // WhisperError (modelsUnavailable) when the download fails.
    virtual void setupModels(const TarrowindConfig& config);
    // Loads the three models from the model folder (mel, decoder, encoder)
    // and then the tokenizer. Throws WhisperError (modelsUnavailable) for a
    // missing folder or model file; on any failure the state goes back to
    // unloaded.
    virtual void loadModels(bool prewarmMode = false);
    virtual void prewarmModels() { loadModels(true); }
    virtual void unloadModels();
    virtual void clearState();
    // Sets the tokenizer from the model folder, the tokenizer folder or the
    // hub, and the decoder's multilingual flag from its vocabulary size.
    virtual void loadTokenizerIfNeeded();

    // ---- Transcription -----------------------------------------------------
    // One audio array (16 kHz mono). With chunkingStrategy vad and audio
    // longer than a window, the audio is cut at silences and the pieces are
    // transcribed concurrently, concurrentWorkerCount at a time.
    virtual std::vector<TranscriptionResultRef> transcribe(const std::vector<float>& audioArray,
                                                           const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
                                                           const TranscribeTask::ProgressCallback& callback = {},
                                                           const SegmentDiscoveryCallback& segmentCallback = {});
    // The same for an array whose first sample sits at `audioArrayOffset` on
    // a longer time line: live segment reports are shifted onto that line,
    // the returned results stay on the array's own.
    virtual std::vector<TranscriptionResultRef> transcribe(const std::vector<float>& audioArray,
                                                           std::int64_t audioArrayOffset,
                                                           const std::optional<DecodingOptions>& decodeOptions,
                                                           const TranscribeTask::ProgressCallback& callback,
                                                           const SegmentDiscoveryCallback& segmentCallback);
    // Several arrays, concurrentWorkerCount at a time; one outcome each, in
    // input order.
    virtual std::vector<Outcome<std::vector<TranscriptionResultRef>>> transcribeWithOptions(
        const std::vector<std::vector<float>>& audioArrays, const std::vector<std::optional<DecodingOptions>>& decodeOptions,
        const TranscribeTask::ProgressCallback& callback = {});
    // The same, with the live segment reports of array i shifted by
    // seekOffsets[i] samples (none when the list is shorter).
    virtual std::vector<Outcome<std::vector<TranscriptionResultRef>>> transcribeWithOptions(
        const std::vector<std::vector<float>>& audioArrays, const std::vector<std::optional<DecodingOptions>>& decodeOptions,
        const std::vector<std::int64_t>& seekOffsets, const TranscribeTask::ProgressCallback& callback);
    // An audio file read as the object's audioInputOptions say.
    virtual std::vector<TranscriptionResultRef> transcribe(const std::filesystem::path& audioPath,
                                                           const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
                                                           const TranscribeTask::ProgressCallback& callback = {});
    // An audio file read as `audioInputOptions` (else the object's) say:
    // whole, or piece by piece with each piece transcribed as it arrives
    // and placed on the file's time line. Clip timestamps are refused with
    // incremental loading (WhisperError transcriptionFailed). Loading and
    // transcription errors pass on.
    virtual std::vector<TranscriptionResultRef> transcribe(const std::filesystem::path& audioPath,
                                                           const std::optional<AudioInputOptions>& audioInputOptions,
                                                           const std::optional<DecodingOptions>& decodeOptions,
                                                           const TranscribeTask::ProgressCallback& callback = {});
    // Several files; one entry per path, in path order, absent where the
    // file failed.
    virtual std::vector<std::optional<std::vector<TranscriptionResultRef>>> transcribe(
        const std::vector<std::filesystem::path>& audioPaths, const std::optional<AudioInputOptions>& audioInputOptions,
        const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
        const TranscribeTask::ProgressCallback& callback = {});
    // Several files; one outcome per path, in path order. Never throws.
    virtual std::vector<Outcome<std::vector<TranscriptionResultRef>>> transcribeWithResults(
        const std::vector<std::filesystem::path>& audioPaths,
        const std::optional<AudioInputOptions>& audioInputOptions = std::nullopt,
        const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
        const TranscribeTask::ProgressCallback& callback = {});
    // The language of the first 30 s: the code and the probabilities.
    // Throws WhisperError (decodingFailed, "Language detection failed") when
    // detection fails; cancellation passes through.
    virtual std::pair<std::string, std::map<std::string, float>> detectLangauge(const std::vector<float>& audioArray);
    virtual std::pair<std::string, std::map<std::string, float>> detectLanguage(const std::filesystem::path& audioPath);
    // The log-probability of each text as the whole transcript of the
    // first 30 s, without a prompt, end of text included (`language` for a
    // multilingual model); none for a text longer than the decoder's context
    // or one it cannot score.
    virtual std::vector<std::optional<double>> transcriptLogProbabilities(const std::vector<float>& audioArray,
                                                                          const std::vector<std::string>& texts,
                                                                          const std::optional<std::string>& language = std::nullopt);

    // The encoder's output for the first 30 s (padded), for several passes
    // over the same audio; throws WhisperError (audioProcessingFailed) when
    // a stage gives nothing.
    MLMultiArray encodeFirstWindow(const std::vector<float>& audioArray);
    // transcribe(audioArray, options) for audio whose first window the
    // caller encoded already (`firstWindowEncoding`, from encodeFirstWindow):
    // the same results without that window's mel and encoder passes.
    std::vector<TranscriptionResultRef> transcribeEncoded(const std::vector<float>& audioArray,
                                                          const MLMultiArray& firstWindowEncoding,
                                                          const DecodingOptions& decodeOptions);
    // transcriptLogProbabilities over an encoding from encodeFirstWindow.
    std::vector<std::optional<double>> transcriptLogProbabilities(const MLMultiArray& firstWindowEncoding,
                                                                  const std::vector<std::string>& texts,
                                                                  const std::optional<std::string>& language = std::nullopt);

    // A task with the pipeline's components; subclasses may supply their own.
    virtual std::shared_ptr<TranscribeTask> setupTranscribeTask(const TranscriptionTimings& timings,
                                                                std::shared_ptr<pellomar::hub::Progress> progress);

    // ---- State -------------------------------------------------------------
    pellomar::ModelState modelState() const;
    void setModelState(pellomar::ModelState state);
    std::shared_ptr<WhisperTokenizer> tokenizer() const;
    void setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer);
    TranscriptionTimings currentTimings() const;
    std::optional<std::filesystem::path> modelFolder() const;
    std::optional<ModelVariant> modelVariant() const;
    std::shared_ptr<pellomar::hub::Progress> progress() const;
    AudioInputOptions audioInputOptions() const;
    void setAudioInputOptions(AudioInputOptions options);
    // Another name for audioInputOptions.
    AudioInputOptions audioInputConfig() const { return audioInputOptions(); }
    void setAudioInputConfig(AudioInputOptions options) { setAudioInputOptions(std::move(options)); }

    ModelStateCallback modelStateCallback;
    TranscriptionStateCallback transcriptionStateCallback;
    SegmentDiscoveryCallback segmentDiscoveryCallback;
    // Asked between windows of every run; stop it to cancel them.
    std::stop_source stopSource;

    const std::shared_ptr<AudioProcessing> audioProcessor;
    const std::shared_ptr<FeatureExtracting> featureExtractor;
    const std::shared_ptr<AudioEncoding> audioEncoder;
    const std::shared_ptr<TextDecoding> textDecoder;
    const std::shared_ptr<SegmentSeeking> segmentSeeker;
    const std::shared_ptr<const VoiceActivityDetector> voiceActivityDetector;
    const ModelComputeOptions modelCompute;
    const std::optional<std::filesystem::path> tokenizerFolder;

    static constexpr int sampleRate = Constants::sampleRate;
    static constexpr int hopLength = 160;
    static constexpr float secondsPerTimeToken = 0.02F;

private:
    std::vector<TranscriptionResultRef> runTranscribeTask(const std::vector<float>& audioArray,
                                                          const std::optional<DecodingOptions>& decodeOptions,
                                                          const TranscribeTask::ProgressCallback& callback,
                                                          const SegmentDiscoveryCallback& segmentCallback,
                                                          const MLMultiArray* firstWindowEncoding = nullptr);
    void reportTranscriptionState(TranscriptionState state) const;
    std::vector<TranscriptionResultRef> transcribeFileStream(IncrementalChunkStream& audioStream,
                                                             const std::optional<DecodingOptions>& decodeOptions,
                                                             const TranscribeTask::ProgressCallback& callback,
                                                             bool emitStateCallbacks);
    // Keeps the seconds since `start` as the audio loading time and logs them.
    void recordAudioLoading(double start, const std::string& line, std::string_view memoryLabel);
    std::shared_ptr<IncrementalChunkStream> openIncrementalFile(const std::filesystem::path& audioPath,
                                                                const AudioInputOptions& options,
                                                                const IncrementalLoading& loading) const;

    mutable std::mutex mutex_;
    pellomar::ModelState modelState_ = pellomar::ModelState::unloaded;
    std::shared_ptr<WhisperTokenizer> tokenizer_;
    TranscriptionTimings currentTimings_;
    std::optional<std::filesystem::path> modelFolder_;
    std::optional<ModelVariant> modelVariant_;
    std::shared_ptr<pellomar::hub::Progress> progress_;
    AudioInputOptions audioInputOptions_;
};

}  // namespace tarrowind
