#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "nimbrel/Diarizer/Sortformer/SortformerConfig.hpp"
#include "nimbrel/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "nimbrel/Diarizer/Sortformer/StreamingUpdateResult.hpp"
#include "nimbrel/Shared/AppLogger.hpp"

namespace nimbrel {

// Decides, after each model call, what the model remembers for the next
// chunk: the chunk's core frames enter the FIFO, the FIFO's oldest frames
// move to the speaker cache, and an overflowing cache is compressed back to
// spkcacheLen frames, keeping per speaker slot the frames that speak most
// clearly for it plus a few silence frames. Holds no state of its own.
//
// Embedding arrays hold preEncoderDims values per frame, probability and
// score arrays numSpeakers values per frame, frames in time order.
struct SortformerStateUpdater {
    AppLogger logger{"SortformerStateUpdater"};
    SortformerConfig config;

    explicit SortformerStateUpdater(SortformerConfig config);

    // `chunk` holds the chunk's embeddings (left context, core, right
    // context); `preds` the model's probabilities for the cache frames, the
    // FIFO frames and then the chunk's frames. Returns the core's final and
    // the right context's provisional probabilities. Throws SortformerError:
    // configurationError or invalidState when the configuration or the state
    // is unusable, insufficientPredsLength / insufficientChunkLength when the
    // model outputs are too short (or leave no core). On any error the state
    // is left as it was.
    StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk,
                                          std::span<const float> preds, std::int64_t leftContext,
                                          std::int64_t rightContext) const;

    static std::vector<float> applySigmoid(std::span<const float> values);

    // The steps of an update, for callers that know the preconditions hold.

    // Folds the silent frames among the first frameCount into the running mean
    // silence embedding.
    void updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs, std::span<const float> preds,
                              std::int64_t frameCount) const;
    // Brings an overflowing cache back to spkcacheLen frames; nothing without
    // cache probabilities.
    void compressSpkcache(SortformerStreamingState& state) const;
    // High where a slot is likely active and the others likely silent.
    std::vector<float> getLogPredScores(std::span<const float> preds, std::int64_t frameCount) const;
    // -infinity where the slot is not speaking, and for non-positive scores of
    // slots that have at least minPosScores positive frames.
    std::vector<float> disableLowScores(std::span<const float> preds, std::vector<float> scores, std::int64_t frameCount,
                                        std::int64_t minPosScores) const;

    struct TopK {
        std::vector<std::int64_t> indices;  // frame of each kept entry, 0 where disabled
        std::vector<bool> isDisabled;
        bool operator==(const TopK&) const = default;
    };
    // The k best scores over all slots, in slot-major then time order.
    TopK getTopKIndices(std::span<const float> scores, std::int64_t frameCount, std::int64_t k) const;
    // Adds scaleFactor to each slot's k best usable scores.
    std::vector<float> boostTopKScores(std::vector<float> scores, std::int64_t frameCount, std::int64_t k,
                                       float scaleFactor) const;
};

}  // namespace nimbrel
