#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Audio/PcmBuffer.hpp"

namespace orvanta::platform::audio {

// Converts a stream of PCM buffers from one format to another: sample type,
// layout, channels and rate. Rate conversion runs through soxr; its filter
// state carries over from one call to the next, so a stream cut into
// buffers converts exactly as it would whole. Channels: to one channel by
// the layer's down-mix (mixToMono's rule: the mean of the channels, (L + R)
// x 0.5 for two); from one channel by copying it into every output channel;
// equal counts channel by channel. Other channel pairs are refused.
//
// The caller supplies input through a callback, asked whenever the converter
// needs more. It answers with a buffer and `haveData`, with `noDataNow` when
// nothing is available at the moment (the stream goes on later), or with
// `endOfStream` once there will be no more; after that the converter drains
// what its filter still holds. A buffer handed over must stay alive until
// the callback is asked again or `convert` returns; the converter copies
// what it has not consumed by then.
//
// Rate conversion works in blocks: one call may give more or fewer frames
// than the rate ratio suggests (the very-high-quality filter holds about
// 30 ms, and releases output in bursts of up to about 70 ms). A caller that
// wants everything available now calls again while the status is haveData.
//
// One instance serves one stream on one thread at a time.
class FormatConverter {
public:
    enum class Quality {
        quick,     // cubic interpolation
        low,       // 16-bit, wide roll-off
        medium,    // 16-bit
        high,      // 20-bit
        veryHigh,  // 28-bit, the default
    };
    enum class InputStatus { haveData, noDataNow, endOfStream };
    enum class OutputStatus {
        haveData,     // the output is full; more may follow
        inputRanDry,  // the callback had nothing now; the output holds what could be made
        endOfStream,  // input ended and everything is out (later calls give no frames)
        error,        // see the error text; the output holds what was made before
    };
    // `framesWanted` is a hint: input frames that would about fill the output.
    using InputBlock = std::function<const PcmBuffer*(std::uint32_t framesWanted, InputStatus& status)>;
    // An input that hands `buffer` over once (an empty one not at all), then
    // answers `afterwards`: endOfStream to drain the filter, noDataNow when a
    // later call brings more. Copies share one state; `buffer` must outlive it.
    static InputBlock once(const PcmBuffer& buffer, InputStatus afterwards);

    // Throws std::invalid_argument when a format is not valid or the channel
    // pair is not one of the supported ones (see canConvert).
    FormatConverter(const PcmFormat& input, const PcmFormat& output, Quality quality = Quality::veryHigh);
    ~FormatConverter();
    FormatConverter(const FormatConverter&) = delete;
    FormatConverter& operator=(const FormatConverter&) = delete;

    static bool canConvert(const PcmFormat& input, const PcmFormat& output) noexcept;

    const PcmFormat& inputFormat() const noexcept;
    const PcmFormat& outputFormat() const noexcept;
    Quality quality() const noexcept;

    // Fills `output` (which must be in the output format) from its first
    // frame and sets its frame length.
    OutputStatus convert(PcmBuffer& output, const InputBlock& input, std::string* error = nullptr);

    // Forgets the filter state, pending input and the end of the stream.
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvanta::platform::audio
