/*
 * Converts between the raw samples of a PcmBuffer and plain floats, and builds mixing and
 * resampling on top. Channel reads and writes first check the range, then reduce either layout to
 * a start pointer and a stride, so one loop per sample format serves both interleaved and separate
 * channels. mixToMono goes through readChannel and so accepts each format handled there, while
 * linearResample works on float spans alone and never sees a buffer. No state is kept between
 * calls.
 */
#include "platform/Audio/Samples.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace orvanta::platform::audio {

namespace {

void checkRange(const PcmBuffer& buffer, std::uint32_t channel, std::uint32_t offset, std::size_t count) {
    if (channel >= buffer.format().channelCount)
        throw std::out_of_range("channel " + std::to_string(channel) + " of a buffer with " +
                                std::to_string(buffer.format().channelCount));
    // The limit is the capacity, not the frame length, so a channel can be filled before the
    // buffer's length is set. Comparing count with the remaining room avoids the overflow that
    // offset + count could have.
    if (offset > buffer.frameCapacity() || count > buffer.frameCapacity() - offset)
        throw std::out_of_range("frames beyond the buffer's capacity");
}

// Where one channel's samples start and how far apart they lie.
struct ChannelRun {
    const std::byte* base;
    std::size_t stride;  // in samples
};

// For interleaved 16-bit stereo, channel 1 starts 2 bytes in with a stride of 2, so its frame 3
// lies 6 samples past base. Separate channels have their own run and a stride of 1.
ChannelRun channelRun(const PcmBuffer& buffer, std::uint32_t channel) {
    if (buffer.format().interleaved)
        return {buffer.runData(0) + channel * bytesPerSample(buffer.format().sampleFormat),
                buffer.format().channelCount};
    return {buffer.runData(channel), 1};
}

// T must match the buffer's sample format, since the bytes are reinterpreted, not converted. Both
// offset and i count frames, hence the multiplication by the stride.
template <typename T>
void readAs(const ChannelRun& run, std::uint32_t offset, std::span<float> out, float scale) {
    const T* p = reinterpret_cast<const T*>(run.base) + offset * run.stride;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(p[i * run.stride]) * scale;
}

// With a fullScale of 32768, 0.5 becomes 16384 and -1.0 becomes -32768, while 1.0 gives 32768 and
// is clipped to 32767. The work is done in double because the 32-bit upper limit, 2147483647, has
// no exact float.
template <typename T>
void writeInteger(std::byte* base, std::size_t stride, std::uint32_t offset, std::span<const float> in, double fullScale) {
    T* p = reinterpret_cast<T*>(base) + offset * stride;
    const double lo = -fullScale;
    const double hi = fullScale - 1;
    for (std::size_t i = 0; i < in.size(); ++i) {
        double v = std::nearbyint(static_cast<double>(in[i]) * fullScale);
        // Clipping must come before the cast, which is undefined for values T cannot hold. The
        // negated test is what catches NaN, as v < lo would be false for it.
        if (!(v >= lo)) v = lo;  // NaN lands here too
        if (v > hi) v = hi;
        p[i * stride] = static_cast<T>(v);
    }
}

}  // namespace

void readChannel(const PcmBuffer& buffer, std::uint32_t channel, std::uint32_t offset, std::span<float> out) {
    checkRange(buffer, channel, offset, out.size());
    const ChannelRun run = channelRun(buffer, channel);
    switch (buffer.format().sampleFormat) {
        case SampleFormat::float32:
            // A stride of 1 also covers interleaved mono, so the samples are contiguous and can be
            // copied as they are.
            if (run.stride == 1) {
                if (!out.empty()) std::memcpy(out.data(), reinterpret_cast<const float*>(run.base) + offset, out.size_bytes());
            } else {
                readAs<float>(run, offset, out, 1.0f);
            }
            break;
        case SampleFormat::float64: {
            const double* p = reinterpret_cast<const double*>(run.base) + offset * run.stride;
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(p[i * run.stride]);
            break;
        }
        case SampleFormat::int16: readAs<std::int16_t>(run, offset, out, 1.0f / 32768.0f); break;
        // Dividing by a power of two is exact in double, so the only rounding is in the final cast
        // to float.
        case SampleFormat::int32: {
            const std::int32_t* p = reinterpret_cast<const std::int32_t*>(run.base) + offset * run.stride;
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] = static_cast<float>(static_cast<double>(p[i * run.stride]) / 2147483648.0);
            break;
        }
    }
}

void writeChannel(PcmBuffer& buffer, std::uint32_t channel, std::uint32_t offset, std::span<const float> in) {
    checkRange(buffer, channel, offset, in.size());
    const ChannelRun run = channelRun(buffer, channel);
    // channelRun takes a const buffer and returns a const pointer; the buffer here is mutable, so
    // its samples may be written.
    std::byte* base = const_cast<std::byte*>(run.base);
    switch (buffer.format().sampleFormat) {
        case SampleFormat::float32: {
            float* p = reinterpret_cast<float*>(base) + offset * run.stride;
            if (run.stride == 1) {
                if (!in.empty()) std::memcpy(p, in.data(), in.size_bytes());
            } else {
                for (std::size_t i = 0; i < in.size(); ++i) p[i * run.stride] = in[i];
            }
            break;
        }
        // Floating-point formats are stored without clipping, so values beyond -1 to 1 survive,
        // unlike in the integer cases.
        case SampleFormat::float64: {
            double* p = reinterpret_cast<double*>(base) + offset * run.stride;
            for (std::size_t i = 0; i < in.size(); ++i) p[i * run.stride] = in[i];
            break;
        }
        case SampleFormat::int16: writeInteger<std::int16_t>(base, run.stride, offset, in, 32768.0); break;
        case SampleFormat::int32: writeInteger<std::int32_t>(base, run.stride, offset, in, 2147483648.0); break;
    }
}

void copyFrames(const PcmBuffer& from, std::uint32_t fromOffset, PcmBuffer& to, std::uint32_t toOffset,
                std::uint32_t count) {
    if (from.format() != to.format()) throw std::invalid_argument("copyFrames between different formats");
    if (fromOffset > from.frameCapacity() || count > from.frameCapacity() - fromOffset ||
        toOffset > to.frameCapacity() || count > to.frameCapacity() - toOffset)
        throw std::out_of_range("frames beyond a buffer's capacity");
    if (count == 0) return;
    // This is the size of one frame within one run: all channels when interleaved, a single sample
    // otherwise.
    const std::size_t frameBytes =
        from.format().interleaved ? from.format().bytesPerFrame() : bytesPerSample(from.format().sampleFormat);
    // memmove allows the two ranges to overlap, as when frames are shifted within one buffer.
    for (std::uint32_t run = 0; run < from.runCount(); ++run)
        std::memmove(to.runData(run) + toOffset * frameBytes, from.runData(run) + fromOffset * frameBytes,
                     count * frameBytes);
}

std::vector<float> mixToMono(const PcmBuffer& buffer) {
    // Only the valid frames are mixed, not the whole capacity; an empty buffer gives an empty
    // result.
    const std::uint32_t frames = buffer.frameLength();
    const std::uint32_t channels = buffer.format().channelCount;
    std::vector<float> mono(frames, 0.0f);
    if (frames == 0 || channels == 0) return mono;
    if (channels == 1) {
        readChannel(buffer, 0, 0, mono);
        return mono;
    }
    // One scratch vector is reused, as readChannel overwrites all of it on each pass.
    std::vector<float> channel(frames);
    for (std::uint32_t c = 0; c < channels; ++c) {
        readChannel(buffer, c, 0, channel);
        for (std::uint32_t i = 0; i < frames; ++i) mono[i] += channel[i];
    }
    const float scale = 1.0f / static_cast<float>(channels);
    for (float& v : mono) v *= scale;
    return mono;
}

std::vector<float> linearResample(std::span<const float> mono, double fromRate, double toRate) {
    if (fromRate == toRate) return std::vector<float>(mono.begin(), mono.end());
    // The negated comparisons reject NaN as well as zero and negative rates.
    if (!(fromRate > 0) || !(toRate > 0) || !std::isfinite(fromRate) || !std::isfinite(toRate))
        throw std::invalid_argument("linearResample needs two positive finite rates");
    const double ratio = fromRate / toRate;
    // The length stays a double until it has been checked, since an extreme ratio can make it
    // infinite or NaN, and casting that to an integer is undefined.
    const double wanted = std::trunc(static_cast<double>(mono.size()) / ratio);
    // A rate pair that asks for more than this is not a conversion but an error.
    if (!(wanted >= 0) || wanted > static_cast<double>(std::size_t{1} << 36))
        throw std::length_error("linearResample output too long");
    std::vector<float> out(static_cast<std::size_t>(wanted), 0.0f);
    const std::size_t n = mono.size();
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Going from 24000 to 16000 gives a ratio of 1.5, so 6 inputs yield 4 outputs. Output 1
        // sits at 1.5 and is the average of inputs 1 and 2. Computing each position from i, not by
        // repeated addition, keeps rounding errors from building up.
        const double position = ratio * static_cast<double>(i);
        const double whole = std::floor(position);
        // Skipping leaves the zero the vector was filled with.
        if (whole >= static_cast<double>(n)) continue;
        const std::size_t k = static_cast<std::size_t>(whole);
        if (k + 1 < n) {
            const float f = static_cast<float>(position - whole);
            out[i] = (1.0f - f) * mono[k] + mono[k + 1] * f;
        } else {
            // The last input has no right neighbour and is held: doubling the rate of 2 samples
            // puts output 3 at 1.5, which takes input 1 unchanged.
            out[i] = mono[k];
        }
    }
    return out;
}

}  // namespace orvanta::platform::audio
