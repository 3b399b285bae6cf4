#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Audio/AudioFile.hpp"
#include "platform/Audio/FormatConverter.hpp"
#include "platform/Audio/PcmBuffer.hpp"
#include "tarrowind/Core/Audio/AudioCapture.hpp"
#include "tarrowind/Core/Audio/AudioChunker.hpp"
#include "tarrowind/Core/Audio/AudioProcessing.hpp"
#include "tarrowind/Core/Audio/VoiceActivityDetector.hpp"

namespace tarrowind {

// Energies of one recorded buffer: relative (0 to 1), root mean square,
// largest and smallest absolute sample.
struct AudioEnergy {
    float rel = 0;
    float avg = 0;
    float max = 0;
    float min = 0;
    bool operator==(const AudioEnergy&) const = default;
};

struct SampleEnergy {
    float avg = 0;
    float max = 0;
    float min = 0;
};

// One chunk handed out by the incremental loader; the consumer calls
// completionSignal exactly once when done with it, freeing its slot.
struct IncrementalFileChunk {
    AudioChunk audioChunk;
    std::function<void()> completionSignal;
};

// The stream of chunks of an incremental load. next() blocks; none once the
// stream has ended (error() then tells whether it failed). Dropping the
// stream or calling cancel() stops the producer.
class IncrementalChunkStream {
public:
    virtual ~IncrementalChunkStream() = default;
    virtual std::optional<IncrementalFileChunk> next() = 0;
    virtual std::exception_ptr error() const = 0;
    virtual void cancel() = 0;
};

// The package's standard audio processor: files to 16 kHz mono samples
// (static members) and live recording into a growing store (instances;
// make them with std::make_shared, as the capture thread holds them weakly).
class AudioProcessor : public AudioProcessing, public std::enable_shared_from_this<AudioProcessor> {
public:
    using PcmBuffer = orvanta::platform::audio::PcmBuffer;
    using AudioFile = orvanta::platform::audio::AudioFile;
    using FormatConverter = orvanta::platform::audio::FormatConverter;

    static constexpr std::uint32_t kDefaultMaxReadFrameSize = 1'323'000;
    static constexpr double kFloatArrayPieceSeconds = 600;
    // Files loaded at the same time by loadAudio(at:).
    static constexpr std::size_t kMaxConcurrentLoads = 4;

    // Without a backend, the shared one (AudioCaptureBackend::shared()).
    explicit AudioProcessor(std::shared_ptr<AudioCaptureBackend> backend = nullptr);
    ~AudioProcessor() override;
    AudioProcessor(const AudioProcessor&) = delete;
    AudioProcessor& operator=(const AudioProcessor&) = delete;

    // ---- Files -------------------------------------------------------------

    // 16 kHz mono float32 samples of [startTime, endTime) seconds of the file.
    // Throws WhisperError (loadAudioFailed) for a missing or unreadable file;
    // the audio layer's AudioFileError when it cannot be opened.
    static PcmBuffer loadAudio(const std::filesystem::path& fromPath, const ChannelMode& channelMode = SumChannels{},
                               std::optional<double> startTime = 0, std::optional<double> endTime = std::nullopt,
                               std::optional<std::uint32_t> maxReadFrameSize = std::nullopt);
    static PcmBuffer loadAudio(AudioFile& fromFile, const ChannelMode& channelMode = SumChannels{},
                               std::optional<double> startTime = 0, std::optional<double> endTime = std::nullopt,
                               std::optional<std::uint32_t> maxReadFrameSize = std::nullopt);
    // The same as samples, loaded 600 s at a time.
    static std::vector<float> loadAudioAsFloatArray(const std::filesystem::path& fromPath,
                                                    const ChannelMode& channelMode = SumChannels{},
                                                    std::optional<double> startTime = 0,
                                                    std::optional<double> endTime = std::nullopt);
    // Many files, at most kMaxConcurrentLoads at once; one outcome per path, in order.
    static std::vector<Outcome<std::vector<float>>> loadAudio(const std::vector<std::filesystem::path>& at,
                                                              const ChannelMode& channelMode = SumChannels{});
    static PcmBuffer loadAudioAsync(const std::filesystem::path& fromPath);

    // `frameCount` frames (all when absent) from the file's position, read
    // `maxReadFrameSize` at a time through one converter; none (with an
    // error line) on failure.
    static std::optional<PcmBuffer> resampleAudio(AudioFile& fromFile, double toSampleRate, std::uint32_t channelCount,
                                                  const ChannelMode& channelMode,
                                                  std::optional<std::uint32_t> frameCount,
                                                  std::uint32_t maxReadFrameSize = kDefaultMaxReadFrameSize);
    static std::optional<PcmBuffer> resampleAudio(const PcmBuffer& fromBuffer, double toSampleRate,
                                                  std::uint32_t channelCount);
    // The whole buffer through the converter, handed over once. Throws
    // WhisperError (audioProcessingFailed).
    static PcmBuffer resampleBuffer(const PcmBuffer& buffer, FormatConverter& converter);
    static std::optional<PcmBuffer> convertToMono(const PcmBuffer& buffer, const ChannelMode& mode);
    // The first channel's samples; the source's first channel is cleared.
    static std::vector<float> convertBufferToArray(PcmBuffer& buffer, int chunkSize = 1024);

    // Reads a file piece by piece into chunks cut at silences. Throws
    // WhisperError (loadAudioFailed) for bad arguments or a missing file.
    static std::shared_ptr<IncrementalChunkStream> loadFileIncrementally(
        const std::filesystem::path& fromPath, const ChannelMode& channelMode, double chunkDurationSeconds,
        int maxBufferedChunks, std::int64_t maxChunkLength, std::shared_ptr<const VoiceActivityDetector> vad);

    // ---- Energies ----------------------------------------------------------

    static float calculateAverageEnergy(std::span<const float> samples);
    static SampleEnergy calculateEnergy(std::span<const float> samples);
    static float calculateRelativeEnergy(std::span<const float> samples, std::optional<float> relativeTo);
    static bool isVoiceDetected(const std::vector<float>& energies, float nextBufferInSeconds, float silenceThreshold);
    static std::vector<bool> calculateVoiceActivityInChunks(std::span<const float> samples, std::int64_t chunkCount,
                                                            std::int64_t frameLengthSamples,
                                                            std::int64_t frameOverlapSamples, float energyThreshold);
    static std::vector<IndexRange> calculateNonSilentChunks(std::span<const float> samples);

    // ---- Devices -----------------------------------------------------------

    static bool requestRecordPermission(const std::shared_ptr<AudioCaptureBackend>& backend = nullptr);
    static std::vector<AudioDevice> getAudioDevices(const std::shared_ptr<AudioCaptureBackend>& backend = nullptr);

    // ---- Live recording ----------------------------------------------------

    std::vector<float> audioSamples() const override;
    std::size_t audioSampleCount() const override;
    std::vector<float> audioSamples(std::size_t from, std::size_t to) const override;
    void purgeAudioSamples(std::int64_t keepingLast) override;
    std::vector<AudioEnergy> audioEnergy() const;
    std::vector<float> relativeEnergy() const override;
    int relativeEnergyWindow() const override;
    void setRelativeEnergyWindow(int window) override;
    int minBufferLength() const;
    void setMinBufferLength(int frames);
    std::optional<std::uint32_t> lastInputDevice() const;
    bool isRecording() const;

    bool isInputSuppressed() const;
    void setInputSuppressed(bool suppressed);
    void suppressInputIfNeeded(std::vector<float>& samples) const;

    // Starts afresh (the store and energies emptied); a capture already
    // running is stopped first. Throws WhisperError or the backend's error.
    void startRecordingLive(std::optional<std::uint32_t> inputDeviceID, BufferCallback callback) override;
    std::shared_ptr<AudioSampleStream> startStreamingRecordingLive(std::optional<std::uint32_t> inputDeviceID) override;
    // Continues the same store: the held capture for the same device, a new
    // one (the old stopped) for another device.
    void resumeRecordingLive(std::optional<std::uint32_t> inputDeviceID, BufferCallback callback) override;
    void pauseRecording() override;
    void stopRecording() override;

    // One captured buffer at 16 kHz mono: stored, measured, handed on.
    void processBuffer(const std::vector<float>& samples);

    std::optional<MLMultiArray> padOrTrim(std::span<const float> samples, std::int64_t startAt,
                                          std::int64_t toLength) override;

private:
    struct Capture;
    std::shared_ptr<AudioCaptureBackend> backendOrShared() const;
    std::unique_ptr<Capture> setupEngine(std::optional<std::uint32_t> inputDeviceID);
    static void handleCapturedBuffer(const std::weak_ptr<AudioProcessor>& weak, Capture& capture,
                                     const PcmBuffer& buffer);

    std::shared_ptr<AudioCaptureBackend> backend_;
    mutable std::mutex mutex_;
    std::optional<std::uint32_t> lastInputDevice_;
    std::unique_ptr<Capture> capture_;
    bool running_ = false;
    std::vector<float> audioSamples_;
    std::vector<AudioEnergy> audioEnergy_;
    int relativeEnergyWindow_ = 20;
    BufferCallback audioBufferCallback_;
    int minBufferLength_ = 1600;
    bool isInputSuppressed_ = false;
    // Serialises start, resume, pause and stop with each other.
    std::mutex controlMutex_;
};

}  // namespace tarrowind
