#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Audio/PcmBuffer.hpp"
#include "tarrowind/Core/Audio/AudioProcessing.hpp"

namespace tarrowind {

// One capture from an input device: buffers in the device's format arrive on
// the source's own thread, one call per buffer, from start until pause or
// stop. The Platform audio layer's microphone capture plugs in behind this
// interface.
class AudioCaptureSource {
public:
    using BufferHandler = std::function<void(const orvanta::platform::audio::PcmBuffer&)>;

    virtual ~AudioCaptureSource() = default;
    // The device's format, known before the first buffer.
    virtual orvanta::platform::audio::PcmFormat inputFormat() const = 0;
    // Starts (or, after pause, continues) delivering; throws when the device
    // cannot be opened.
    virtual void start(BufferHandler handler) = 0;
    // Stops delivering until the next start; the handler is never called
    // after pause or stop return.
    virtual void pause() = 0;
    virtual void stop() = 0;
};

// The machine's input devices and how to open them.
class AudioCaptureBackend {
public:
    virtual ~AudioCaptureBackend() = default;
    virtual bool requestRecordPermission() = 0;
    // Devices with at least one input channel.
    virtual std::vector<AudioDevice> inputDevices() = 0;
    // A source on the device (the default input when absent), asking for
    // buffers of `bufferFrames` frames.
    virtual std::unique_ptr<AudioCaptureSource> makeSource(std::optional<std::uint32_t> device,
                                                           std::uint32_t bufferFrames) = 0;

    // The backend AudioProcessor uses when it is given none; null until the
    // host installs one.
    static std::shared_ptr<AudioCaptureBackend> shared();
    static void setShared(std::shared_ptr<AudioCaptureBackend> backend);
};

// A capture source fed from an audio file: it delivers the file's frames in
// buffers of the asked size, in real time or faster, then silence is not
// made up: the source just stops delivering at the end of the file.
class FileCaptureSource : public AudioCaptureSource {
public:
    // `speed` 1 paces buffers as a device would; larger values run faster;
    // 0 delivers as fast as the handler takes them.
    FileCaptureSource(std::filesystem::path path, std::uint32_t bufferFrames, double speed = 1);
    ~FileCaptureSource() override;

    orvanta::platform::audio::PcmFormat inputFormat() const override;
    void start(BufferHandler handler) override;
    void pause() override;
    void stop() override;

    // True once every frame of the file has been delivered.
    bool finished() const;

private:
    struct State;
    static void run(const std::shared_ptr<State>& state, std::stop_token stop);
    void halt();

    std::shared_ptr<State> state_;
    std::jthread thread_;
};

// A backend whose devices are audio files: device i plays files[i].
class FileCaptureBackend : public AudioCaptureBackend {
public:
    struct Device {
        AudioDevice device;
        std::filesystem::path file;
    };
    explicit FileCaptureBackend(std::vector<Device> devices, double speed = 1, bool permission = true);

    bool requestRecordPermission() override { return permission_; }
    std::vector<AudioDevice> inputDevices() override;
    std::unique_ptr<AudioCaptureSource> makeSource(std::optional<std::uint32_t> device,
                                                   std::uint32_t bufferFrames) override;

private:
    std::vector<Device> devices_;
    double speed_;
    bool permission_;
};

}  // namespace tarrowind
