/*
 * Buffers a stream of floats and cuts it into overlapping windows. append adds data at the end,
 * and the pop methods return views into the same storage and move only the read position, so
 * consumed floats stay in place until makeRoom or reset removes them. The constructor and reset
 * both put zeros in front, which serve as left context for the first chunk.
 */
#include "nimbrel/Diarizer/LS-EEND/StreamingChunkQueue.hpp"

#include <algorithm>

namespace nimbrel {

StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                                         std::int64_t rightContextLength, std::int64_t stride)
    : stride(stride),
      contextFloats((leftContextLength + rightContextLength) * stride),
      chunkFloats(chunkLength * stride),
      paddedChunkFloats(chunkLength * stride + (leftContextLength + rightContextLength) * stride),
      leftContextFloats(leftContextLength * stride) {
    // Clamped at 0 because a negative length cast to size_t would become a huge request.
    buffer.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, 2 * paddedChunkFloats)));
    buffer.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, leftContextFloats)), 0.0f);
}

std::int64_t StreamingChunkQueue::readyChunks() const noexcept {
    if (chunkFloats <= 0) return 0;
    // With a chunk of 4 floats and a context of 2, 14 unread floats give (14 - 2) / 4 = 3 chunks.
    return std::max<std::int64_t>(0, (unreadFloats() - contextFloats) / chunkFloats);
}

void StreamingChunkQueue::makeRoom(std::int64_t adding) {
    // While the spare capacity suffices nothing is moved; the unread floats are shifted to the
    // front only when the vector would otherwise have to reallocate.
    if (static_cast<std::int64_t>(buffer.capacity()) >= static_cast<std::int64_t>(buffer.size()) + adding) return;
    buffer.erase(buffer.begin(), buffer.begin() + head);
    head = 0;
}

void StreamingChunkQueue::append(std::span<const float> floats) {
    if (floats.empty()) return;
    makeRoom(static_cast<std::int64_t>(floats.size()));
    buffer.insert(buffer.end(), floats.begin(), floats.end());
}

void StreamingChunkQueue::append(std::int64_t count, float value) {
    if (count <= 0) return;
    makeRoom(count);
    buffer.insert(buffer.end(), static_cast<std::size_t>(count), value);
}

std::optional<std::span<const float>> StreamingChunkQueue::popNextChunk() {
    if (chunkFloats <= 0 || unreadFloats() < paddedChunkFloats) return std::nullopt;
    std::span<const float> window(buffer.data() + head, static_cast<std::size_t>(paddedChunkFloats));
    // Advances by the chunk, not the window, so the context at the end of this window is read
    // again at the start of the next.
    head += chunkFloats;
    return window;
}

std::optional<std::span<const float>> StreamingChunkQueue::popAllChunks() {
    if (chunkFloats <= 0 || unreadFloats() < paddedChunkFloats) return std::nullopt;
    const std::int64_t n = (unreadFloats() - contextFloats) / chunkFloats;
    std::span<const float> slice(buffer.data() + head, static_cast<std::size_t>(n * chunkFloats + contextFloats));
    // With a chunk of 4, a context of 2 and 14 unread floats, the slice holds all 14 and the
    // position moves by 12, leaving 2 as context for later data.
    head += n * chunkFloats;
    return slice;
}

void StreamingChunkQueue::reset() {
    head = 0;
    buffer.clear();
    buffer.insert(buffer.end(), static_cast<std::size_t>(std::max<std::int64_t>(0, leftContextFloats)), 0.0f);
}

}  // namespace nimbrel
