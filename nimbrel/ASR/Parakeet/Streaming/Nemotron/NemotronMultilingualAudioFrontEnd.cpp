/*
 * Steps through buffered samples by moving an offset, erasing the passed ones in batches.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualAudioFrontEnd.hpp"

namespace nimbrel {

void NemotronMultilingualAudioFrontEnd::consume(std::size_t count, std::size_t compactionLimit) {
    audioBufferOffset += count;
    // With a limit of 1000 and 400 samples per call, the third call erases 1200.
    if (audioBufferOffset > compactionLimit) {
        audioBuffer.erase(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset));
        audioBufferOffset = 0;
    }
}

void NemotronMultilingualAudioFrontEnd::clear() {
    audioBuffer.clear();
    audioBufferOffset = 0;
}

}  // namespace nimbrel
