/*
 * Computes raw log-mel frames with the shared spectrogram front end, then normalises them into a
 * band-major tensor paired with a one-element length tensor. The one-off path fills a temporary
 * buffer, while the streaming path keeps raw frames in a ring so that overlapping windows
 * recompute only their edges and new audio. Only raw frames are carried over, because the mean and
 * deviation change with each window's content. Both paths end in the same normalisation step, and
 * streaming calls must arrive in sequence because each one replaces the ring's bookkeeping.
 */
#include "nimbrel/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/Shared/AudioMelSpectrogram.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

namespace nimbrel {

namespace ml = orvanta::platform::ml;

// hopLength must be positive, since it divides here and in the frame arithmetic. A window of 16000
// samples at hop 160 gives 16000 / 160 + 1 = 101 frames.
UnifiedMelExtractor::UnifiedMelExtractor(std::shared_ptr<AudioMelSpectrogram> mel, std::int64_t nMels, std::int64_t windowSamples,
                                         std::int64_t hopLength)
    : mel(std::move(mel)), nMels(nMels), hopLength(hopLength), windowSamples(windowSamples), totalFrames(windowSamples / hopLength + 1) {}

// The hop is fixed at 160 here, so an extractor using this front end needs hopLength 160 as well;
// otherwise its frame positions would not match the frames computed.
std::shared_ptr<AudioMelSpectrogram> UnifiedMelExtractor::makeMelSpectrogram(const UnifiedConfig& config) {
    return std::make_shared<AudioMelSpectrogram>(static_cast<int>(config.sampleRate), static_cast<int>(config.melFeatures), 512, 160, 400,
                                                 0.97f, 1, 5.9604645e-8f, AudioMelSpectrogram::LogFloorMode::additive, false);
}

// Both feature paths call this first, because totalFrames and the ring size were derived from
// windowSamples.
void UnifiedMelExtractor::checkLength(std::span<const float> window) const {
    if (static_cast<std::int64_t>(window.size()) != windowSamples)
        throw ASRError::processingFailed("Unified mel window holds " + std::to_string(window.size()) + " samples, expected " +
                                         std::to_string(windowSamples));
}

// Counts whole hops, without the extra frame in totalFrames: 16000 samples give 100 valid frames
// of 101, and 159 samples give none. The clamp turns negative counts into 0 and keeps oversized
// ones inside the tensor.
std::int64_t UnifiedMelExtractor::validFramesOf(std::int64_t validCount) const {
    return std::clamp<std::int64_t>(validCount / hopLength, 0, totalFrames);
}

std::pair<std::int64_t, std::int64_t> UnifiedMelExtractor::interiorFrames(std::int64_t validCount) const {
    // Frame t reads the samples [t * hop + offset - pad, ... + winLength) of the
    // window, and pre-emphasis also the one before the first.
    const std::int64_t pad = mel->nFFT() / 2;
    // The analysis window sits centred in the FFT frame: with 512 and 400 points, 56 samples on
    // each side are not read.
    const std::int64_t offset = (mel->nFFT() - mel->winLength()) / 2;
    // Starting at sample 1 rather than 0 leaves pre-emphasis a previous sample inside the window.
    const std::int64_t firstSample = 1;
    // Rounds up to the first frame that starts late enough. With hop 160 this is (1 + 256 - 56 +
    // 159) / 160 = 2: frame 1 would start at sample -40, frame 2 starts at 120.
    const std::int64_t begin = std::max<std::int64_t>(0, (firstSample + pad - offset + hopLength - 1) / hopLength);
    const std::int64_t last = std::min(validCount, windowSamples) + pad - offset - mel->winLength();
    // The negative case is separate because integer division truncates towards zero and would let
    // frame 0 through. With 16000 valid samples last is 15800, so end is 99: frame 98 stops at
    // sample 15880, while frame 99 would need 16040.
    const std::int64_t end = last < 0 ? 0 : std::min<std::int64_t>(last / hopLength + 1, totalFrames);
    // Very short audio gives an empty range instead of an inverted one.
    return {begin, std::max(begin, end)};
}

std::pair<ml::MLMultiArray, ml::MLMultiArray> UnifiedMelExtractor::features(std::span<const float> window, std::int64_t validCount) const {
    checkLength(window);
    const std::int64_t validFrames = validFramesOf(validCount);
    // Frames past the valid ones are zeroed by the normalisation: not computed.
    std::vector<float> raw(static_cast<std::size_t>(nMels * totalFrames));
    mel->computeFrameRange(window, 0, 0, validFrames, raw.data(), static_cast<std::size_t>(nMels), 1);
    return normalised(raw, 0, validFrames);
}

std::pair<ml::MLMultiArray, ml::MLMultiArray> UnifiedMelExtractor::streamFeatures(std::span<const float> window, std::int64_t validCount,
                                                                                  std::int64_t startSample) {
    checkLength(window);
    const std::int64_t validFrames = validFramesOf(validCount);
    const auto bins = static_cast<std::size_t>(nMels);
    // Frames of two windows coincide only when both start on a multiple of the hop. An off-grid
    // window is computed in full from row 0 and is not kept for the next call.
    const bool onGrid = startSample >= 0 && startSample % hopLength == 0;
    const std::int64_t startFrame = onGrid ? startSample / hopLength : 0;
    const auto [interiorBegin, interiorEnd] = interiorFrames(validCount);

    // Window frames [reuseBegin, reuseEnd) are interior to both windows; they
    // stay where they are in the ring.
    std::int64_t reuseBegin = 0, reuseEnd = 0;
    if (onGrid && rawValid_) {
        // Converts the previous interior range to this window's frame numbers before intersecting.
        // If the last window started at frame 0 with interior [2, 99) and this one starts at frame
        // 20, frames [2, 79) are reused; frames 0 and 1 are recomputed because they now touch the
        // window's start.
        reuseBegin = std::max(interiorBegin, rawStartFrame_ + rawInteriorBegin_ - startFrame);
        reuseEnd = std::min({interiorEnd, rawStartFrame_ + rawInteriorEnd_ - startFrame, validFrames});
        if (reuseEnd <= reuseBegin) reuseBegin = reuseEnd = 0;
    }
    // The ring is overwritten from here on: it holds nothing usable until complete.
    rawValid_ = false;
    // With unchanged dimensions this resize keeps the contents, which the reused rows depend on.
    raw_.resize(bins * static_cast<std::size_t>(totalFrames));
    const auto compute = [&](std::int64_t first, std::int64_t end) {
        while (first < end) {
            // Up to the end of the ring, then on from its start.
            const std::int64_t row = (startFrame + first) % totalFrames;
            // With 101 rows, startFrame 20 and first 79, the row is 99, so this pass stops at
            // frame 81 and the next continues from row 0.
            const std::int64_t stop = std::min(end, first + (totalFrames - row));
            mel->computeFrameRange(window, 0, first, stop, raw_.data() + static_cast<std::size_t>(row) * bins, bins, 1);
            first = stop;
        }
    };
    // Without reuse both bounds are 0, so this call does nothing and the next one computes every
    // valid frame.
    compute(0, std::min(reuseBegin, validFrames));
    compute(reuseEnd, validFrames);

    auto result = normalised(raw_, startFrame % totalFrames, validFrames);
    // Set only after normalisation has succeeded, so an exception above leaves the ring marked
    // unusable.
    rawValid_ = onGrid;
    rawStartFrame_ = startFrame;
    // Only frames actually computed or kept may be kept later.
    rawInteriorBegin_ = interiorBegin;
    rawInteriorEnd_ = std::min(interiorEnd, validFrames);
    return result;
}

std::pair<ml::MLMultiArray, ml::MLMultiArray> UnifiedMelExtractor::normalised(const std::vector<float>& raw, std::int64_t firstRow,
                                                                            std::int64_t validFrames) const {
    const std::int64_t frames = totalFrames;
    const auto bins = static_cast<std::size_t>(nMels);
    const auto rowOf = [&](std::int64_t t) {
        return raw.data() + static_cast<std::size_t>((firstRow + t) % frames) * bins;
    };
    // Every element is written below: no zero fill.
    const std::size_t bytes = (bins * static_cast<std::size_t>(frames) * sizeof(float) + 63) / 64 * 64;
    void* memory = std::aligned_alloc(64, std::max<std::size_t>(bytes, 64));
    if (memory == nullptr) throw std::bad_alloc();
    // The tensor wraps this memory and releases it through the deleter, so the writes through out
    // below fill the tensor itself. The strides put the frames of one band next to each other.
    ml::MLMultiArray melArray(memory, {1, nMels, frames}, ml::MLMultiArrayDataType::float32, {nMels * frames, frames, 1},
                              [](void* p) { std::free(p); });
    float* out = static_cast<float*>(memory);
    const std::int64_t valid = std::min(validFrames, frames);
    if (valid < 1) {
        std::fill(out, out + static_cast<std::ptrdiff_t>(bins) * frames, 0.0f);
    } else {
        // normalizePerFeature's operations in its order for each band; the
        // bands run side by side, so the loops go along contiguous frames.
        const float count = static_cast<float>(valid);
        // Divides by n - 1 as a sample variance does; a single frame uses 1 to avoid 0 / 0 and
        // comes out as 0.
        const float divisor = valid > 1 ? static_cast<float>(valid - 1) : 1.0f;
        std::vector<float> mean(bins, 0.0f), deviation(bins, 0.0f);
        // Sums run in frame order, since float rounding depends on the order of additions.
        for (std::int64_t t = 0; t < valid; ++t) {
            const float* row = rowOf(t);
            for (std::size_t m = 0; m < bins; ++m) mean[m] += row[m];
        }
        for (std::size_t m = 0; m < bins; ++m) mean[m] = mean[m] / count;
        for (std::int64_t t = 0; t < valid; ++t) {
            const float* row = rowOf(t);
            for (std::size_t m = 0; m < bins; ++m) {
                const float d = row[m] - mean[m];
                deviation[m] += d * d;
            }
        }
        // The small constant keeps a band with constant values from dividing by zero.
        for (std::size_t m = 0; m < bins; ++m) deviation[m] = std::sqrt(deviation[m] / divisor) + 1e-5f;
        // Band-major output, written in tiles of frames that stay in cache.
        constexpr std::int64_t kTile = 16;
        std::array<const float*, kTile> rows{};
        for (std::int64_t t0 = 0; t0 < valid; t0 += kTile) {
            const std::int64_t n = std::min(valid - t0, kTile);
            for (std::int64_t i = 0; i < n; ++i) rows[static_cast<std::size_t>(i)] = rowOf(t0 + i);
            for (std::size_t m = 0; m < bins; ++m) {
                // Band m starts at m * frames: with 101 frames, band 2 of the tile at frame 16
                // begins at element 218.
                float* dst = out + static_cast<std::ptrdiff_t>(m) * frames + t0;
                for (std::int64_t i = 0; i < n; ++i) dst[i] = (rows[static_cast<std::size_t>(i)][m] - mean[m]) / deviation[m];
            }
        }
        // The memory came uninitialised, so the padding frames must be written explicitly.
        for (std::size_t m = 0; m < bins; ++m) {
            float* dst = out + static_cast<std::ptrdiff_t>(m) * frames;
            std::fill(dst + valid, dst + frames, 0.0f);
        }
    }
    ml::MLMultiArray lengthArray({1}, ml::MLMultiArrayDataType::int32);
    lengthArray.data<std::int32_t>()[0] = static_cast<std::int32_t>(validFrames);
    return {std::move(melArray), std::move(lengthArray)};
}

// Works one bin at a time, and padding frames do not enter the statistics. With values 1 and 3
// valid out of three frames, the mean is 2 and the deviation about 1.414, giving roughly -0.707,
// 0.707 and 0.
void UnifiedMelExtractor::normalizePerFeature(std::span<float> buffer, std::int64_t frames, std::int64_t validFrames, std::int64_t bins) {
    const auto at = [&](std::int64_t t, std::int64_t m) -> float& { return buffer[static_cast<std::size_t>(t * bins + m)]; };
    if (validFrames < 1) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        return;
    }
    const std::int64_t valid = std::min(validFrames, frames);
    const float count = static_cast<float>(valid);
    const float divisor = valid > 1 ? static_cast<float>(valid - 1) : 1.0f;
    for (std::int64_t m = 0; m < bins; ++m) {
        float sum = 0;
        for (std::int64_t t = 0; t < valid; ++t) sum += at(t, m);
        const float mean = sum / count;
        float squares = 0;
        for (std::int64_t t = 0; t < valid; ++t) {
            const float d = at(t, m) - mean;
            squares += d * d;
        }
        const float deviation = std::sqrt(squares / divisor) + 1e-5f;
        for (std::int64_t t = 0; t < valid; ++t) at(t, m) = (at(t, m) - mean) / deviation;
        for (std::int64_t t = valid; t < frames; ++t) at(t, m) = 0.0f;
    }
}

}  // namespace nimbrel
