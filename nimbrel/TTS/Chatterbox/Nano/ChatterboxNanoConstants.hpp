/*
 * Sizes, token ids and default sampling values that the Nano loader checks its tables against and
 * the synthesiser computes with.
 */
#pragma once

#include <string_view>

namespace nimbrel {

// Fixed numbers of the Nano engine.
namespace ChatterboxNanoConstants {
inline constexpr int sampleRate = 24000;
// At 24000 Hz, one frame lasts 20 ms.
inline constexpr int samplesPerMelFrame = 480;
inline constexpr int prefillLength = 512;
inline constexpr int maxContext = 1536;
inline constexpr int hiddenSize = 768;
inline constexpr int layerCount = 12;
inline constexpr int kvHeads = 12;
// 12 heads of 64 make up the hidden size of 768.
inline constexpr int headDim = 64;
inline constexpr int textVocabSize = 50276;
inline constexpr int startSpeechToken = 6561;
inline constexpr int stopSpeechToken = 6562;
inline constexpr int speechVocabSize = 6561;
// Covers ids 0 to 6562, so start and stop have rows too.
inline constexpr int outputVocabSize = 6563;
inline constexpr int silenceToken = 4299;
// Must match the 3 that generationBudget subtracts.
inline constexpr int silenceTokenCount = 3;
inline constexpr int flowTokenBucket = 500;
inline constexpr int melFrameBucket = 1000;
inline constexpr int hiftHarmonics = 9;
inline constexpr float temperature = 0.8F;
inline constexpr int topK = 1000;
inline constexpr float topP = 0.95F;
inline constexpr float repetitionPenalty = 1.2F;
inline constexpr int maxNewTokens = 1000;
inline constexpr std::string_view defaultVoice = "default";

}  // namespace ChatterboxNanoConstants

}  // namespace nimbrel
