/*
 * Formats the timings of one synthesis as a single log line, turning samples into seconds and
 * total decode time into a mean per step.
 */
#include "nimbrel/TTS/Chatterbox/ChatterboxTimingLine.hpp"

#include <algorithm>
#include <cstdio>

namespace nimbrel {

std::string chatterboxTimingLine(std::size_t sampleCount, int sampleRate, std::int64_t tokenCount,
                                 double prefillSeconds, double decodeSeconds, std::int64_t decodeSteps,
                                 double flowSeconds, double vocoderSeconds) {
    // Cuts off fractions: 0.0129 s prints as 12.
    const auto wholeMs = [](double seconds) { return std::to_string(static_cast<long long>(seconds * 1000.0)); };
    char duration[64];
    char decode[64];
    // 29520 samples at 24000 Hz print as 1.23.
    std::snprintf(duration, sizeof duration, "%.2f", static_cast<double>(sampleCount) / sampleRate);
    // Zero steps count as one, avoiding a division by zero.
    std::snprintf(decode, sizeof decode, "%.1f",
                  decodeSeconds * 1000.0 / static_cast<double>(std::max<std::int64_t>(decodeSteps, 1)));
    return "Synthesized " + std::string(duration) + "s (" + std::to_string(tokenCount) + " tokens): prefill " +
           wholeMs(prefillSeconds) + "ms, decode " + decode + "ms/token, flow " + wholeMs(flowSeconds) +
           "ms, vocoder " + wholeMs(vocoderSeconds) + "ms";
}

}  // namespace nimbrel
