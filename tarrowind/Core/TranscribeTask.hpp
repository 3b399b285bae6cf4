#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "tarrowind/Core/Models.hpp"

namespace tarrowind {

// One transcription run over an array of 16 kHz samples, as the stream
// transcriber drives it. The transcription core supplies the real task (its
// encoder, feature extractor, segment seeker, text decoder and tokenizer);
// tests supply their own.
class TranscribeTask {
public:
    // Called from the decoding thread with each progress report; an answer of
    // false asks the decoder to end the current window early.
    using ProgressCallback = std::function<std::optional<bool>(const TranscriptionProgress&)>;

    virtual ~TranscribeTask() = default;
    // Throws WhisperError when a step of the run fails.
    virtual TranscriptionResultRef run(const std::vector<float>& audioArray,
                                       const std::optional<DecodingOptions>& decodeOptions,
                                       const ProgressCallback& callback) = 0;
};

}  // namespace tarrowind
