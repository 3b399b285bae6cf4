#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Audio/PcmFormat.hpp"
#include "platform/Audio/SampleBuffer.hpp"

namespace orvanta::platform::audio {

// What a capture stream records.
enum class CaptureDevice {
    defaultInput,          // the sound server's default source (the microphone)
    defaultOutputMonitor,  // what the default output plays (the other side of a call)
};

struct CaptureRequest {
    CaptureDevice device = CaptureDevice::defaultInput;
    // The format to record in; none takes the device's own rate and channel
    // count, as interleaved 32-bit floats.
    std::optional<PcmFormat> format;
    // About how many frames one delivered block holds.
    std::uint32_t framesPerBlock = 2048;
    // Ask the server to put its echo-cancelling filter in front of the stream.
    bool echoCancellation = false;
    // Leave this process's own playback out of a monitor recording.
    bool excludeOwnPlayback = false;
};

// How a started stream turned out.
struct CaptureStarted {
    PcmFormat format;        // the format of every delivered block
    std::string deviceName;  // the server's name of the recorded device
    bool echoCancellationActive = false;
    std::string echoCancellationIssue;  // why it is not active, when it was asked for
    bool ownPlaybackExcluded = false;
};

class CaptureError : public std::runtime_error {
public:
    enum class Kind {
        noDevice,     // nothing to record from (no default device, or one without a usable format)
        unreachable,  // no sound server answers
        failed,       // the server refused the stream
    };
    CaptureError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// One recording from the sound server. Handlers are called on the stream's
// own thread; they must return quickly and must not call start or stop on
// the stream (hop to another thread first).
class AudioCaptureStream {
public:
    struct Handlers {
        std::function<void(const SampleBuffer&)> onBlock;
        // The device behind the stream changed: the default was switched, the
        // device was removed or the stream was moved. The stream may go on on
        // another device or fall silent; owners restart it.
        std::function<void()> onConfigurationChange;
        // The stream ended by itself (server gone, device failed), with a reason.
        std::function<void(const std::string&)> onStop;
    };

    virtual ~AudioCaptureStream() = default;
    // Throws CaptureError. A started stream must be stopped before it is
    // started again.
    virtual CaptureStarted start(const CaptureRequest& request, Handlers handlers) = 0;
    // Ends the recording; no handler is called once it returns. Idempotent.
    virtual void stop() noexcept = 0;
};

using AudioCaptureFactory = std::function<std::unique_ptr<AudioCaptureStream>()>;

// The PulseAudio backend (also the PulseAudio server of PipeWire desktops).
// `applicationName` is what the server shows for our streams.
std::unique_ptr<AudioCaptureStream> makePulseAudioCaptureStream(std::string applicationName = "Orvanta");
AudioCaptureFactory pulseAudioCaptureFactory(std::string applicationName = "Orvanta");

// A client currently recording from a source of the sound server.
struct RecordingClient {
    std::int32_t pid = 0;         // 0 when the client did not say
    std::string binaryName;       // the client's executable name, as it reported it
    std::string applicationName;  // its display name
    bool fromMonitor = false;     // records what an output plays, not a microphone
    bool corked = false;          // paused: not taking audio now
    bool operator==(const RecordingClient&) const = default;
};

// Lists the clients recording from the sound server.
class RecordingClientList {
public:
    virtual ~RecordingClientList() = default;
    // Every recording client; empty when the server cannot be reached.
    virtual std::vector<RecordingClient> clients() = 0;
};

std::unique_ptr<RecordingClientList> makePulseAudioRecordingClientList(std::string applicationName = "Orvanta");

}  // namespace orvanta::platform::audio
