#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualChunkPipeline.hpp"

#include <exception>

namespace nimbrel {

void StreamingNemotronMultilingualAsrManager::processChunk(std::span<const float> chunk,
                                                           std::optional<std::span<const float>> nextChunkSamples) {
    NemotronMultilingualChunkPipeline pipeline(models_, frontEnd_, caches_, decoderState_, transcript_, vocabulary_.bias.get(), gate_, stats_,
                                               language_.promptId, logger, [this] { reportPartial(); });
    if (chunkProcessorForTesting_) {
        // Staged: nothing is committed unless the whole chunk went through.
        pipeline.commitScripted(chunk, chunkProcessorForTesting_(chunk, nextChunkSamples));
        return;
    }
    pipeline.run(chunk, nextChunkSamples);
}

void StreamingNemotronMultilingualAsrManager::reportPartial() {
    if (!partialCallback || !models_.tokenizer) return;
    // Called once the tokens are committed: a failing callback must not have
    // them offered again or undone.
    const PartialCallback callback = partialCallback;
    try {
        callback(models_.tokenizer->decode(transcript_.accumulatedTokenIds).text);
    } catch (const std::exception& error) {
        logger.error(std::string("Partial callback failed: ") + error.what());
    } catch (...) {
        logger.error("Partial callback failed: unknown error");
    }
}

}  // namespace nimbrel
