#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nimbrel {

// The one-line timing summary both Chatterbox managers log after a synthesis:
// "Synthesized 1.23s (45 tokens): prefill 12ms, decode 3.4ms/token, flow 56ms, vocoder 7ms".
std::string chatterboxTimingLine(std::size_t sampleCount, int sampleRate, std::int64_t tokenCount,
                                 double prefillSeconds, double decodeSeconds, std::int64_t decodeSteps,
                                 double flowSeconds, double vocoderSeconds);

}  // namespace nimbrel
