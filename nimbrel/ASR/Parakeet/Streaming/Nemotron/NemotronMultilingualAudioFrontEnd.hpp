#pragma once

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace nimbrel {

// Audio on its way in: the converter to 16 kHz mono, the samples received
// and not yet dropped, and the two mel front ends (the current chunk's and
// the next chunk's, computed ahead on another thread).
struct NemotronMultilingualAudioFrontEnd {
    AudioConverter audioConverter;
    std::vector<float> audioBuffer;
    // Index in audioBuffer of the first sample not yet processed.
    std::size_t audioBufferOffset = 0;
    std::optional<NemotronMelExtractor> melExtractor;
    std::optional<NemotronMelExtractor> prefetchMelExtractor;

    std::size_t pendingSamples() const { return audioBuffer.size() - audioBufferOffset; }
    // Moves past `count` processed samples; once more than `compactionLimit`
    // of them piled up they are dropped.
    void consume(std::size_t count, std::size_t compactionLimit);
    void clear();
};

}  // namespace nimbrel
