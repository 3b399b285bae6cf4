/*
 * Turns 16 kHz audio into mel frames and cuts them into zero-padded model chunks with left and
 * right context, from a live stream or from a finished feature sequence. For a stream, append()
 * stores samples, peekChunk() runs computeMel() to extend the mel cache and copies out a window,
 * and commit() moves the core forward and drops frames that later chunks cannot reach. Samples and
 * frames are numbered from the stream's start; audioStart and melCacheStart turn those numbers
 * into buffer positions. The loader walks a ready sequence instead, advancing with each chunk it
 * returns.
 */
#include "nimbrel/Diarizer/Nemotron3/Nemotron3StreamingFrontend.hpp"

#include <algorithm>
#include <utility>

namespace nimbrel {

namespace {

constexpr std::int64_t frontendFFT = 512;
constexpr std::int64_t frontendHop = 160;
constexpr std::int64_t frontendWindow = 400;
// Reach of a frame on each side of its centre: frame f is centred on sample 160 * f and spans 160
// * f - 256 up to 160 * f + 256.
constexpr std::int64_t frontendHalf = frontendFFT / 2;

// Frames first to last - 1 of a frame-major source into `features`, zeros after them.
void fillChunk(std::vector<float>& features, std::span<const float> frames, std::size_t capacityValues) {
    // Resizing keeps what an earlier chunk left in a reused buffer, so the tail has to be zeroed
    // explicitly. Input beyond the capacity is cut off.
    features.resize(capacityValues);
    const auto n = std::min(frames.size(), capacityValues);
    std::copy_n(frames.begin(), n, features.begin());
    std::fill(features.begin() + static_cast<std::ptrdiff_t>(n), features.end(), 0.0f);
}

}  // namespace

Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(Nemotron3Config config)
    : config(std::move(config)),
      mel(std::make_shared<AudioMelSpectrogram>(16000, static_cast<int>(Nemotron3Config::melFeatures), static_cast<int>(frontendFFT),
                                                static_cast<int>(frontendHop), static_cast<int>(frontendWindow), 0.0f, 1,
                                                5.9604645e-08f, AudioMelSpectrogram::LogFloorMode::additive, false)) {}

void Nemotron3StreamingFrontend::append(std::span<const float> samples) {
    audio.insert(audio.end(), samples.begin(), samples.end());
    samplesReceived += static_cast<std::int64_t>(samples.size());
}

void Nemotron3StreamingFrontend::computeMel(bool final) {
    std::int64_t target = 0;
    if (final) {
        // At the end, frames may run into the zeros past the last sample: 16000 samples give
        // (16000 + 512 - 400) / 160 + 1 = 101 frames. Frames already cached are not recomputed, so
        // final belongs after the last append().
        target = samplesReceived == 0 ? 0 : (samplesReceived + 2 * frontendHalf - frontendWindow) / frontendHop + 1;
    } else {
        // Before the end a frame counts only once the 256 samples after its centre have arrived:
        // 16000 samples give 15744 / 160 + 1 = 99 frames.
        target = samplesReceived < frontendHalf ? 0 : (samplesReceived - frontendHalf) / frontendHop + 1;
    }
    if (melFramesComputed >= target) return;

    const std::int64_t f = melFramesComputed;
    const std::int64_t first = frontendHop * f - frontendHalf;
    const std::int64_t span = (target - f - 1) * frontendHop + frontendFFT;
    // Positions before sample 0 or past the last sample stay zero, which supplies the centre
    // padding. Two new frames need 160 + 512 = 672 values.
    work_.assign(static_cast<std::size_t>(span), 0.0f);
    const std::int64_t from = std::max<std::int64_t>(first, 0);
    const std::int64_t to = std::min(first + span, samplesReceived);
    for (std::int64_t i = from; i < to; ++i) {
        const float x = audio[static_cast<std::size_t>(i - audioStart)];
        // The retained audio always holds the sample before the buffer's first.
        const float previous = i == 0 ? 0.0f : audio[static_cast<std::size_t>(i - 1 - audioStart)];
        work_[static_cast<std::size_t>(i - first)] = i == 0 ? x : x - preemph * previous;
    }
    const auto frames = static_cast<int>(target - f);
    const auto result = mel->computeFlatTransposed(work_, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded, frames);
    const auto values = static_cast<std::size_t>(frames) * static_cast<std::size_t>(Nemotron3Config::melFeatures);
    melCache.insert(melCache.end(), result.mel.begin(), result.mel.begin() + static_cast<std::ptrdiff_t>(values));
    melFramesComputed = target;

    // The next frame starts at 160 * target - 256, and its pre-emphasis needs one sample more.
    // With target 99 that keeps audio from sample 15583. After a final pass the value can pass the
    // end of the audio, hence the upper clamp.
    const std::int64_t keepFrom = std::min(std::max<std::int64_t>(frontendHop * target - frontendHalf - 1, 0), samplesReceived);
    if (keepFrom > audioStart) {
        audio.erase(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(keepFrom - audioStart));
        audioStart = keepFrom;
    }
}

std::optional<Nemotron3ChunkWindow> Nemotron3StreamingFrontend::peekChunk(bool final, std::vector<float>& features) {
    computeMel(final);
    const std::int64_t c = nextCoreMel, h = melFramesComputed;
    // Until the end a chunk waits for its full core and right context; at the end a single
    // remaining core frame is enough.
    if (final ? c >= h : h < c + coreMel() + rcMel()) return std::nullopt;
    Nemotron3ChunkWindow window;
    window.coreStart = c;
    window.coreEnd = std::min(c + coreMel(), h);
    window.rightOffset = std::min(h - window.coreEnd, rcMel());
    window.leftOffset = std::min(c, lcMel());
    // With lcMel 8, coreMel 16 and rcMel 8, a final chunk at c = 16 with h = 37 has core 16 to 32,
    // 8 frames on the left, 5 on the right and length 29.
    window.length = window.coreEnd + window.rightOffset - (c - window.leftOffset);
    constexpr auto bands = static_cast<std::size_t>(Nemotron3Config::melFeatures);
    const auto firstValue = static_cast<std::size_t>(c - window.leftOffset - melCacheStart) * bands;
    fillChunk(features, std::span<const float>(melCache).subspan(firstValue, static_cast<std::size_t>(window.length) * bands),
              static_cast<std::size_t>(config.chunkMelFrames()) * bands);
    return window;
}

void Nemotron3StreamingFrontend::commit(const Nemotron3ChunkWindow& window) {
    nextCoreMel = window.coreEnd;
    // The next chunk's left context reaches back lcMel frames from the new core start, so those
    // must survive. Early in the stream that point lies before the cache, and the clamp makes the
    // erase drop nothing.
    const std::int64_t keepFrom = std::max(window.coreEnd - lcMel(), melCacheStart);
    constexpr auto bands = static_cast<std::ptrdiff_t>(Nemotron3Config::melFeatures);
    melCache.erase(melCache.begin(), melCache.begin() + (keepFrom - melCacheStart) * bands);
    melCacheStart = keepFrom;
}

void Nemotron3StreamingFrontend::reset() {
    audio.clear();
    audioStart = 0;
    samplesReceived = 0;
    melCache.clear();
    melCacheStart = 0;
    melFramesComputed = 0;
    nextCoreMel = 0;
}

Nemotron3FeatureLoader::Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq, std::int64_t featLength,
                                               std::int64_t featSeqLength)
    : lcMel(config.chunkLeftContext * Nemotron3Config::subsamplingFactor),
      rcMel(config.chunkRightContext * Nemotron3Config::subsamplingFactor),
      coreMel(config.chunkLen * Nemotron3Config::subsamplingFactor),
      melFeatures(Nemotron3Config::melFeatures),
      capacityMel(config.chunkMelFrames()),
      featSeq(std::move(featSeq)),
      featLength(featLength),
      featSeqLength(featSeqLength) {}

std::optional<Nemotron3ChunkWindow> Nemotron3FeatureLoader::next(std::vector<float>& features) {
    if (startFeat >= featLength) return std::nullopt;
    Nemotron3ChunkWindow window;
    window.coreStart = startFeat;
    window.coreEnd = std::min(featLength, startFeat + coreMel);
    window.leftOffset = std::min(lcMel, startFeat);
    window.rightOffset = std::min(featLength - window.coreEnd, rcMel);
    const std::int64_t firstFrame = startFeat - window.leftOffset;
    const std::int64_t frames = window.coreEnd + window.rightOffset - firstFrame;
    // Only frames the sequence really holds count as valid. If the window starts at frame 8 and
    // spans 32 frames but featSeqLength is 30, length is 22; the lower clamp covers a sequence
    // that ends before the window starts.
    window.length = std::max<std::int64_t>(std::min(frames, featSeqLength - startFeat + window.leftOffset), 0);
    const auto bands = static_cast<std::size_t>(melFeatures);
    // A sequence shorter than featLength frames reads as zeros past its end.
    const auto offset = std::min(static_cast<std::size_t>(firstFrame) * bands, featSeq.size());
    const auto count = std::min(static_cast<std::size_t>(frames) * bands, featSeq.size() - offset);
    fillChunk(features, std::span<const float>(featSeq).subspan(offset, count), static_cast<std::size_t>(capacityMel) * bands);
    startFeat = window.coreEnd;
    return window;
}

}  // namespace nimbrel
