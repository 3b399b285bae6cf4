#pragma once

#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace nimbrel {

// Failures of the frame-level detector; the description is the speech
// package's general processing text ("ASR processing failed: " + message).
class FsmnVadError : public std::exception {
public:
    explicit FsmnVadError(std::string message) : message_(std::move(message)), description_("ASR processing failed: " + message_) {}
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string message_;
    std::string description_;
};

struct FsmnVadSegment {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    bool operator==(const FsmnVadSegment&) const = default;
};

// The two stages of the frame-level detector: waveform to 10 ms frame
// features, and features to per-frame class scores (class 0: silence).
struct FsmnVadModels {
    orvanta::platform::ml::MLModel preprocessor;
    orvanta::platform::ml::MLModel scorer;

    // The repository folder ("<models>/fsmn-vad"), fetched when the compiled
    // models are not both there (or always, with `force`).
    static std::filesystem::path download(bool force = false, const DownloadProgressHandler& progressHandler = {});
    // Each stage from "<name>.mlmodelc", else from "<name>.mlpackage"
    // compiled first; FsmnVadError when neither is there.
    static FsmnVadModels load(const std::filesystem::path& folder);
    static FsmnVadModels downloadAndLoad(const DownloadProgressHandler& progressHandler = {});
    static bool modelsExist(const std::filesystem::path& folder);
};

// The frame-level voice-activity detector: silence probabilities per 10 ms
// frame over windows of at most 488320 samples, then a 20-frame sliding
// window state machine cuts speech segments (at most 60 s each). One
// detection at a time; blocking.
class FsmnVadManager {
public:
    static constexpr std::size_t windowSamples = 488320;

    explicit FsmnVadManager(FsmnVadModels models) : models_(std::move(models)) {}
    static FsmnVadManager load(const DownloadProgressHandler& progressHandler = {});
    FsmnVadManager(FsmnVadManager&& other) noexcept : models_(std::move(other.models_)) {}

    std::vector<FsmnVadSegment> detect(const std::filesystem::path& audioURL);
    std::vector<FsmnVadSegment> detect(std::span<const float> audio);

    // Segments from per-frame silence probabilities (frame i covers 10 i to
    // 10 i + 10 ms).
    static std::vector<FsmnVadSegment> decide(std::span<const float> silence);

private:
    std::vector<float> silenceProbabilities(std::span<const float> audio);
    std::vector<float> chunkSilence(std::span<const float> window);

    FsmnVadModels models_;
    std::mutex mutex_;
};

}  // namespace nimbrel
