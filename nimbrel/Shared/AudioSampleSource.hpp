#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "nimbrel/Shared/AppLogger.hpp"

namespace nimbrel {

// Hands out any window of a recording on request.
class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;
    virtual std::int64_t sampleCount() const = 0;
    // Copies min(sampleCount - offset, count) samples from `offset` (a
    // negative offset counts as 0) to the start of `destination`; nothing
    // when count <= 0, the source is empty or the offset is past its end.
    virtual void copySamples(float* destination, std::int64_t offset, std::int64_t count) const = 0;
    // All samples in place, when the source holds them in memory in one run
    // (scans over a whole recording read them without copying); else empty.
    virtual std::span<const float> contiguousSamples() const { return {}; }
};

class ArrayAudioSampleSource final : public AudioSampleSource {
public:
    explicit ArrayAudioSampleSource(std::vector<float> samples) : samples(std::move(samples)) {}
    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples.size()); }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;
    std::span<const float> contiguousSamples() const override { return samples; }

    std::vector<float> samples;
};

// A recording converted to raw 32-bit floats in a temporary file that is
// mapped into memory. Copies share the mapping. The file lives until the
// owner calls cleanup(); the mapping until the last copy goes.
class DiskBackedAudioSampleSource final : public AudioSampleSource {
public:
    std::int64_t sampleCount() const override { return sampleCount_; }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;
    std::span<const float> contiguousSamples() const override;
    const std::filesystem::path& fileURL() const noexcept { return fileURL_; }
    static constexpr int floatStride = 4;
    // Removes the file; a failure is ignored.
    void cleanup() const;

private:
    friend struct AudioSourceFactory;
    struct Mapping;
    std::shared_ptr<const Mapping> mappedData_;
    std::filesystem::path fileURL_;
    std::int64_t sampleCount_ = 0;
};

class AudioSourceError : public std::exception {
public:
    explicit AudioSourceError(std::string message) : message_(std::move(message)), text_("Processing failed: " + message_) {}
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string message_;
    std::string text_;
};

// Makes disk-backed sources: converts an audio file, 16384 frames at a
// time, to mono floats at the model's rate in an owner-only temporary file
// ("nimbrel-streaming-<UUID>.raw") inside a private folder of this process,
// then maps it. On any failure the file is removed before the error leaves.
struct AudioSourceFactory {
    AudioSourceFactory();

    struct Result {
        DiskBackedAudioSampleSource source;
        double loadDuration = 0;  // seconds, from the call to the mapping
    };
    // Throws AudioSourceError.
    Result makeDiskBackedSource(const std::filesystem::path& file, int targetSampleRate) const;

    // The private folder (owner-only, made once per process, again if removed).
    static std::filesystem::path temporaryFolder();
    static std::filesystem::path makeTemporaryURL();

    AppLogger logger;
};

// The capture source of a live stream.
enum class AudioSource { microphone, system };

}  // namespace nimbrel
