/*
 * Carries the buffer work shared by chunked recognisers: converted samples are appended at the
 * back and leave from the front in fixed-length chunks. The functions keep no state of their own;
 * the buffers and the counter belong to the caller.
 */
#include "nimbrel/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"

#include "nimbrel/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"

#include <algorithm>
#include <stdexcept>

namespace nimbrel {

void StreamingAsrUtils::appendAudio(const orvanta::platform::audio::PcmBuffer& buffer, const AudioConverter& converter,
                                    std::vector<float>& audioBuffer) {
    const auto samples = converter.resampleBuffer(buffer);
    audioBuffer.insert(audioBuffer.end(), samples.begin(), samples.end());
}

void StreamingAsrUtils::resetSharedState(std::vector<float>& audioBuffer, std::vector<int>& accumulatedTokenIds, int& processedChunks) {
    audioBuffer.clear();
    accumulatedTokenIds.clear();
    processedChunks = 0;
}

bool StreamingAsrUtils::processRemainingAudio(std::vector<float>& audioBuffer, int chunkSamples,
                                              const std::function<void(std::span<const float>)>& processChunk) {
    if (audioBuffer.empty()) return false;
    // Checked after the empty case, so an empty buffer returns false whatever the length. A zero
    // length would take nothing per pass and loop forever.
    if (chunkSamples <= 0) throw std::invalid_argument("processRemainingAudio: the chunk length must be positive");
    const auto chunkLength = static_cast<std::size_t>(chunkSamples);
    std::vector<float> chunk(chunkLength, 0.0f);
    while (!audioBuffer.empty()) {
        const std::size_t taken = std::min(chunkLength, audioBuffer.size());
        std::copy_n(audioBuffer.begin(), taken, chunk.begin());
        // The chunk is reused, so a short tail must overwrite the previous samples: with
        // 1000-sample chunks, 2500 samples end in 500 real ones and 500 zeros.
        std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(taken), chunk.end(), 0.0f);
        processChunk(chunk);
        // `taken` was measured before the call, so processChunk must not alter audioBuffer itself.
        audioBuffer.erase(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    return true;
}

std::string StreamingAsrUtils::decodeTokens(std::span<const int> ids, const Tokenizer& tokenizer) { return tokenizer.decode(ids); }

}  // namespace nimbrel
