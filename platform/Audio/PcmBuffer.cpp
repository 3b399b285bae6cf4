/*
 * Holds PCM samples in one aligned, zeroed block divided into equal runs: a single run for
 * interleaved audio, or one per channel otherwise. make() computes the layout and reports failure
 * as an empty optional, while copying throws. The typed accessors all go through runData() and
 * give null when the sample type or run does not match. Capacity fixes the memory, while the frame
 * length only marks how much of it counts as audio.
 */
#include "platform/Audio/PcmBuffer.hpp"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace orvanta::platform::audio {

namespace {

constexpr std::size_t kAlignment = 64;

// Rounds up to a multiple of 64: 1 becomes 64, 100 becomes 128, and 0 stays 0.
std::size_t roundUp(std::size_t n) { return (n + kAlignment - 1) / kAlignment * kAlignment; }

std::byte* allocate(std::size_t bytes) {
    // Asking for at least 64 bytes gives an empty buffer a real address, so null can only mean
    // that the allocation failed.
    return static_cast<std::byte*>(::operator new(bytes == 0 ? kAlignment : bytes, std::align_val_t(kAlignment),
                                                  std::nothrow));
}

}  // namespace

// Memory from the aligned form of new has to be released by the aligned form of delete, which the
// default deleter for bytes would not use.
void PcmBuffer::AlignedDelete::operator()(std::byte* p) const noexcept {
    ::operator delete(p, std::align_val_t(kAlignment));
}

std::optional<PcmBuffer> PcmBuffer::make(const PcmFormat& format, std::uint32_t frameCapacity) {
    if (!format.isValid()) return std::nullopt;
    const std::size_t sample = bytesPerSample(format.sampleFormat);
    // For 100 stereo float32 frames, planar gives two runs of 400 bytes, each rounded to 448, so
    // the second channel starts at byte 448 of 896. Interleaved gives one run of 800, rounded to
    // 832.
    const std::size_t perRun = format.interleaved ? sample * format.channelCount : sample;
    const std::size_t runs = format.interleaved ? 1 : format.channelCount;
    const std::size_t runBytes = roundUp(perRun * frameCapacity);
    // Dividing the limit avoids the overflow that multiplying first could cause; the zero test
    // protects the division when the capacity is 0.
    if (runBytes != 0 && runs > kMaxBufferBytes / runBytes) return std::nullopt;
    const std::size_t total = runBytes * runs;
    std::unique_ptr<std::byte[], AlignedDelete> data(allocate(total));
    if (!data) return std::nullopt;
    std::memset(data.get(), 0, total);
    return PcmBuffer(format, frameCapacity, std::move(data), runBytes);
}

PcmBuffer::PcmBuffer(const PcmFormat& format, std::uint32_t capacity, std::unique_ptr<std::byte[], AlignedDelete> data,
                     std::size_t runBytes)
    : format_(format), capacity_(capacity), runBytes_(runBytes), data_(std::move(data)) {}

PcmBuffer::PcmBuffer(const PcmBuffer& other)
    : format_(other.format_), capacity_(other.capacity_), length_(other.length_), runBytes_(other.runBytes_) {
    // Copies the whole capacity, including frames beyond the current length.
    const std::size_t total = runBytes_ * other.runCount();
    data_.reset(allocate(total));
    if (!data_) throw std::bad_alloc();
    if (total > 0) std::memcpy(data_.get(), other.data_.get(), total);
}

PcmBuffer& PcmBuffer::operator=(const PcmBuffer& other) {
    // The copy is completed before anything is replaced, so a failed allocation leaves this buffer
    // as it was.
    if (this != &other) *this = PcmBuffer(other);
    return *this;
}

void PcmBuffer::setFrameLength(std::uint32_t frames) {
    if (frames > capacity_)
        throw std::out_of_range("frame length " + std::to_string(frames) + " beyond the capacity of " +
                                std::to_string(capacity_));
    // Samples are not touched: a longer length exposes whatever the memory already holds.
    length_ = frames;
}

std::byte* PcmBuffer::runData(std::uint32_t run) noexcept {
    // Run lengths are multiples of 64, so each run starts aligned like the first.
    return run < runCount() ? data_.get() + runBytes_ * run : nullptr;
}

const std::byte* PcmBuffer::runData(std::uint32_t run) const noexcept {
    return run < runCount() ? data_.get() + runBytes_ * run : nullptr;
}

float* PcmBuffer::floatChannelData(std::uint32_t run) noexcept {
    // The pointer reaches over the full capacity, not just the frame length. For interleaved
    // audio, run 0 holds all channels side by side.
    return format_.sampleFormat == SampleFormat::float32 ? reinterpret_cast<float*>(runData(run)) : nullptr;
}
const float* PcmBuffer::floatChannelData(std::uint32_t run) const noexcept {
    return format_.sampleFormat == SampleFormat::float32 ? reinterpret_cast<const float*>(runData(run)) : nullptr;
}
std::int16_t* PcmBuffer::int16ChannelData(std::uint32_t run) noexcept {
    return format_.sampleFormat == SampleFormat::int16 ? reinterpret_cast<std::int16_t*>(runData(run)) : nullptr;
}
const std::int16_t* PcmBuffer::int16ChannelData(std::uint32_t run) const noexcept {
    return format_.sampleFormat == SampleFormat::int16 ? reinterpret_cast<const std::int16_t*>(runData(run)) : nullptr;
}
std::int32_t* PcmBuffer::int32ChannelData(std::uint32_t run) noexcept {
    return format_.sampleFormat == SampleFormat::int32 ? reinterpret_cast<std::int32_t*>(runData(run)) : nullptr;
}
const std::int32_t* PcmBuffer::int32ChannelData(std::uint32_t run) const noexcept {
    return format_.sampleFormat == SampleFormat::int32 ? reinterpret_cast<const std::int32_t*>(runData(run)) : nullptr;
}

std::span<const float> PcmBuffer::floatChannel(std::uint32_t channel) const noexcept {
    // An interleaved run cannot be seen as one contiguous channel, so the span is empty.
    if (format_.interleaved) return {};
    const float* data = floatChannelData(channel);
    return data ? std::span<const float>(data, length_) : std::span<const float>();
}

std::span<float> PcmBuffer::floatChannel(std::uint32_t channel) noexcept {
    if (format_.interleaved) return {};
    float* data = floatChannelData(channel);
    // The span ends at the frame length, so a writer has to set that first.
    return data ? std::span<float>(data, length_) : std::span<float>();
}

void PcmBuffer::clear() noexcept {
    // Silences the full capacity and leaves the frame length unchanged.
    const std::size_t total = runBytes_ * runCount();
    if (total > 0) std::memset(data_.get(), 0, total);
}

}  // namespace orvanta::platform::audio
