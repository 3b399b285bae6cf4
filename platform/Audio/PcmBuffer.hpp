#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/Audio/PcmFormat.hpp"

namespace orvanta::platform::audio {

// A block of PCM audio in one format: room for `frameCapacity` frames, of
// which the first `frameLength` are valid. Non-interleaved formats keep one
// run per channel; interleaved ones a single run with the channels
// alternating. Runs start 64-byte aligned. Copies are deep.
class PcmBuffer {
public:
    // None when the format is not valid or the buffer cannot be allocated
    // (over kMaxBufferBytes, or out of memory). The samples start zeroed and
    // frameLength at 0.
    static std::optional<PcmBuffer> make(const PcmFormat& format, std::uint32_t frameCapacity);

    PcmBuffer(const PcmBuffer& other);
    PcmBuffer& operator=(const PcmBuffer& other);
    PcmBuffer(PcmBuffer&&) noexcept = default;
    PcmBuffer& operator=(PcmBuffer&&) noexcept = default;
    ~PcmBuffer() = default;

    const PcmFormat& format() const noexcept { return format_; }
    std::uint32_t frameCapacity() const noexcept { return capacity_; }
    std::uint32_t frameLength() const noexcept { return length_; }
    // Throws std::out_of_range beyond the capacity.
    void setFrameLength(std::uint32_t frames);

    // Runs of samples: one per channel when non-interleaved, one in all when
    // interleaved; `stride` samples lie between two frames of a run.
    std::uint32_t runCount() const noexcept { return format_.interleaved ? 1 : format_.channelCount; }
    std::uint32_t stride() const noexcept { return format_.interleaved ? format_.channelCount : 1; }
    std::byte* runData(std::uint32_t run) noexcept;
    const std::byte* runData(std::uint32_t run) const noexcept;

    // Typed runs; nullptr when the sample format differs or the run does not exist.
    float* floatChannelData(std::uint32_t run) noexcept;
    const float* floatChannelData(std::uint32_t run) const noexcept;
    std::int16_t* int16ChannelData(std::uint32_t run) noexcept;
    const std::int16_t* int16ChannelData(std::uint32_t run) const noexcept;
    std::int32_t* int32ChannelData(std::uint32_t run) noexcept;
    const std::int32_t* int32ChannelData(std::uint32_t run) const noexcept;

    // The valid samples of one channel of a non-interleaved float32 buffer;
    // empty for any other layout or channel.
    std::span<const float> floatChannel(std::uint32_t channel) const noexcept;
    std::span<float> floatChannel(std::uint32_t channel) noexcept;

    // Sets every sample (of the whole capacity) to zero.
    void clear() noexcept;

    static constexpr std::size_t kMaxBufferBytes = std::size_t{4} << 30;

private:
    struct AlignedDelete {
        void operator()(std::byte* p) const noexcept;
    };
    PcmBuffer(const PcmFormat& format, std::uint32_t capacity, std::unique_ptr<std::byte[], AlignedDelete> data,
              std::size_t runBytes);

    PcmFormat format_;
    std::uint32_t capacity_ = 0;
    std::uint32_t length_ = 0;
    std::size_t runBytes_ = 0;  // bytes from one run's start to the next
    std::unique_ptr<std::byte[], AlignedDelete> data_;
};

}  // namespace orvanta::platform::audio
