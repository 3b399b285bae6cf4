/*
 * Brings audio files, PCM buffers, captured sample blocks and float arrays to a vector of mono
 * floats, and packs floats into 16-bit WAV images. Conversions meet in convertBuffer, which drives
 * the platform converter for one or two channels and passes wider input to linearResample. Files
 * are first mixed to mono chunk by chunk at their own rate and then resampled in one go. Input
 * that already fits is copied without a converter on the file, array and buffer routes.
 */
#include "nimbrel/Shared/AudioConverter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "platform/Audio/AudioFile.hpp"
#include "platform/Audio/FormatConverter.hpp"
#include "platform/Audio/Samples.hpp"
#include "platform/Audio/Wav.hpp"
#include "platform/Foundation/Overloaded.hpp"

namespace nimbrel {

namespace audio = orvanta::platform::audio;

namespace {

// Capacity of the output buffers after the first in convertBuffer, which collect what the
// converter still holds back.
constexpr std::uint32_t kDrainFrames = 4096;
// Lower bound for one file read: at 2000 Hz a chunk is 4096 frames, not 2000.
constexpr std::uint32_t kMinFileChunk = 4096;
// Reserving for a declared length is only an optimisation; a header must not
// make us allocate more than this before any sample is read.
constexpr std::int64_t kMaxReservation = 1 << 24;

// Appends channel 0 and ignores further channels. The vector grows first, because resize may move
// the storage that the span points into.
void appendFirstChannel(const PcmBuffer& buffer, std::vector<float>& out) {
    const std::size_t at = out.size();
    out.resize(at + buffer.frameLength());
    audio::readChannel(buffer, 0, 0, std::span<float>(out.data() + at, buffer.frameLength()));
}

}  // namespace

// Each case has its own lambda, so a new case in the variant needs one here to compile. The
// explicit std::string results matter because std::visit wants one return type from them all.
std::string AudioConverterError::describe(const Case& kind) {
    return std::visit(
        orvanta::platform::Overloaded{
            [](const ConversionFailed& c) { return "Audio conversion failed: " + c.underlying.value_or("Unknown error"); },
            [](const SampleBufferCopyFailed& c) {
                return "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(c.status) + ")";
            },
            [](const FailedToCreateConverter&) { return std::string("Failed to create audio converter"); },
            [](const FailedToCreateBuffer&) { return std::string("Failed to create conversion buffer"); },
            [](const SampleBufferFormatMissing&) {
                return std::string("Sample buffer is missing a valid audio format description.");
            },
            [](const FailedToCreateSourceFormat&) {
                return std::string("Failed to create a source audio format description for CMSampleBuffer.");
            },
        },
        kind);
}

AudioConverter::AudioConverter(std::optional<PcmFormat> targetFormat, bool debug)
    : logger_("AudioConverter"), targetFormat_(targetFormat.value_or(PcmFormat::standard(16000, 1))), debug_(debug) {}

AudioConverter AudioConverter::withSampleRate(double sampleRate, bool debug) {
    const PcmFormat format = PcmFormat::standard(sampleRate, 1);
    // Checked here so that a bad rate fails at construction instead of at the first conversion.
    if (!format.isValid()) throw std::invalid_argument("no audio format has a rate of " + sampleRateText(sampleRate) + " Hz");
    return AudioConverter(format, debug);
}

// Compares all four fields exactly, rate included. resampleBuffer takes its copy shortcut on this
// answer.
bool AudioConverter::isTargetFormat(const PcmFormat& format) const noexcept {
    return format.sampleRate == targetFormat_.sampleRate && format.channelCount == targetFormat_.channelCount &&
           format.sampleFormat == targetFormat_.sampleFormat && format.interleaved == targetFormat_.interleaved;
}

// Resamples once at the end, so the resampler sees one continuous signal instead of restarting at
// each chunk border. The price is that the whole mono track at the file's rate is held in memory.
std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& path) const {
    audio::AudioFile file(path);
    const PcmFormat processing = file.processingFormat();
    std::vector<float> samples;
    // The cap is 16777216 frames, about 17 minutes at 16000 Hz; longer files let the vector grow
    // while reading. A negative length reserves nothing.
    samples.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(file.length(), 0, kMaxReservation)));
    // The 4.0e9 limit keeps the cast within 32 bits.
    const std::uint32_t perChunk =
        std::max(kMinFileChunk, static_cast<std::uint32_t>(std::min(processing.sampleRate, 4.0e9)));
    while (file.framePosition() < file.length()) {
        const auto left = static_cast<std::uint64_t>(file.length() - file.framePosition());
        // The minimum is taken in 64 bits, so a long remainder is not cut before the comparison.
        // With full reads, 100000 frames at 44100 Hz arrive as 44100, 44100 and 11800.
        const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, perChunk));
        std::optional<PcmBuffer> buffer = PcmBuffer::make(processing, chunk);
        if (!buffer) throw AudioConverterError(AudioConverterError::FailedToCreateBuffer{});
        try {
            file.read(*buffer, chunk);
        } catch (const audio::AudioFileError&) {
            // With nothing in hand the error is passed on; later, the result looks like that of a
            // shorter file.
            if (samples.empty()) throw;
            break;  // keep what was read
        }
        // An empty read ends the loop even if the declared length has not been reached; otherwise
        // it could spin without progress.
        if (buffer->frameLength() == 0) break;
        const auto mono = extractMonoFloat32(*buffer);
        samples.insert(samples.end(), mono.begin(), mono.end());
    }
    if (samples.empty()) return samples;
    // The chunks are already mono, so just the rate can still differ; the target's channel count
    // plays no part here.
    if (processing.sampleRate != targetFormat_.sampleRate)
        return resampleWithConverter(samples, processing.sampleRate, targetFormat_.sampleRate);
    return samples;
}

std::vector<float> AudioConverter::extractMonoFloat32(const PcmBuffer& buffer) const {
    if (buffer.frameLength() == 0) return {};
    if (buffer.format().isStandardMono()) {
        const auto channel = buffer.floatChannel(0);
        return std::vector<float>(channel.begin(), channel.end());
    }
    const PcmFormat mono = PcmFormat::standard(buffer.format().sampleRate, 1);
    if (!mono.isValid()) throw AudioConverterError(AudioConverterError::FailedToCreateSourceFormat{});
    if (!audio::FormatConverter::canConvert(buffer.format(), mono))
        throw AudioConverterError(AudioConverterError::FailedToCreateConverter{});
    audio::FormatConverter converter(buffer.format(), mono);
    // Input and output rates are equal, so one output frame per input frame is enough and a single
    // convert call takes the whole buffer.
    std::optional<PcmBuffer> out = PcmBuffer::make(mono, buffer.frameCapacity());
    if (!out) throw AudioConverterError(AudioConverterError::FailedToCreateBuffer{});
    std::string error;
    const auto status = converter.convert(
        *out, audio::FormatConverter::once(buffer, audio::FormatConverter::InputStatus::endOfStream), &error);
    if (status == audio::FormatConverter::OutputStatus::error)
        throw AudioConverterError(AudioConverterError::ConversionFailed{error});
    const auto channel = out->floatChannel(0);
    return std::vector<float>(channel.begin(), channel.end());
}

std::vector<float> AudioConverter::resampleBuffer(const PcmBuffer& buffer) const {
    if (isTargetFormat(buffer.format())) {
        std::vector<float> out;
        if (buffer.floatChannelData(0)) appendFirstChannel(buffer, out);
        return out;
    }
    return convertBuffer(buffer, targetFormat_);
}

std::vector<float> AudioConverter::convertBuffer(const PcmBuffer& buffer, const PcmFormat& to) const {
    // Decided before the converter is consulted, so it is never asked to mix three or more
    // channels.
    if (buffer.format().channelCount >= 3) return linearResample(buffer, to);
    if (!to.isValid() || !audio::FormatConverter::canConvert(buffer.format(), to))
        throw AudioConverterError(AudioConverterError::FailedToCreateConverter{});
    audio::FormatConverter converter(buffer.format(), to, audio::FormatConverter::Quality::veryHigh);
    // Expected output length, rounded up: 1000 frames from 48000 to 16000 Hz give 333.3, hence
    // 334.
    const double firstCapacity = std::ceil(to.sampleRate / buffer.format().sampleRate * buffer.frameLength());
    // The negated comparison also rejects NaN. It has to come before the cast, since converting an
    // out-of-range double to an integer is undefined.
    if (!(firstCapacity <= std::numeric_limits<std::uint32_t>::max()))
        throw AudioConverterError(AudioConverterError::FailedToCreateBuffer{});
    std::vector<float> result;
    result.reserve(static_cast<std::size_t>(firstCapacity));

    // The source is handed over once; every later request hears "end of stream".
    const auto input = audio::FormatConverter::once(buffer, audio::FormatConverter::InputStatus::endOfStream);
    std::uint32_t capacity = static_cast<std::uint32_t>(firstCapacity);
    // The first pass has room for the expected length; later passes fetch the converter's tail in
    // blocks of kDrainFrames. Only the end-of-stream status ends the loop normally, so a full or
    // empty buffer alone does not stop it.
    for (;;) {
        std::optional<PcmBuffer> out = PcmBuffer::make(to, capacity);
        if (!out) throw AudioConverterError(AudioConverterError::FailedToCreateBuffer{});
        std::string error;
        const auto status = converter.convert(*out, input, &error);
        if (status == audio::FormatConverter::OutputStatus::error)
            throw AudioConverterError(AudioConverterError::ConversionFailed{error});
        if (out->frameLength() > 0) appendFirstChannel(*out, result);
        if (status == audio::FormatConverter::OutputStatus::endOfStream) break;
        capacity = kDrainFrames;
    }
    if (debug_) {
        const double ratio = buffer.frameLength() ? static_cast<double>(result.size()) / buffer.frameLength() : 0.0;
        logger_.debug("Audio conversion: " + std::to_string(buffer.frameLength()) + " samples → " +
                      std::to_string(result.size()) + " samples, ratio: " + std::to_string(ratio));
    }
    return result;
}

// Takes nothing but the rate from the target format. The channels are averaged first, so
// resampling runs once over one signal, and equal rates return the average as it is.
std::vector<float> AudioConverter::linearResample(const PcmBuffer& buffer, const PcmFormat& to) const {
    if (buffer.format().sampleFormat != audio::SampleFormat::float32)
        throw AudioConverterError(AudioConverterError::FailedToCreateBuffer{});
    const std::vector<float> mono = audio::mixToMono(buffer);
    const double from = buffer.format().sampleRate;
    if (debug_)
        logger_.debug("Manual resampling: " + std::to_string(buffer.format().channelCount) + " channels → mono, " +
                      sampleRateText(from) + "Hz → " + sampleRateText(to.sampleRate) + "Hz");
    if (from == to.sampleRate) return mono;
    return audio::linearResample(mono, from, to.sampleRate);
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double sampleRate) const {
    if (samples.empty()) return {};
    if (sampleRate != targetFormat_.sampleRate) return resampleWithConverter(samples, sampleRate, targetFormat_.sampleRate);
    return std::vector<float>(samples.begin(), samples.end());
}

std::vector<float> AudioConverter::resampleWithConverter(std::span<const float> samples, double fromRate,
                                                         double toRate) const {
    const PcmFormat from = PcmFormat::standard(fromRate, 1);
    const PcmFormat to = PcmFormat::standard(toRate, 1);
    if (!from.isValid() || !to.isValid()) throw AudioConverterError(AudioConverterError::FailedToCreateSourceFormat{});
    // Buffer lengths are 32-bit; without this check 4294967296 samples would be cast to 0.
    if (samples.size() > std::numeric_limits<std::uint32_t>::max())
        throw AudioConverterError(AudioConverterError::FailedToCreateBuffer{});
    std::optional<PcmBuffer> buffer = PcmBuffer::make(from, static_cast<std::uint32_t>(samples.size()));
    if (!buffer) throw AudioConverterError(AudioConverterError::FailedToCreateBuffer{});
    // make receives a capacity; convertBuffer goes by the frame length, which has to be set
    // separately.
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    audio::writeChannel(*buffer, 0, 0, samples);
    return convertBuffer(*buffer, to);
}

// A missing format and an invalid one raise different errors. An empty block skips the copy and
// yields an empty buffer in the block's own format.
PcmBuffer AudioConverter::extractPcmBuffer(const SampleBuffer& sampleBuffer) const {
    if (!sampleBuffer.formatDescription) throw AudioConverterError(AudioConverterError::SampleBufferFormatMissing{});
    if (!sampleBuffer.formatDescription->isValid())
        throw AudioConverterError(AudioConverterError::FailedToCreateSourceFormat{});
    std::optional<PcmBuffer> buffer = PcmBuffer::make(*sampleBuffer.formatDescription, sampleBuffer.numSamples);
    if (!buffer) throw AudioConverterError(AudioConverterError::FailedToCreateBuffer{});
    buffer->setFrameLength(sampleBuffer.numSamples);
    if (sampleBuffer.numSamples > 0) {
        const int status = sampleBuffer.copyPcmData(0, sampleBuffer.numSamples, *buffer);
        if (status != SampleBuffer::kSuccess) throw AudioConverterError(AudioConverterError::SampleBufferCopyFailed{status});
    }
    // The buffer inside the optional is an lvalue, so without std::move it would not be moved out.
    return std::move(*buffer);
}

// Unlike resampleBuffer, this has no shortcut for input already in the target format.
std::vector<float> AudioConverter::resampleSampleBuffer(const SampleBuffer& sampleBuffer) const {
    return convertBuffer(extractPcmBuffer(sampleBuffer), targetFormat_);
}

std::string AudioWAV::data(std::span<const float> samples, double sampleRate, bool normalize) {
    // Written as a negation so that NaN is refused along with negative rates.
    if (!(sampleRate >= 0) || sampleRate >= 4294967296.0)
        throw std::invalid_argument("a WAV sample rate lies in [0, 2^32)");
    float peak = 0;
    for (float s : samples)
        if (std::fabs(s) > peak) peak = std::fabs(s);
    const bool scale = normalize && peak > 0;
    std::vector<std::int16_t> pcm(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // With a peak of 0.5, a sample of 0.25 becomes 0.5, then 16383.5, stored as 16383. An
        // infinite peak turns finite samples into 0 and the infinite ones into NaN.
        float v = scale ? samples[i] / peak : samples[i];
        // Must precede the clamp, which lets NaN through to a cast where it is undefined.
        if (std::isnan(v)) v = 0;
        v = std::clamp(v, -1.0f, 1.0f);
        pcm[i] = static_cast<std::int16_t>(v * 32767.0f);
    }
    std::string image = audio::wav16FileImage(pcm, 1, static_cast<std::uint32_t>(sampleRate));
    // The byte rate is the given rate times two, truncated, which differs
    // from twice the truncated rate for a fractional rate.
    const double byteRate = std::trunc(sampleRate * 2);
    // A rate of 2147483648 passes the first check but doubles to 4294967296, one more than the
    // field can hold.
    if (byteRate > std::numeric_limits<std::uint32_t>::max()) throw std::invalid_argument("WAV byte rate out of range");
    const auto value = static_cast<std::uint32_t>(byteRate);
    // Bytes 28 to 31 of the header hold the byte rate, lowest byte first. A rate of 11025.5 stores
    // 22051 here, where the truncated rate would give 22050.
    for (int i = 0; i < 4; ++i) image[28 + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return image;
}

std::string sampleRateText(double rate) {
    char text[64];
    // snprintf cuts longer text to 63 characters and terminates it, so a huge rate prints
    // shortened.
    std::snprintf(text, sizeof text, "%.1f", rate);
    return text;
}

}  // namespace nimbrel
