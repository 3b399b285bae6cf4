#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Audio/PcmBuffer.hpp"

namespace orvanta::platform::audio {

// A block of captured audio as a capture source hands it over: the bytes of
// `numSamples` frames and the description of their format, absent when the
// source gave none. Interleaved data is one run of frames; non-interleaved
// data is one run per channel, back to back.
struct SampleBuffer {
    std::optional<PcmFormat> formatDescription;
    std::uint32_t numSamples = 0;
    std::vector<std::byte> data;

    // Statuses of copyPcmData.
    static constexpr int kSuccess = 0;
    static constexpr int kNoFormat = -1;         // no usable format description
    static constexpr int kFormatMismatch = -2;   // the target buffer has another format
    static constexpr int kOutOfRange = -3;       // frames beyond the block or the target's capacity
    static constexpr int kDataTooShort = -4;     // fewer bytes than the frames need

    // Copies frames [offset, offset + count) into the buffer from its first
    // frame (its frame length is left alone); kSuccess or a negative status.
    int copyPcmData(std::uint32_t offset, std::uint32_t count, PcmBuffer& buffer) const;

    // The block as a PCM buffer in its own format; none when it has no usable
    // format, no frames, or its bytes do not cover them.
    std::optional<PcmBuffer> pcmBuffer() const;
};

}  // namespace orvanta::platform::audio
