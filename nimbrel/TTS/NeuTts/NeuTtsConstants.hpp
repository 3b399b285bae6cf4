#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace nimbrel {

// Fixed numbers and name lists of the NeuTTS engine.
struct NeuTtsConstants {
    NeuTtsConstants() = delete;

    static constexpr int sampleRate = 24000;
    // Samples per codec code: 50 codes a second.
    static constexpr int hopLength = 480;
    // Speech codes, and speech tokens "<|speech_0|>" onwards.
    static constexpr int codebookSize = 65536;
    // Prompt limit and prefill input length.
    static constexpr int prefillLength = 768;
    // Positions of the decode cache; generation stops at position maxContext - 1.
    static constexpr int maxContext = 2048;
    static constexpr int maxCodecCodes = 2000;
    static constexpr float temperature = 1.0f;
    static constexpr int topK = 50;
    // Tokens drawn before the end token may be drawn.
    static constexpr int minNewTokens = 50;
    static constexpr std::array<std::string_view, 4> speakers{"emily", "paul", "sophie", "steven"};
    static constexpr std::array<std::string_view, 7> emotions{"angry", "disgusted", "fearful", "happy",
                                                              "neutral", "sad", "surprised"};
    static constexpr std::string_view defaultSpeaker = "emily";
    static constexpr std::string_view defaultEmotion = "neutral";
    static constexpr int layerCount = 28;
    static constexpr int kvHeads = 4;
    static constexpr int headDim = 128;
};

}  // namespace nimbrel
