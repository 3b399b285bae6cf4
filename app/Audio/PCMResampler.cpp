/*
 * Converts buffers one after the other through a converter that lives as long as the input format
 * stays the same, so its filter runs on across buffer borders. Input already in the target format
 * bypasses it. The holding_ flag links the two methods: convert sets it when the converter is fed,
 * and flush drains the filter only while it is set.
 */
#include "app/Audio/PCMResampler.hpp"

#include <stdexcept>

#include "platform/Audio/FormatConverter.hpp"

namespace orvanta {

using platform::audio::FormatConverter;
using platform::audio::PcmBuffer;
using platform::audio::PcmFormat;

PCMResampler::PCMResampler() = default;
PCMResampler::~PCMResampler() = default;

const PcmFormat& PCMResampler::targetFormat() {
    static const PcmFormat format = PcmFormat::standard(16000, 1);
    return format;
}

std::vector<float> PCMResampler::convert(const PcmBuffer& buffer) {
    if (buffer.format() == targetFormat()) {
        holding_ = false;  // what the converter held belongs before this audio
        auto samples = buffer.floatChannel(0);
        return std::vector<float>(samples.begin(), samples.end());
    }
    // An empty buffer leaves before the format check, so it neither builds a converter nor marks
    // anything as held.
    if (buffer.frameLength() == 0) return {};
    if (!converter_ || !inputFormat_ || *inputFormat_ != buffer.format()) {
        // Both are cleared before the build, so a format that is refused leaves no half-set state.
        // What the old converter still held is dropped with it.
        converter_.reset();
        inputFormat_.reset();
        try {
            converter_ = std::make_unique<FormatConverter>(buffer.format(), targetFormat());
        } catch (const std::invalid_argument&) {
            return {};  // the next buffer tries again
        }
        inputFormat_ = buffer.format();
        ++builds_;
    }
    holding_ = true;
    const double ratio = targetFormat().sampleRate / buffer.format().sampleRate;
    // From 48 kHz, 2048 frames give 682 after truncation, plus 64 makes 746. A larger burst is not
    // lost: the loop below empties the same buffer as often as needed.
    const auto capacity = static_cast<std::uint32_t>(ratio * buffer.frameLength()) + 64;
    auto output = PcmBuffer::make(targetFormat(), capacity);
    if (!output) return {};
    std::vector<float> result;
    // After this buffer the input reports no data for now rather than the end of the stream, so
    // the filter keeps its state for the next call.
    const auto input = FormatConverter::once(buffer, FormatConverter::InputStatus::noDataNow);
    // The filter releases its output in bursts: take all it has now.
    for (;;) {
        auto status = converter_->convert(*output, input);
        if (status == FormatConverter::OutputStatus::error) return {};
        auto samples = output->floatChannel(0);
        result.insert(result.end(), samples.begin(), samples.end());
        if (status != FormatConverter::OutputStatus::haveData) break;
    }
    return result;
}

std::vector<float> PCMResampler::flush() {
    if (!converter_ || !holding_) return {};
    holding_ = false;
    std::vector<float> result;
    auto output = PcmBuffer::make(targetFormat(), 2048);
    if (output) {
        const FormatConverter::InputBlock ended = [](std::uint32_t, FormatConverter::InputStatus& status) {
            status = FormatConverter::InputStatus::endOfStream;
            return static_cast<const PcmBuffer*>(nullptr);
        };
        for (;;) {
            const auto status = converter_->convert(*output, ended);
            auto samples = output->floatChannel(0);
            result.insert(result.end(), samples.begin(), samples.end());
            if (status != FormatConverter::OutputStatus::haveData) break;
        }
    }
    // Resets the converter's state, not the pointer: the next buffer in the same format reuses the
    // object and builds_ stays as it is.
    converter_->reset();
    return result;
}

}  // namespace orvanta
