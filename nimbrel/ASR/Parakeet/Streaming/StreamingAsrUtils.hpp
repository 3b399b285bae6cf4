#pragma once

#include "platform/Audio/PcmBuffer.hpp"

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace nimbrel {

class AudioConverter;
class Tokenizer;

// The steps every chunked streaming recogniser performs the same way.
struct StreamingAsrUtils {
    // Converts the buffer to 16 kHz mono floats and appends them. On a
    // conversion error nothing is appended and the error propagates.
    static void appendAudio(const orvanta::platform::audio::PcmBuffer& buffer, const AudioConverter& converter,
                            std::vector<float>& audioBuffer);

    // Empties both arrays and sets the chunk counter to 0.
    static void resetSharedState(std::vector<float>& audioBuffer, std::vector<int>& accumulatedTokenIds, int& processedChunks);

    // The end of a stream. Callers run their normal chunk loop first, so only
    // a remainder shorter than one chunk is normally left; it is zero-padded
    // to `chunkSamples` and handed to `processChunk`. Should more than one
    // chunk be buffered, it goes through in consecutive chunks, the last one
    // padded: no sample is ever dropped. Each chunk leaves the buffer only
    // once `processChunk` has returned; on an error the chunk and everything
    // after it stay buffered, unpadded, and the error propagates. Returns
    // false, without calling the routine, when the buffer is empty.
    static bool processRemainingAudio(std::vector<float>& audioBuffer, int chunkSamples,
                                      const std::function<void(std::span<const float> chunk)>& processChunk);

    // The tokenizer's text for the ids.
    static std::string decodeTokens(std::span<const int> ids, const Tokenizer& tokenizer);
};

}  // namespace nimbrel
