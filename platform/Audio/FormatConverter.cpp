/*
 * Pulls input buffers through a callback and turns them into output frames in two stages: mix()
 * reads a chunk as planar floats and maps it to the output's channels, then the chunk is either
 * stored directly or, when the rates differ, passed through soxr. All stream state lives in Impl
 * and survives between calls: the unread part of the input, the filter's memory and the two end
 * flags. Input is only borrowed during a call, so convert() saves any unread rest before it
 * returns. Once the callback has reported the end, it is not asked again until reset().
 */
#include "platform/Audio/FormatConverter.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/Audio/Samples.hpp"

namespace orvanta::platform::audio {

namespace {

// Input frames turned into floats at a time: bounds the scratch memory.
constexpr std::uint32_t kChunkFrames = 4096;

// The return after the switch covers a value outside the enumerators, which falls back to the best
// quality.
unsigned long recipe(FormatConverter::Quality quality) {
    switch (quality) {
        case FormatConverter::Quality::quick: return SOXR_QQ;
        case FormatConverter::Quality::low: return SOXR_LQ;
        case FormatConverter::Quality::medium: return SOXR_MQ;
        case FormatConverter::Quality::high: return SOXR_HQ;
        case FormatConverter::Quality::veryHigh: return SOXR_VHQ;
    }
    return SOXR_VHQ;
}

}  // namespace

// Everything one stream carries from call to call. Since it sits on the heap and is not moved,
// `pending` may point into its own `owned` member.
struct FormatConverter::Impl {
    PcmFormat in;
    PcmFormat out;
    Quality quality;
    soxr_t resampler = nullptr;  // none when the rates are equal

    // The buffer being consumed: the caller's, or our copy of its rest.
    const PcmBuffer* pending = nullptr;
    // Frames of `pending` already consumed; never beyond its frame length, which keeps the
    // subtraction in pendingFrames() from wrapping.
    std::uint32_t pendingOffset = 0;
    std::optional<PcmBuffer> owned;
    // Set when the callback reports the end; from then on only the filter's remaining output is
    // fetched.
    bool endOfInput = false;
    // Set once the filter has nothing left, so later calls report the end without flushing soxr
    // again.
    bool drained = false;

    // Channel c starts at c * kChunkFrames however few frames the chunk holds: with two channels
    // the second always starts at float 4096.
    std::vector<float> mixed;      // out.channelCount runs of kChunkFrames
    std::vector<float> channel;    // one input channel of a chunk
    std::vector<float> resampled;  // soxr output when it cannot go straight into the caller's buffer

    ~Impl() {
        if (resampler) soxr_delete(resampler);
    }

    std::uint32_t pendingFrames() const { return pending ? pending->frameLength() - pendingOffset : 0; }

    // Reads `frames` input frames at the pending offset, mixed to the output's channels.
    void mix(std::uint32_t frames) {
        // `frames` must not exceed kChunkFrames or pendingFrames(): the first bounds the scratch
        // vectors, the second the input. pendingOffset is left alone, because only the caller
        // knows how many frames were really consumed.
        const std::uint32_t inChannels = in.channelCount;
        const std::uint32_t outChannels = out.channelCount;
        float* dst = mixed.data();
        if (outChannels == inChannels) {
            for (std::uint32_t c = 0; c < inChannels; ++c)
                readChannel(*pending, c, pendingOffset, std::span<float>(dst + c * kChunkFrames, frames));
        } else if (inChannels == 1) {
            readChannel(*pending, 0, pendingOffset, std::span<float>(dst, frames));
            for (std::uint32_t c = 1; c < outChannels; ++c) std::copy_n(dst, frames, dst + c * kChunkFrames);
        } else {
            // canConvert() leaves only a single output channel for this branch. The channels are
            // summed into the first run and divided by their number: samples 0.5 and 0.25 give
            // 0.75, then 0.375.
            std::fill_n(dst, frames, 0.0f);
            for (std::uint32_t c = 0; c < inChannels; ++c) {
                readChannel(*pending, c, pendingOffset, std::span<float>(channel.data(), frames));
                for (std::uint32_t i = 0; i < frames; ++i) dst[i] += channel[i];
            }
            const float scale = 1.0f / static_cast<float>(inChannels);
            for (std::uint32_t i = 0; i < frames; ++i) dst[i] *= scale;
        }
    }

    // Moves `frames` planar frames (runs `stride` floats apart) into the output at `at`.
    void store(PcmBuffer& output, std::uint32_t at, const float* planar, std::size_t stride, std::uint32_t frames) {
        for (std::uint32_t c = 0; c < out.channelCount; ++c)
            writeChannel(output, c, at, std::span<const float>(planar + c * stride, frames));
    }

    // soxr is set up for separate float runs, so only an output with that same layout can receive
    // its samples without a detour through `resampled`.
    bool directOutput(const PcmBuffer& output) const {
        return output.format().sampleFormat == SampleFormat::float32 && !output.format().interleaved;
    }

    // Runs soxr over `frames` mixed frames (or a flush when `frames` is none),
    // writing at most `room` frames at `at`. Returns {input used, output made}.
    std::pair<std::size_t, std::size_t> resample(PcmBuffer& output, std::uint32_t at, std::uint32_t room,
                                                 std::optional<std::uint32_t> frames, std::string& error) {
        // soxr takes a null input as the signal that no more will come, and then gives out what
        // its filter holds. The pointer list is therefore filled only when there are frames to
        // feed.
        std::vector<const float*> inputs;
        if (frames) {
            inputs.resize(out.channelCount);
            for (std::uint32_t c = 0; c < out.channelCount; ++c) inputs[c] = mixed.data() + c * kChunkFrames;
        }
        std::vector<float*> outputs(out.channelCount);
        const bool direct = directOutput(output);
        std::size_t outStride = 0;
        if (direct) {
            // Start behind the frames already produced in this call, so that they are not
            // overwritten.
            for (std::uint32_t c = 0; c < out.channelCount; ++c) outputs[c] = output.floatChannelData(c) + at;
        } else {
            outStride = room;
            // Sized for the full `room`, as soxr may fill all of it; `made` then tells how much of
            // each run is real.
            resampled.resize(static_cast<std::size_t>(room) * out.channelCount);
            for (std::uint32_t c = 0; c < out.channelCount; ++c) outputs[c] = resampled.data() + c * outStride;
        }
        std::size_t used = 0;
        std::size_t made = 0;
        soxr_error_t failure = soxr_process(resampler, frames ? static_cast<soxr_in_t>(inputs.data()) : nullptr,
                                            frames.value_or(0), frames ? &used : nullptr,
                                            static_cast<soxr_out_t>(outputs.data()), room, &made);
        // The {0, 0} result is not itself an error, since soxr may also move nothing; callers have
        // to test `error`.
        if (failure) {
            error = std::string("the resampler failed: ") + failure;
            return {0, 0};
        }
        if (!direct && made > 0) store(output, at, resampled.data(), outStride, static_cast<std::uint32_t>(made));
        return {used, made};
    }

    // Keeps what the caller's buffer still holds, since the buffer is only lent.
    void keepRest() {
        // A rest already in `owned` stays where it is and only its offset moves on. For example,
        // at equal rates with an output of 1000 frames and an input of 2500, the first call copies
        // the remaining 1500, the second reads 1000 of the copy, and the third reads the last 500
        // before the callback is asked again.
        if (!pending || (owned && pending == &*owned)) return;
        const std::uint32_t rest = pendingFrames();
        if (rest == 0) {
            pending = nullptr;
            pendingOffset = 0;
            return;
        }
        std::optional<PcmBuffer> copy = PcmBuffer::make(in, rest);
        if (!copy) throw std::bad_alloc();
        copyFrames(*pending, pendingOffset, *copy, 0, rest);
        copy->setFrameLength(rest);
        owned = std::move(copy);
        pending = &*owned;
        pendingOffset = 0;
    }
};

bool FormatConverter::canConvert(const PcmFormat& input, const PcmFormat& output) noexcept {
    if (!input.isValid() || !output.isValid()) return false;
    // Stereo to mono and mono to six channels pass; stereo to six does not.
    return input.channelCount == output.channelCount || input.channelCount == 1 || output.channelCount == 1;
}

FormatConverter::InputBlock FormatConverter::once(const PcmBuffer& buffer, InputStatus afterwards) {
    // Starting as handed for an empty buffer makes the first request answer `afterwards`, rather
    // than give convert() an empty buffer to count. The flag is behind a pointer so that the
    // lambda, whose call operator is const, can still set it.
    auto handed = std::make_shared<bool>(buffer.frameLength() == 0);
    return [&buffer, afterwards, handed](std::uint32_t, InputStatus& status) -> const PcmBuffer* {
        if (*handed) {
            status = afterwards;
            return nullptr;
        }
        *handed = true;
        status = InputStatus::haveData;
        return &buffer;
    };
}

FormatConverter::FormatConverter(const PcmFormat& input, const PcmFormat& output, Quality quality)
    : impl_(std::make_unique<Impl>()) {
    if (!input.isValid() || !output.isValid())
        throw std::invalid_argument("cannot convert from " + input.description() + " to " + output.description());
    if (!canConvert(input, output))
        throw std::invalid_argument("no channel mapping from " + std::to_string(input.channelCount) + " to " +
                                    std::to_string(output.channelCount) + " channels");
    impl_->in = input;
    impl_->out = output;
    impl_->quality = quality;
    impl_->mixed.resize(static_cast<std::size_t>(kChunkFrames) * output.channelCount);
    impl_->channel.resize(kChunkFrames);
    if (input.sampleRate != output.sampleRate) {
        soxr_error_t failure = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        const soxr_quality_spec_t q = soxr_quality_spec(recipe(quality), 0);
        // One thread: conversions run on capture and worker threads already.
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        // Mixing comes before resampling, so soxr works on the output's channel count: stereo to
        // mono runs the filter over one channel instead of two.
        impl_->resampler =
            soxr_create(input.sampleRate, output.sampleRate, output.channelCount, &failure, &io, &q, &runtime);
        if (!impl_->resampler || failure)
            throw std::invalid_argument(std::string("the resampler refused the rates: ") +
                                        (failure ? failure : "unknown error"));
    }
}

FormatConverter::~FormatConverter() = default;

const PcmFormat& FormatConverter::inputFormat() const noexcept { return impl_->in; }
const PcmFormat& FormatConverter::outputFormat() const noexcept { return impl_->out; }
FormatConverter::Quality FormatConverter::quality() const noexcept { return impl_->quality; }

void FormatConverter::reset() {
    impl_->pending = nullptr;
    impl_->pendingOffset = 0;
    impl_->owned.reset();
    impl_->endOfInput = false;
    impl_->drained = false;
    // Clears the filter's signal history but keeps rates and quality, so the same resampler serves
    // the next stream.
    if (impl_->resampler) soxr_clear(impl_->resampler);
}

FormatConverter::OutputStatus FormatConverter::convert(PcmBuffer& output, const InputBlock& input, std::string* error) {
    Impl& d = *impl_;
    std::string failure;
    auto fail = [&](std::string text) {
        // Errors also end the loan of the caller's buffer, so its unread frames are saved here as
        // on the normal way out.
        d.keepRest();
        if (error) *error = std::move(text);
        return OutputStatus::error;
    };
    output.setFrameLength(0);
    if (output.format() != d.out) return fail("the output buffer is " + output.format().description() + ", not " +
                                               d.out.description());
    const std::uint32_t capacity = output.frameCapacity();
    const double ratio = d.out.sampleRate / d.in.sampleRate;
    std::uint32_t produced = 0;
    // Stops a callback that keeps answering `haveData` with empty buffers.
    int emptyAnswers = 0;

    // Each pass either obtains input, flushes the filter or converts one chunk. The frame length
    // is updated after each step that yields frames, so it is right at whichever return ends the
    // call. An output with no capacity skips the loop and gets haveData with 0 frames.
    while (produced < capacity) {
        if (d.pendingFrames() == 0) {
            // The used-up buffer is let go before the callback runs, since the callback may then
            // reuse or destroy it.
            if (d.pending) {
                d.pending = nullptr;
                d.pendingOffset = 0;
                d.owned.reset();
            }
            if (d.endOfInput) {
                if (!d.resampler || d.drained) {
                    d.drained = true;
                    output.setFrameLength(produced);
                    return OutputStatus::endOfStream;
                }
                // One flush may not empty the filter: the loop repeats it until soxr makes
                // nothing, or the output is full and the next call carries on.
                auto [used, made] = d.resample(output, produced, capacity - produced, std::nullopt, failure);
                (void)used;
                if (!failure.empty()) return fail(failure);
                produced += static_cast<std::uint32_t>(made);
                output.setFrameLength(produced);
                if (made == 0) {
                    d.drained = true;
                    return OutputStatus::endOfStream;
                }
                continue;
            }
            // Input frames that would fill the rest: going from 48000 to 24000 the ratio is 0.5,
            // so 1024 missing output frames ask for 2048. The clamp asks for at least one and
            // keeps the cast within range.
            const double wanted = std::ceil(static_cast<double>(capacity - produced) / ratio);
            const std::uint32_t hint =
                static_cast<std::uint32_t>(std::clamp(wanted, 1.0, static_cast<double>(UINT32_MAX)));
            // A callback that returns without touching the status counts as having nothing now,
            // and a missing callback as the end of the stream.
            InputStatus status = InputStatus::noDataNow;
            const PcmBuffer* next = input ? input(hint, status) : nullptr;
            if (!input) status = InputStatus::endOfStream;
            if (status == InputStatus::noDataNow) {
                output.setFrameLength(produced);
                return OutputStatus::inputRanDry;
            }
            if (status == InputStatus::endOfStream) {
                d.endOfInput = true;
                continue;
            }
            if (!next) return fail("the input callback announced data but gave no buffer");
            if (next->format() != d.in)
                return fail("the input buffer is " + next->format().description() + ", not " + d.in.description());
            if (next->frameLength() == 0) {
                // The count runs over the whole call and is not reset by a filled buffer; the 17th
                // empty one ends the call.
                if (++emptyAnswers > 16) {
                    output.setFrameLength(produced);
                    return OutputStatus::inputRanDry;
                }
                continue;
            }
            d.pending = next;
            d.pendingOffset = 0;
        }

        const std::uint32_t room = capacity - produced;
        std::uint32_t frames = std::min(d.pendingFrames(), kChunkFrames);
        // Without a resampler one input frame makes one output frame, so the chunk must fit the
        // room left. With one, soxr stops at `room` by itself and reports what it took.
        if (!d.resampler) frames = std::min(frames, room);
        d.mix(frames);
        if (!d.resampler) {
            d.store(output, produced, d.mixed.data(), kChunkFrames, frames);
            d.pendingOffset += frames;
            produced += frames;
            output.setFrameLength(produced);
            continue;
        }
        auto [used, made] = d.resample(output, produced, room, frames, failure);
        if (!failure.empty()) return fail(failure);
        // Frames soxr did not take stay pending and are mixed again on the next pass.
        d.pendingOffset += static_cast<std::uint32_t>(used);
        produced += static_cast<std::uint32_t>(made);
        output.setFrameLength(produced);
        if (used == 0 && made == 0) break;  // nothing moved: give the caller what there is
    }
    d.keepRest();
    return OutputStatus::haveData;
}

}  // namespace orvanta::platform::audio
