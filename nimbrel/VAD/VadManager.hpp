#pragma once

#include "nimbrel/Shared/ANEMemoryOptimizer.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "nimbrel/VAD/VadTypes.hpp"
#include "platform/ML/MLModel.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace nimbrel {

// The Silero voice-activity detector: one speech probability per 256 ms
// (4096 samples at 16 kHz), the recurrent state and a 64-sample context
// carried from chunk to chunk. Calls run one at a time (one lock); every
// operation blocks, so call it from a worker thread. Each whole-signal call
// starts again from the zero state.
class VadManager {
public:
    static constexpr int sampleRate = 16000;
    static constexpr std::size_t chunkSize = 4096;

    // Loads the model from the default base folder (<application
    // support>/Nimbrel), downloading it when missing. Throws VadError
    // modelLoadingFailed, or the hub's download and load errors unchanged.
    explicit VadManager(VadConfig config = VadConfig::defaultConfig(), const DownloadProgressHandler& progressHandler = {});
    // The same from "<modelDirectory>/Models".
    VadManager(VadConfig config, const std::filesystem::path& modelDirectory,
               const DownloadProgressHandler& progressHandler = {});
    // Over an already loaded model; never touches the hub.
    VadManager(VadConfig config, orvanta::platform::ml::MLModel vadModel);

    VadManager(const VadManager&) = delete;
    VadManager& operator=(const VadManager&) = delete;

    bool isAvailable() const;
    const VadConfig& currentConfig() const noexcept { return config_; }

    // One result per started 4096-sample chunk, in order; empty for empty
    // input. The first failure throws and no partial list is returned.
    std::vector<VadResult> process(std::span<const float> samples);
    // Converted to 16 kHz mono first (conversion errors pass unchanged).
    std::vector<VadResult> process(const std::filesystem::path& audioFile);
    std::vector<VadResult> process(const PcmBuffer& buffer);
    std::vector<VadResult> processAudioSamples(std::span<const float> samples);

    // One chunk: cut or padded (repeating its last sample) to 4096 samples;
    // no state means the zero state.
    VadResult processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState = std::nullopt);

    // Speech segmentation over the chunk probabilities.
    std::vector<VadSegment> segmentSpeech(std::span<const float> samples,
                                          const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());
    std::vector<VadSegment> segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                          const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig()) const;
    std::vector<std::vector<float>> segmentSpeechAudio(std::span<const float> samples,
                                                       const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());

    // Streaming voice activity: the caller keeps the state and passes back
    // the one each result carries. On error the caller's state is untouched.
    VadStreamState makeStreamState() const { return VadStreamState::initial(); }
    VadStreamResult processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                          const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig(),
                                          bool returnSeconds = false, int timeResolution = 1);

private:
    struct ModelOutput {
        float probability = 0;
        std::vector<float> hidden;
        std::vector<float> cell;
    };
    struct SampleRange {
        std::int64_t start = 0;
        std::int64_t end = 0;
    };

    void loadUnifiedModel(const std::optional<std::filesystem::path>& baseDirectory,
                          const DownloadProgressHandler& progressHandler);
    void initializeWithLoading(const std::optional<std::filesystem::path>& baseDirectory,
                               const DownloadProgressHandler& progressHandler);
    static std::filesystem::path getDefaultBaseDirectory();
    std::vector<VadResult> processAudioSamplesLocked(std::span<const float> samples);
    VadResult processChunkLocked(std::span<const float> chunk, const std::optional<VadState>& inputState);
    ModelOutput processUnifiedModel(std::span<const float> chunk, const VadState& inputState,
                                    const orvanta::platform::ml::MLModel& model);
    std::vector<SampleRange> detectSpeechSampleRanges(const std::vector<float>& probabilities,
                                                      std::int64_t audioLengthSamples, float threshold,
                                                      const VadSegmentationConfig& config) const;

    AppLogger logger_{"VadManager"};
    VadConfig config_;
    AudioConverter audioConverter_;
    ANEMemoryOptimizer memoryOptimizer_;
    std::optional<orvanta::platform::ml::MLModel> vadModel_;
    mutable std::mutex mutex_;
};

}  // namespace nimbrel
