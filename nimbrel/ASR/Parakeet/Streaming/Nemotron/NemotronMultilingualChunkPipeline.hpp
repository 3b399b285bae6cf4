#pragma once

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualAudioFrontEnd.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualChunkDecoder.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualDecoderState.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualEncoderCaches.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualLevelGate.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualModelSet.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineStats.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTranscript.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"
#include "nimbrel/Shared/AppLogger.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace nimbrel {

// The per-chunk engine of the multilingual recogniser: level gate, encoder
// stage (a prefetched encoding or its own, explicit caches or model state),
// the next chunk encoded ahead beside the decode, the decode, and the commit
// of everything the chunk changed. It holds no state of its own: it is made
// for a chunk over the roles that keep it.
class NemotronMultilingualChunkPipeline {
public:
    // Samples per encoder frame (80 ms at 16 kHz).
    static constexpr std::int64_t samplesPerEncoderFrame = 1280;

    NemotronMultilingualChunkPipeline(const NemotronMultilingualModelSet& models, const NemotronMultilingualAudioFrontEnd& frontEnd,
                                      NemotronMultilingualEncoderCaches& caches, NemotronMultilingualDecoderState& decoderState,
                                      NemotronMultilingualTranscript& transcript, NemotronVocabularyBias* bias,
                                      NemotronMultilingualLevelGate& gate, NemotronMultilingualPipelineStats& stats, std::int32_t promptId,
                                      const AppLogger& logger, std::function<void()> reportPartial)
        : models_(models), frontEnd_(frontEnd), caches_(caches), decoderState_(decoderState), transcript_(transcript), bias_(bias),
          gate_(gate), stats_(stats), promptId_(promptId), logger_(logger), reportPartial_(std::move(reportPartial)) {}

    // Everything the chunk changes in the stream is staged and committed at
    // the end, so a chunk that fails leaves the stream as it was and,
    // offered again, decodes exactly as if it had never failed.
    void run(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples);
    // Commits a chunk whose token ids were given instead of decoded (the
    // recogniser's test seam): timings at the chunk's start, the stream moved on.
    void commitScripted(std::span<const float> chunk, const std::vector<std::int64_t>& ids);

private:
    const NemotronMultilingualModelSet& models_;
    const NemotronMultilingualAudioFrontEnd& frontEnd_;
    NemotronMultilingualEncoderCaches& caches_;
    NemotronMultilingualDecoderState& decoderState_;
    NemotronMultilingualTranscript& transcript_;
    NemotronVocabularyBias* bias_;
    NemotronMultilingualLevelGate& gate_;
    NemotronMultilingualPipelineStats& stats_;
    std::int32_t promptId_;
    const AppLogger& logger_;
    std::function<void()> reportPartial_;
};

}  // namespace nimbrel
