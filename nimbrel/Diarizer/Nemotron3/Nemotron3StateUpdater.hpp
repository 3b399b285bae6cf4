#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "nimbrel/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "nimbrel/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"

namespace nimbrel {

// Moves each chunk's valid frames into the FIFO, the FIFO's overflow into the
// speaker cache, and compresses the cache back to spkcacheLen frames when it
// would overflow, keeping per slot the frames the model's own predictions
// mark as most characteristic plus a few silence frames. Holds no state of
// its own: everything that changes lives in the state it is given.
struct Nemotron3StateUpdater {
    Nemotron3Config config;
    std::vector<float> silenceEmbedding;  // the model's learned silence frame

    // Refuses (Nemotron3Error invalidState) an unusable configuration and a
    // silence embedding shorter than preEncoderDims.
    Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding);

    // All arrays come from one model call. predictions and highResPredictions
    // cover the packed sequence (cache frames, FIFO frames, then the chunk,
    // left context first); chunkEmbeddings starts with the left context.
    // Returns the chunk's high-resolution probabilities. Arrays shorter than
    // the frames they must hold, or a state that does not match the
    // configuration, are refused with Nemotron3Error invalidState before the
    // state is touched.
    Nemotron3ChunkResult update(Nemotron3StreamingState& state, std::span<const float> chunkEmbeddings, std::int64_t chunkEncLength,
                                std::span<const float> predictions, std::span<const float> highResPredictions, std::int64_t lc,
                                std::int64_t rc) const;

private:
    void checkUsable() const;
    void compress(Nemotron3StreamingState& state, std::span<const float> embeddings, std::span<const float> predictions,
                  std::size_t frames) const;
};

}  // namespace nimbrel
