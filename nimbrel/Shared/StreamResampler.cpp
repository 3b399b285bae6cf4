/*
 * Converts one mono stream of float samples to a fixed target rate, block by block, with a single
 * converter kept alive between calls so the filter state carries on. convert opens the stream when
 * none is active, finish ends it, and both hand an input callback to run, which appends the
 * converter's output to the caller's vector. The input and output buffers are reused from call to
 * call, and start drops them because they were made in the previous converter's formats.
 */
#include "nimbrel/Shared/StreamResampler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "nimbrel/Shared/AudioConverter.hpp"
#include "platform/Audio/PcmBuffer.hpp"

namespace nimbrel {

namespace audio = orvanta::platform::audio;

void StreamResampler::convert(std::span<const float> samples, double fromRate, std::vector<float>& out) {
    // The old stream is drained first, so its filter tail lands in out ahead of the samples at the
    // new rate. finish also clears converter_, which is what makes the next line open a new one.
    if (converter_ && fromRate != fromRate_) finish(out);
    if (!converter_) start(fromRate);
    auto& in = inputBuffer(samples.size());
    in.setFrameLength(static_cast<std::uint32_t>(samples.size()));
    audio::writeChannel(in, 0, 0, samples);
    // noDataNow marks a pause and not the end, so the converter holds back its tail for the next
    // block.
    run(audio::FormatConverter::once(in, audio::FormatConverter::InputStatus::noDataNow), out, false);
}

void StreamResampler::finish(std::vector<float>& out) {
    if (!converter_) return;
    const auto input = [](std::uint32_t, audio::FormatConverter::InputStatus& status) -> const audio::PcmBuffer* {
        status = audio::FormatConverter::InputStatus::endOfStream;
        return nullptr;
    };
    run(input, out, true);
    converter_.reset();
}

void StreamResampler::start(double fromRate) {
    const auto from = audio::PcmFormat::standard(fromRate, 1);
    const auto to = audio::PcmFormat::standard(targetRate_, 1);
    if (!std::isfinite(fromRate) || fromRate <= 0 || !from.isValid() || !to.isValid()) {
        throw AudioConverterError(AudioConverterError::FailedToCreateSourceFormat{});
    }
    if (!audio::FormatConverter::canConvert(from, to)) throw AudioConverterError(AudioConverterError::FailedToCreateConverter{});
    converter_ = std::make_unique<audio::FormatConverter>(from, to);
    fromRate_ = fromRate;
    output_.reset();
    input_.reset();
}

audio::PcmBuffer& StreamResampler::inputBuffer(std::size_t frames) {
    // Buffers count frames in 32 bits. Refusing larger blocks here keeps the cast in convert from
    // wrapping, since convert asks for the buffer before it sets the length.
    if (frames > std::numeric_limits<std::uint32_t>::max()) throw AudioConverterError(AudioConverterError::FailedToCreateBuffer{});
    if (!input_ || input_->frameCapacity() < frames) {
        // The floor of 4096 frames spares small blocks a reallocation: blocks of 1000 and then
        // 3000 frames share one buffer, while a block of 5000 replaces it with one of 5000.
        input_ = audio::PcmBuffer::make(converter_->inputFormat(), static_cast<std::uint32_t>(std::max<std::size_t>(frames, 4096)));
        if (!input_) throw AudioConverterError(AudioConverterError::FailedToCreateBuffer{});
    }
    return *input_;
}

void StreamResampler::run(const audio::FormatConverter::InputBlock& input, std::vector<float>& out, bool draining) {
    if (!output_) {
        output_ = audio::PcmBuffer::make(converter_->outputFormat(), 8192);
        if (!output_) throw AudioConverterError(AudioConverterError::FailedToCreateBuffer{});
    }
    for (;;) {
        std::string error;
        const auto status = converter_->convert(*output_, input, &error);
        if (status == audio::FormatConverter::OutputStatus::error) {
            // A failed converter is dropped, so the next convert starts a new stream. Samples
            // appended by earlier rounds stay in out.
            converter_.reset();
            throw AudioConverterError(AudioConverterError::ConversionFailed{error});
        }
        const auto made = output_->floatChannel(0).first(output_->frameLength());
        out.insert(out.end(), made.begin(), made.end());
        if (status == audio::FormatConverter::OutputStatus::haveData) continue;
        // A normal block is done as soon as the converter has no more output ready; a drain goes
        // on until endOfStream.
        if (!draining || status == audio::FormatConverter::OutputStatus::endOfStream) return;
    }
}

}  // namespace nimbrel
