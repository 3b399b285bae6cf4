/*
 * Tracks how far the stream has been planned and hands out the next encoder window once enough
 * samples exist.
 */
#include "nimbrel/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"

#include <algorithm>

namespace nimbrel {

std::optional<UnifiedStreamingWindower::WindowPlan> UnifiedStreamingWindower::nextWindow(std::int64_t totalSamples, bool isFinal) {
    if (finalFlushEmitted) return std::nullopt;
    std::int64_t target = consumedSamples + config.chunkSamples();
    // Only the first window waits for the look-ahead as well; later targets build on an end that
    // already includes it.
    if (consumedSamples == 0) target += config.rightSamples();

    std::int64_t end = 0;
    bool last = false;
    if (target <= totalSamples) {
        end = target;
        last = isFinal && target == totalSamples;
    } else if (!isFinal) {
        return std::nullopt;
    } else if (consumedSamples < totalSamples) {
        end = totalSamples;
        last = true;
    } else if (consumedSamples == totalSamples && totalSamples >= 1) {
        // Only the previous window's look-ahead, never committed, is left.
        end = totalSamples;
        last = true;
    } else {
        return std::nullopt;
    }
    if (last) finalFlushEmitted = true;

    const std::int64_t frame = config.frameSamples;
    std::int64_t start = std::max<std::int64_t>(end - config.windowSamples(), 0);
    // Rounds up, so alignment shortens the left context instead of exceeding the window: with
    // 1280-sample frames, 1300 becomes 2560.
    start = (start + frame - 1) / frame * frame;
    consumedSamples = end;
    return WindowPlan{start, end, start / frame, last ? 0 : config.rightFrames};
}

}  // namespace nimbrel
