#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace nimbrel {

// A growable float buffer with a read position that hands out fixed-size
// windows overlapping by a fixed context. Items are `stride` floats wide
// (1 for audio samples, nMels for mel frames). Copies are deep.
struct StreamingChunkQueue {
    std::int64_t stride = 1;
    std::int64_t contextFloats = 0;      // left plus right context of each window
    std::int64_t chunkFloats = 0;        // the read position's advance per chunk
    std::int64_t paddedChunkFloats = 0;  // chunkFloats + contextFloats: one window
    std::int64_t leftContextFloats = 0;  // zeros in front of the stream
    std::int64_t head = 0;               // first float of the next window
    std::vector<float> buffer;

    // Lengths in items. Storage starts with room for two windows.
    StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength, std::int64_t rightContextLength,
                        std::int64_t stride);

    std::int64_t unreadFloats() const noexcept { return static_cast<std::int64_t>(buffer.size()) - head; }
    bool isEmpty() const noexcept { return buffer.empty(); }
    bool hasChunk() const noexcept { return unreadFloats() >= paddedChunkFloats; }
    // Whole chunks available beyond the context; never negative.
    std::int64_t readyChunks() const noexcept;

    // The consumed prefix is dropped first when the storage would have to grow.
    void append(std::span<const float> floats);
    void append(std::int64_t count, float value);

    // The next window; the read position advances by one chunk only. The span
    // is valid until the next append or reset.
    std::optional<std::span<const float>> popNextChunk();
    // Every whole chunk with its shared context in one slice.
    std::optional<std::span<const float>> popAllChunks();
    // Back to the leading zeros; storage kept.
    void reset();

private:
    void makeRoom(std::int64_t adding);
};

}  // namespace nimbrel
