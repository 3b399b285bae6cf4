#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "platform/Signal/Vector.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace nimbrel {

namespace {

constexpr std::int64_t kFramesPerTile = 16;
// Tile rows one cache line longer than a frame: rows a power-of-two size
// apart would all fall in the same first-level cache sets while the
// transposition writes them side by side.
constexpr std::int64_t kTileRowPadding = 16;

std::int64_t tileRowLength(std::int64_t hiddenSize) { return hiddenSize + kTileRowPadding; }

}  // namespace

std::string shapeList(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

EncoderFrameView::EncoderFrameView(const orvanta::platform::ml::MLMultiArray& encoderOutput, std::int64_t validLength,
                                   std::int64_t expectedHiddenSize)
    : array_(encoderOutput), hiddenSize_(expectedHiddenSize) {
    const auto& shape = encoderOutput.shape();
    if (shape.size() != 3) throw ASRError::processingFailed("Invalid encoder output shape: " + shapeList(shape));
    if (shape[0] != 1) throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
    if (shape[1] == expectedHiddenSize) {
        hiddenAxis_ = 1;
        timeAxis_ = 2;
    } else if (shape[2] == expectedHiddenSize) {
        hiddenAxis_ = 2;
        timeAxis_ = 1;
    } else {
        throw ASRError::processingFailed("Encoder hidden size mismatch: " + shapeList(shape) + ", expected " + std::to_string(expectedHiddenSize));
    }
    count_ = std::min(shape[static_cast<std::size_t>(timeAxis_)], validLength);
    if (count_ < 1) throw ASRError::processingFailed("Encoder output has no frames");
    if (encoderOutput.dataType() != orvanta::platform::ml::MLMultiArrayDataType::float32)
        throw ASRError::processingFailed("Unsupported encoder output type: " + std::string(orvanta::platform::ml::name(encoderOutput.dataType())));
    timeStride_ = encoderOutput.strides()[static_cast<std::size_t>(timeAxis_)];
    hiddenStride_ = encoderOutput.strides()[static_cast<std::size_t>(hiddenAxis_)];
    // The array layer refuses negative strides, so frame 0 is always at the data pointer.
    timeBaseOffset_ = 0;
    basePointer_ = static_cast<const float*>(encoderOutput.dataPointer());
    tiled_ = hiddenStride_ != 1 && hiddenStride_ != 0;
}

void EncoderFrameView::loadTile(std::int64_t index) const {
    const std::int64_t start = index / kFramesPerTile * kFramesPerTile;
    const std::int64_t end = std::min(count_, start + kFramesPerTile);
    const std::int64_t tileRow = tileRowLength(hiddenSize_);
    if (!tile_) tile_ = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(kFramesPerTile * tileRow));
    const float* origin = basePointer_ + timeBaseOffset_;
    if (timeStride_ == 1) {
        // Hidden rows hold the frames side by side: a block transpose.
        orvanta::platform::signal::transpose(static_cast<std::size_t>(hiddenSize_), static_cast<std::size_t>(end - start), origin + start,
                                             hiddenStride_, tile_.get(), tileRow);
    } else {
        // Each frame's part of a block of hidden elements is written as one run
        // while the block's source lines are in the cache.
        constexpr std::int64_t kHiddenBlock = 64;
        for (std::int64_t h0 = 0; h0 < hiddenSize_; h0 += kHiddenBlock) {
            const std::int64_t h1 = std::min(hiddenSize_, h0 + kHiddenBlock);
            for (std::int64_t t = start; t < end; ++t) {
                const float* source = origin + t * timeStride_;
                float* row = tile_.get() + (t - start) * tileRow;
                for (std::int64_t h = h0; h < h1; ++h) row[h] = source[h * hiddenStride_];
            }
        }
    }
    tileStart_ = start;
    prefetchedRows_ = 0;
}

void EncoderFrameView::prefetchNextTile(std::int64_t index) const {
    // The next tile's source lines load a share at a time, one share per frame
    // read from this tile, so they arrive while the model runs: issued all at
    // once, they would stall this thread on its pending loads. Frames skipped
    // by a jump leave their shares to the next read.
    const std::int64_t end = std::min(count_, tileStart_ + kFramesPerTile);
    const std::int64_t nextEnd = std::min(count_, end + kFramesPerTile);
    if (timeStride_ != 1 || end >= nextEnd) return;
    const std::int64_t upTo = std::min(hiddenSize_, (index - tileStart_ + 1) * hiddenSize_ / kFramesPerTile);
    const float* origin = basePointer_ + timeBaseOffset_;
    for (; prefetchedRows_ < upTo; ++prefetchedRows_) {
        // One touch per row, into the second-level cache, which holds the whole
        // tile: the processor brings the neighbouring line of a pair with it.
        __builtin_prefetch(origin + prefetchedRows_ * hiddenStride_ + end, 0, 2);
    }
}

void EncoderFrameView::copyFrame(std::int64_t index, float* destination, std::int64_t destinationStride) const {
    if (index < 0 || index >= count_) throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(index));
    const std::int64_t offset = index * timeStride_ + timeBaseOffset_;
    constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();
    if (hiddenStride_ == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
    if (hiddenSize_ > int32Max) throw ASRError::processingFailed("Hidden size exceeds supported range");
    if (hiddenStride_ > int32Max || hiddenStride_ < -int32Max) throw ASRError::processingFailed("Hidden stride exceeds supported range");
    if (destinationStride > int32Max || destinationStride < -int32Max) throw ASRError::processingFailed("Destination stride exceeds supported range");
    if (tiled_) {
        if (tileStart_ < 0 || index < tileStart_ || index >= tileStart_ + kFramesPerTile) loadTile(index);
        orvanta::platform::signal::stridedCopy(static_cast<std::size_t>(hiddenSize_), tile_.get() + (index - tileStart_) * tileRowLength(hiddenSize_), 1,
                                               destination, destinationStride);
        prefetchNextTile(index);
        return;
    }
    const float* source = basePointer_ + offset;
    if (hiddenStride_ == 1 && destinationStride == 1) {
        if (source != destination) std::memmove(destination, source, static_cast<std::size_t>(hiddenSize_) * sizeof(float));
        return;
    }
    orvanta::platform::signal::stridedCopy(static_cast<std::size_t>(hiddenSize_), source, hiddenStride_, destination, destinationStride);
}

}  // namespace nimbrel
