/*
 * Turns audio into per-frame speaker probabilities, either as a stream or for a whole recording,
 * and turns probabilities into segments. Streamed samples pass through an optional resampler into
 * the front end; drain takes windows from it, and runChunk runs the model and updates the speaker
 * state. processComplete computes all features at once but uses the same runChunk and the same
 * state, so it resets any stream in progress. After finishStream, or a failed attempt at it,
 * reset() is needed before more audio is accepted.
 */
#include "nimbrel/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "nimbrel/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "platform/Audio/FormatConverter.hpp"

namespace nimbrel {

namespace audio = orvanta::platform::audio;

namespace {

using DiarizerClock = std::chrono::steady_clock;

double secondsFrom(DiarizerClock::time_point start) {
    return std::chrono::duration<double>(DiarizerClock::now() - start).count();
}

// Encoder frames of context from mel frames: a left half frame counts, any right part does.
std::int64_t leftContextFrames(std::int64_t leftOffsetMel) {
    // The left side rounds to the nearest frame: 3 mel frames give 0 and 4 give 1.
    return (leftOffsetMel + Nemotron3Config::subsamplingFactor / 2) / Nemotron3Config::subsamplingFactor;
}
std::int64_t rightContextFrames(std::int64_t rightOffsetMel) {
    // The right side rounds up: 1 mel frame already gives 1, and 9 give 2.
    return (rightOffsetMel + Nemotron3Config::subsamplingFactor - 1) / Nemotron3Config::subsamplingFactor;
}

// Capacity in frames of both the input and the output buffer; longer audio goes through in several
// passes.
constexpr std::uint32_t resamplerBlockFrames = 4096;

}  // namespace

// A continuous conversion to 16 kHz, so a stream cut into blocks converts as it would whole.
struct Nemotron3Diarizer::Resampler {
    double sourceRate;
    audio::FormatConverter converter;
    audio::PcmBuffer output;

    explicit Resampler(double rate)
        : sourceRate(rate),
          converter(audio::PcmFormat::standard(rate, 1), audio::PcmFormat::standard(double(Nemotron3Config::sampleRate), 1)),
          output(makeBuffer(double(Nemotron3Config::sampleRate))) {}

    static audio::PcmBuffer makeBuffer(double rate) {
        auto buffer = audio::PcmBuffer::make(audio::PcmFormat::standard(rate, 1), resamplerBlockFrames);
        if (!buffer) throw Nemotron3Error(Nemotron3Error::InvalidState{"cannot allocate the resampling buffer"});
        return std::move(*buffer);
    }

    // Converts `samples` (or drains the filter when `end`) and hands the 16 kHz output to `sink`.
    template <typename Sink>
    void convert(std::span<const float> samples, bool end, Sink&& sink) {
        std::size_t at = 0;
        std::optional<audio::PcmBuffer> input;
        // The converter pulls its input through this callback, which hands out the samples piece
        // by piece. The returned pointer refers to the one input buffer, which is refilled on each
        // request and lives until convert returns.
        const auto feed = [&](std::uint32_t wanted, audio::FormatConverter::InputStatus& status) -> const audio::PcmBuffer* {
            if (at >= samples.size()) {
                // noDataNow keeps the converter open, so the next block continues from its filter
                // history; endOfStream makes it give out what it still holds.
                status = end ? audio::FormatConverter::InputStatus::endOfStream : audio::FormatConverter::InputStatus::noDataNow;
                return nullptr;
            }
            // Takes what is asked for, but at least 1 and no more than remains or fits: with 10000
            // samples left and 5000 wanted, 4096 are given.
            const auto count = static_cast<std::uint32_t>(
                std::min<std::size_t>({samples.size() - at, std::max<std::uint32_t>(wanted, 1), resamplerBlockFrames}));
            // Created on the first request that has samples, so draining needs no input buffer.
            if (!input) input = makeBuffer(sourceRate);
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), count, input->floatChannelData(0));
            input->setFrameLength(count);
            at += count;
            status = audio::FormatConverter::InputStatus::haveData;
            return &*input;
        };
        for (;;) {
            std::string error;
            const auto status = converter.convert(output, feed, &error);
            // The output buffer is reused on the next pass, so the sink must take the samples
            // before it returns. It runs ahead of the error check, so whatever was converted
            // before a failure is still delivered.
            sink(output.floatChannel(0));
            if (status == audio::FormatConverter::OutputStatus::error) {
                throw Nemotron3Error(Nemotron3Error::InvalidState{"audio conversion failed: " + error});
            }
            // haveData means that more output may follow; any other status ends this call.
            if (status != audio::FormatConverter::OutputStatus::haveData) break;
        }
    }
};

// The members below are built from config_, not from the moved-from parameter, so config_ must
// stay declared ahead of them.
Nemotron3Diarizer::Nemotron3Diarizer(Nemotron3Config config, const Nemotron3Models& models)
    : config_(std::move(config)),
      models_(models.withOwnBuffers(config_)),
      updater_(config_, models.silenceEmbedding),
      state_(config_),
      logger_("Nemotron3Diarizer"),
      frontend_(config_) {}

// Defined here because destroying resampler_ needs the complete Resampler type.
Nemotron3Diarizer::~Nemotron3Diarizer() = default;

void Nemotron3Diarizer::appendAudio(std::span<const float> samples) {
    // flushing_ is tested as well because a finishStream that threw has already fixed the end of
    // the stream.
    if (streamFinished_ || flushing_) {
        throw Nemotron3Error(Nemotron3Error::InvalidState{"audio appended after finishStream; call reset() first"});
    }
    // Samples are taken as 16 kHz and bypass the resampler; other rates go through the overload
    // below.
    frontend_.append(samples);
}

void Nemotron3Diarizer::appendAudio(std::span<const float> samples, double sampleRate) {
    if (streamFinished_ || flushing_) {
        throw Nemotron3Error(Nemotron3Error::InvalidState{"audio appended after finishStream; call reset() first"});
    }
    // Written as a negated comparison so that NaN is refused along with zero and negative rates.
    if (!(sampleRate > 0) || !audio::PcmFormat::standard(sampleRate, 1).isValid()) {
        throw Nemotron3Error(Nemotron3Error::InvalidState{"unusable sample rate " + std::to_string(sampleRate)});
    }
    // When the rate changes, the old converter's tail must reach the front end before the new
    // samples, or the audio would be out of order. This also covers a change to 16 kHz, which uses
    // no converter.
    if (resampler_ && resampler_->sourceRate != sampleRate) flushResampler();
    if (sampleRate == double(Nemotron3Config::sampleRate)) {
        frontend_.append(samples);
        return;
    }
    // Kept between calls so that consecutive blocks share one filter history.
    if (!resampler_) resampler_ = std::make_unique<Resampler>(sampleRate);
    resampler_->convert(samples, false, [this](std::span<const float> out) { frontend_.append(out); });
}

void Nemotron3Diarizer::flushResampler() {
    if (!resampler_) return;
    resampler_->convert({}, true, [this](std::span<const float> out) { frontend_.append(out); });
    // A converter that has been told its stream ended is not reused; the next append at another
    // rate creates a new one.
    resampler_.reset();
}

Nemotron3Diarizer::Inference Nemotron3Diarizer::runChunk(std::span<const float> features, std::int64_t length,
                                                         std::int64_t leftOffsetMel, std::int64_t rightOffsetMel) {
    Inference inference;
    auto start = DiarizerClock::now();
    // The model reads state_ here, and the update below prepares it for the next chunk, so chunks
    // must be run in stream order.
    inference.output = config_.splitGraph ? models_.runSplit(features, length, state_, config_)
                                          : models_.run(features, length, state_, config_);
    inference.inferenceSeconds = secondsFrom(start);
    start = DiarizerClock::now();
    // The updater checks everything before it changes the state, so a refused chunk leaves no trace.
    inference.result = updater_.update(state_, inference.output.chunkEmbeddings, inference.output.chunkLength,
                                       inference.output.predictions, inference.output.highResPredictions,
                                       leftContextFrames(leftOffsetMel), rightContextFrames(rightOffsetMel));
    inference.stateUpdateSeconds = secondsFrom(start);
    return inference;
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::drain(bool final) {
    // Starts with the chunks that an earlier failed call finished but could not return, which
    // keeps the results in stream order.
    std::vector<Nemotron3ChunkResult> results = std::move(undelivered_);
    undelivered_.clear();
    try {
        // Peeking leaves the window in the front end until commit, so a chunk whose inference
        // throws is offered again on the next call.
        while (auto window = frontend_.peekChunk(final, chunkFeatures_)) {
            auto inference = runChunk(chunkFeatures_, window->length, window->leftOffset, window->rightOffset);
            auto& result = inference.result;
            if (final) {
                // Never more output frames than the stream had mel frames.
                const std::int64_t available = std::max<std::int64_t>(frontend_.melFramesComputed - streamedFrameCount_, 0);
                // With 100 mel frames computed and 72 already counted, a last chunk of 32 output
                // frames is cut to 28 and its probabilities to 28 x numSpeakers.
                if (result.frameCount > available) {
                    result.frameCount = available;
                    result.probabilities.resize(static_cast<std::size_t>(available * result.numSpeakers));
                }
            }
            frontend_.commit(*window);
            // Counted after the cut and before the move, since the next chunk's limit depends on
            // the trimmed count.
            streamedFrameCount_ += result.frameCount;
            results.push_back(std::move(result));
        }
    } catch (...) {
        // The state has already moved past these chunks, so they cannot be computed again; they
        // are kept for the next call.
        undelivered_ = std::move(results);
        throw;
    }
    return results;
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::processBufferedAudio() {
    if (streamFinished_) return {};
    return drain(false);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::finishStream() {
    if (streamFinished_) return {};
    // From here the end of the stream is fixed (its last frames see zeros
    // after it), even when the flush fails and is asked for again.
    flushing_ = true;
    flushResampler();
    auto results = drain(true);
    // Set only after the drain succeeds, so a finishStream that threw can be called again. On that
    // second call an already flushed resampler is skipped.
    streamFinished_ = true;
    return results;
}

// Starts a new stream with fresh speaker state. Undelivered results and the samples still held by
// the resampler are dropped, not flushed.
void Nemotron3Diarizer::reset() {
    state_ = Nemotron3StreamingState(config_);
    frontend_.reset();
    streamFinished_ = false;
    flushing_ = false;
    streamedFrameCount_ = 0;
    undelivered_.clear();
    resampler_.reset();
}

// Advances the shared speaker state but bypasses the front end and the count of streamed frames,
// so the caller supplies the windows and their offsets in order.
Nemotron3ChunkResult Nemotron3Diarizer::step(std::span<const float> chunkFeatures, std::int64_t chunkMelLength,
                                             std::int64_t leftOffsetMel, std::int64_t rightOffsetMel) {
    return runChunk(chunkFeatures, chunkMelLength, leftOffsetMel, rightOffsetMel).result;
}

Nemotron3Diarizer::CompleteResult Nemotron3Diarizer::processComplete(std::span<const float> samples,
                                                                     std::optional<std::span<const bool>> speechMask) {
    // Discards any stream in progress. The chunks below leave their own speaker state behind, so
    // call reset() before streaming afterwards.
    reset();
    const auto total = DiarizerClock::now();
    auto stage = DiarizerClock::now();
    PipelineProfile profile;

    // Takes the pre-emphasis from the streaming front end, so both routes use the same value.
    AudioMelSpectrogram mel(16000, static_cast<int>(Nemotron3Config::melFeatures), 512, 160, 400, frontend_.preemph, 1, 5.9604645e-08f,
                            AudioMelSpectrogram::LogFloorMode::additive, false);
    auto features = mel.computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    profile.melSeconds = secondsFrom(stage);

    constexpr std::int64_t S = Nemotron3Config::numSpeakers;
    constexpr std::int64_t U = Nemotron3Config::upsampleFactor;
    const std::int64_t melLength = features.melLength;
    const std::int64_t numFrames = features.numFrames;
    std::vector<float> probabilities;
    // Room for a final chunk's padding frames, cut at the end.
    probabilities.reserve(static_cast<std::size_t>((melLength + config_.chunkMelFrames()) * S));
    Nemotron3FeatureLoader loader(config_, std::move(features.mel), melLength, numFrames);
    const std::int64_t coreMel = loader.coreMel;

    for (;;) {
        stage = DiarizerClock::now();
        auto window = loader.next(chunkFeatures_);
        profile.chunkSliceSeconds += secondsFrom(stage);
        if (!window) break;
        const std::int64_t lc = leftContextFrames(window->leftOffset), rc = rightContextFrames(window->rightOffset);
        const std::int64_t p = window->coreStart;
        bool speech = true;
        if (speechMask) {
            // The mask has one entry per mel frame and is tested over the chunk's core only,
            // without its context. Frames past the end of a short mask count as silence: with a
            // core of 72 starting at 72 and a mask of 100, entries 72 to 99 are read.
            const auto end = std::min<std::int64_t>({melLength, p + coreMel, static_cast<std::int64_t>(speechMask->size())});
            speech = false;
            for (std::int64_t i = p; i < end; ++i) speech = speech || (*speechMask)[static_cast<std::size_t>(i)];
        }
        if (!speech) {
            const std::int64_t encoded = (window->length + Nemotron3Config::subsamplingFactor - 1) / Nemotron3Config::subsamplingFactor;
            // Output frames must still be produced for a skipped chunk, or later ones would shift
            // in time. With a 13-frame window of 104 mel frames, no left and 4 right context
            // frames, n is min(13 - 4, 13) = 9, which adds 9 x 8 x 8 = 576 zeros. The model is not
            // run and the speaker state stays as it was.
            const std::int64_t n = std::min(config_.chunkEncFrames() - lc - rc, std::max<std::int64_t>(encoded - lc, 0));
            stage = DiarizerClock::now();
            probabilities.resize(probabilities.size() + static_cast<std::size_t>(std::max<std::int64_t>(n, 0) * U * S), 0.0f);
            profile.outputAppendSeconds += secondsFrom(stage);
            ++profile.skippedChunks;
            continue;
        }
        auto inference = runChunk(chunkFeatures_, window->length, window->leftOffset, window->rightOffset);
        profile.inferenceSeconds += inference.inferenceSeconds;
        profile.inputPrepSeconds += inference.output.inputPrepSeconds;
        profile.predictSeconds += inference.output.predictSeconds;
        profile.readbackSeconds += inference.output.readbackSeconds;
        profile.stateUpdateSeconds += inference.stateUpdateSeconds;
        stage = DiarizerClock::now();
        probabilities.insert(probabilities.end(), inference.result.probabilities.begin(), inference.result.probabilities.end());
        profile.outputAppendSeconds += secondsFrom(stage);
        ++profile.chunkCount;
    }

    CompleteResult result;
    // Encoder frames are whole, so the last chunk can overshoot: 100 mel frames round up to 13
    // encoder frames and 104 output frames, which are cut back to 100.
    result.frameCount = std::min(static_cast<std::int64_t>(probabilities.size()) / S, numFrames);
    probabilities.resize(static_cast<std::size_t>(result.frameCount * S));
    result.probabilities = std::move(probabilities);
    profile.totalSeconds = secondsFrom(total);
    lastProfile_ = profile;
    return result;
}

std::vector<Nemotron3Segment> Nemotron3Diarizer::segments(std::span<const float> probabilities, std::int64_t frameCount,
                                                          std::int64_t numSpeakers, float threshold, float frameSeconds,
                                                          float minDurationSeconds) {
    std::vector<Nemotron3Segment> found;
    if (numSpeakers <= 0 || frameCount <= 0) return found;
    // A matrix shorter than it claims is read only as far as it goes.
    frameCount = std::min(frameCount, static_cast<std::int64_t>(probabilities.size()) / numSpeakers);
    for (std::int64_t s = 0; s < numSpeakers; ++s) {
        std::int64_t runStart = -1;
        // Runs one step past the last frame, where active is false without reading the matrix, so
        // a run still open at the end is closed by the same code.
        for (std::int64_t f = 0; f <= frameCount; ++f) {
            // The comparison is strict, so a probability equal to the threshold is inactive.
            const bool active = f < frameCount && probabilities[static_cast<std::size_t>(f * numSpeakers + s)] > threshold;
            if (active && runStart < 0) runStart = f;
            if (!active && runStart >= 0) {
                // The end frame is exclusive: a run from frame 10 that stops at frame 35, at 0.01
                // seconds a frame, lasts 0.25 seconds and spans 0.10 to 0.35.
                const float duration = static_cast<float>(f - runStart) * frameSeconds;
                if (duration >= minDurationSeconds) {
                    found.push_back({s, static_cast<float>(runStart) * frameSeconds, static_cast<float>(f) * frameSeconds});
                }
                runStart = -1;
            }
        }
    }
    // Runs were found speaker by speaker; the stable sort keeps the lower speaker index first when
    // two start together.
    std::stable_sort(found.begin(), found.end(),
                     [](const Nemotron3Segment& a, const Nemotron3Segment& b) { return a.startSeconds < b.startSeconds; });
    return found;
}

}  // namespace nimbrel
