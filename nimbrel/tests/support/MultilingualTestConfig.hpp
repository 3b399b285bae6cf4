#pragma once

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"

namespace nimbrel::testsupport {

// A multilingual streaming configuration small enough for scripted models:
// 8 mel bands, chunks of 16 mel frames (two encoder frames), a 4-wide encoder
// and a 2-wide one-layer decoder; blank = `vocabSize`; prompts auto=1, en=2,
// fr=3, de=4; tag ids 3 and 4.
inline NemotronMultilingualStreamingConfig smallMultilingualConfig(std::int64_t vocabSize) {
    NemotronMultilingualStreamingConfig c;
    c.melFeatures = 8;
    c.chunkMelFrames = 16;
    c.totalMelFrames = 25;
    c.vocabSize = vocabSize;
    c.blankIdx = vocabSize;
    c.encoderDim = 4;
    c.decoderHidden = 2;
    c.decoderLayers = 1;
    c.cacheChannelShape = {1, 2, 2, 4};
    c.cacheTimeShape = {1, 2, 4, 2};
    c.numPrompts = 8;
    c.defaultPromptId = 1;
    c.promptDictionary = {{"auto", 1}, {"en", 2}, {"fr", 3}, {"de", 4}};
    c.langTagTokenIds = {3, 4};
    return c;
}

}  // namespace nimbrel::testsupport
