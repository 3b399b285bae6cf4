#pragma once

#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nimbrel {

// A view of an encoder output laid out [1, hidden, time] or [1, time, hidden];
// frames are copied out without converting element by element. When a frame's
// elements are not contiguous, frames are read through a frame-major tile of 16
// frames transposed on first use: one gather per frame would touch a cache line
// per element, and the decode loop moves forward through the frames, so each
// tile is made once. One view serves one decode at a time (the tile is its
// scratch space).
class EncoderFrameView {
public:
    // ASRError processingFailed for a bad rank, batch, hidden size, type or no frames.
    EncoderFrameView(const orvanta::platform::ml::MLMultiArray& encoderOutput, std::int64_t validLength, std::int64_t expectedHiddenSize);

    std::int64_t hiddenSize() const noexcept { return hiddenSize_; }
    std::int64_t count() const noexcept { return count_; }
    int timeAxis() const noexcept { return timeAxis_; }
    int hiddenAxis() const noexcept { return hiddenAxis_; }
    std::int64_t timeStride() const noexcept { return timeStride_; }
    std::int64_t hiddenStride() const noexcept { return hiddenStride_; }

    // Copies frame `index` into `destination` (elements `destinationStride` apart).
    void copyFrame(std::int64_t index, float* destination, std::int64_t destinationStride) const;

private:
    void loadTile(std::int64_t index) const;
    void prefetchNextTile(std::int64_t index) const;

    orvanta::platform::ml::MLMultiArray array_;
    std::int64_t hiddenSize_ = 0;
    std::int64_t count_ = 0;
    int timeAxis_ = 2;
    int hiddenAxis_ = 1;
    std::int64_t timeStride_ = 0;
    std::int64_t hiddenStride_ = 0;
    std::int64_t timeBaseOffset_ = 0;
    const float* basePointer_ = nullptr;
    // Frames [tileStart_, tileStart_ + tile size) frame-major, when the array's frames are not contiguous.
    bool tiled_ = false;
    mutable std::unique_ptr<float[]> tile_;
    mutable std::int64_t tileStart_ = -1;
    // Hidden rows of the next tile whose source lines were asked for.
    mutable std::int64_t prefetchedRows_ = 0;
};

std::string shapeList(const std::vector<std::int64_t>& shape);

}  // namespace nimbrel
