/*
 * Copies a captured block's raw bytes into a PcmBuffer, after checking format, range and byte
 * count in that order, so a failed copy leaves the target untouched.
 */
#include "platform/Audio/SampleBuffer.hpp"

#include <cstring>

namespace orvanta::platform::audio {

int SampleBuffer::copyPcmData(std::uint32_t offset, std::uint32_t count, PcmBuffer& buffer) const {
    if (!formatDescription || !formatDescription->isValid()) return kNoFormat;
    const PcmFormat& format = *formatDescription;
    if (buffer.format() != format) return kFormatMismatch;
    // Subtracting only after offset is known to fit keeps the unsigned arithmetic from wrapping,
    // as offset + count could.
    if (offset > numSamples || count > numSamples - offset || count > buffer.frameCapacity()) return kOutOfRange;
    const std::size_t sample = bytesPerSample(format.sampleFormat);
    // The division drops a trailing partial frame: with 4-byte frames, 1003 bytes cover 250.
    if (data.size() / format.bytesPerFrame() < numSamples) return kDataTooShort;
    if (count == 0) return kSuccess;
    if (format.interleaved) {
        std::memcpy(buffer.runData(0), data.data() + offset * format.bytesPerFrame(), count * format.bytesPerFrame());
    } else {
        // Channel runs are spaced by the whole block's numSamples, not by count, even for a
        // partial copy.
        const std::size_t runBytes = static_cast<std::size_t>(numSamples) * sample;
        for (std::uint32_t c = 0; c < format.channelCount; ++c)
            std::memcpy(buffer.runData(c), data.data() + c * runBytes + offset * sample, count * sample);
    }
    return kSuccess;
}

std::optional<PcmBuffer> SampleBuffer::pcmBuffer() const {
    if (!formatDescription || numSamples == 0) return std::nullopt;
    std::optional<PcmBuffer> buffer = PcmBuffer::make(*formatDescription, numSamples);
    if (!buffer) return std::nullopt;
    buffer->setFrameLength(numSamples);
    if (copyPcmData(0, numSamples, *buffer) != kSuccess) return std::nullopt;
    return buffer;
}

}  // namespace orvanta::platform::audio
