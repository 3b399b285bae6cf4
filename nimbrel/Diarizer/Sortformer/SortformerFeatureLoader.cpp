/*
 * Computes the log-mel frames of a whole recording once and then hands them out chunk by chunk.
 * The constructor fills featSeq and the sizes; next() moves startFeat forward by one core per call
 * and returns nothing at the end, so an object serves a single pass.
 */
#include "nimbrel/Diarizer/Sortformer/SortformerFeatureLoader.hpp"

#include <algorithm>

#include "nimbrel/Shared/AudioMelSpectrogram.hpp"

namespace nimbrel {

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio)
    : lc(std::max<std::int64_t>(0, config.chunkLeftContext * config.subsamplingFactor)),
      rc(std::max<std::int64_t>(0, config.chunkRightContext * config.subsamplingFactor)),
      chunkLen(config.chunkLen * config.subsamplingFactor),
      melFeatures(config.melFeatures) {
    // The streaming diariser's front end, whatever the configuration says.
    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-08f, AudioMelSpectrogram::LogFloorMode::additive,
                            false);
    auto result = mel.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    featSeq = std::move(result.mel);
    featLength = result.melLength;
    featSeqLength = result.numFrames;
    // For 200 frames, a right context of 56 and a core of 48 this is (200 - 56) / 48 = 3, while
    // next() yields 5 chunks because it includes the incomplete ones.
    numChunks = chunkLen > 0 ? std::max<std::int64_t>(0, (featLength - rc) / chunkLen) : 0;
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
    endFeat = std::min(featLength, startFeat + chunkLen);
    if (startFeat >= endFeat) return std::nullopt;
    const std::int64_t leftOffset = std::min(lc, startFeat);
    const std::int64_t first = startFeat - leftOffset;
    const std::int64_t end = endFeat + rc;
    const std::int64_t held = static_cast<std::int64_t>(featSeq.size()) / std::max<std::int64_t>(1, melFeatures);
    // Copying stops at the frames really held. In the same example with a left context of 8, the
    // core at 144 spans 136 to 248: 64 of 112 frames are copied, chunkLength is 64 and rightOffset
    // is 8.
    const std::int64_t present = std::min(end, std::min(featSeqLength, held));

    Chunk chunk;
    chunk.chunkFeatures.assign(static_cast<std::size_t>((end - first) * melFeatures), 0.0f);
    if (present > first) {
        std::copy(featSeq.begin() + first * melFeatures, featSeq.begin() + present * melFeatures, chunk.chunkFeatures.begin());
    }
    chunk.chunkLength = std::max<std::int64_t>(0, std::min(end - first, featSeqLength - startFeat + leftOffset));
    chunk.leftOffset = leftOffset;
    // Only the last cores of a recording lack part of their right context.
    chunk.rightOffset = std::min(rc, featLength - endFeat);
    startFeat = endFeat;
    return chunk;
}

}  // namespace nimbrel
