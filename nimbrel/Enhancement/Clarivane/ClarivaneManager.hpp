#pragma once

#include "nimbrel/Enhancement/Clarivane/ClarivaneConfig.hpp"
#include "nimbrel/Enhancement/Clarivane/ClarivaneStream.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace nimbrel {

// Voice-quality enhancement against a reference signal: opens one Clarivane
// model and enhances whole buffers or files in one call, each call on a
// stream of its own (so calls never share state), or hands out streams for
// signals that arrive in pieces. Blocking; any thread may call.
class ClarivaneManager {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int hopSize = 256;
    static constexpr int outputDelaySamples = 256;

    // From the package's model cache (<data folder>/Nimbrel/Models),
    // downloading the one file of the configuration when missing.
    explicit ClarivaneManager(ClarivaneConfig config = ClarivaneConfig::defaultConfig(),
                              const DownloadProgressHandler& progressHandler = {});
    // From "<modelDirectory>/<model file>"; no download.
    ClarivaneManager(ClarivaneConfig config, const std::filesystem::path& modelDirectory);
    // Around a loaded model (checked only when a stream is made on it).
    ClarivaneManager(ClarivaneConfig config, orvanta::platform::ml::MLModel model);

    const ClarivaneConfig& config() const noexcept { return config_; }
    bool isAvailable() const noexcept { return model_.has_value(); }

    // As many enhanced samples as `mic` holds.
    std::vector<float> process(std::span<const float> mic, std::span<const float> reference, std::stop_token stop = {});
    // Against silence.
    std::vector<float> process(std::span<const float> mic, std::stop_token stop = {});
    // Files converted to 16 kHz mono; the reference is cut or padded with
    // zeros at its end to the microphone's length (silence when absent).
    std::vector<float> process(const std::filesystem::path& micURL, const std::optional<std::filesystem::path>& referenceURL,
                               std::stop_token stop = {});

    std::unique_ptr<ClarivaneStream> makeStream() const;

private:
    AppLogger logger_{"ClarivaneManager"};
    ClarivaneConfig config_;
    AudioConverter audioConverter_;
    std::optional<orvanta::platform::ml::MLModel> model_;
};

}  // namespace nimbrel
