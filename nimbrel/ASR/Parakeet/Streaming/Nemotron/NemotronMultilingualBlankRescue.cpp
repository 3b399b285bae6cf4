/*
 * Sorts decoded audio into loud and silent windows and gathers loud stretches into spans. update()
 * opens a span at the first loud window and calls closeSpan after the second silent one in a row;
 * the span stays open until takeSpan() or reset() runs, so the callback has to take it. Chunks
 * must come in stream order, since the open span, the silence run and the pre-roll carry over
 * between calls. update() does not move frameCursor, which is left to the caller.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualBlankRescue.hpp"

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualBuffers.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace nimbrel {

namespace {

std::optional<std::string> blankRescueEnvironmentValue(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

}  // namespace

bool NemotronMultilingualBlankRescue::enabled(const std::optional<std::string>& disableValue) {
    // The value belongs to a switch that disables, so unset means on, and a set value keeps the
    // rescue on only if it denies the disabling: "False" does, "1" or "off" does not.
    if (!disableValue) return true;
    std::string lower = *disableValue;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "0" || lower == "false" || lower == "no";
}

float NemotronMultilingualBlankRescue::rmsThreshold(const std::optional<std::string>& thresholdValue) {
    constexpr float fallback = 0.0025f;
    if (!thresholdValue || thresholdValue->empty()) return fallback;
    std::string_view text = *thresholdValue;
    // from_chars does not accept a leading plus sign.
    if (text.front() == '+') text.remove_prefix(1);
    float value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "0.01x" gives the fallback, not 0.01. A parsed 0 is
    // returned as it is and makes active() false.
    if (error != std::errc{} || end != text.data() + text.size()) return fallback;
    return value;
}

bool NemotronMultilingualBlankRescue::enabled() {
    static const bool on = enabled(blankRescueEnvironmentValue("NIMBREL_DISABLE_BLANK_RESCUE"));
    return on;
}

float NemotronMultilingualBlankRescue::rmsThreshold() {
    static const float threshold = rmsThreshold(blankRescueEnvironmentValue("NIMBREL_RESCUE_RMS_THRESHOLD"));
    return threshold;
}

bool NemotronMultilingualBlankRescue::containsLexicalContent(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), std::numeric_limits<std::int32_t>::max()));
    std::int32_t at = 0;
    while (at < length) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, at, length, scalar);
        // U8_NEXT gives a negative value for malformed bytes but still advances, so they are
        // skipped without stalling the loop.
        if (scalar < 0) continue;
        if ((U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0) return true;
    }
    return false;
}

void NemotronMultilingualBlankRescue::update(std::span<const float> chunk, std::int64_t chunkStartFrame,
                                             const std::function<void()>& closeSpan) {
    const auto window = static_cast<std::size_t>(samplesPerWindow);
    // Only whole windows are watched: 9600 samples give 7, and the last 640 are left out.
    const std::size_t windows = chunk.size() / window;
    const float threshold = rmsThreshold();
    for (std::size_t w = 0; w < windows; ++w) {
        const std::span<const float> samples = chunk.subspan(w * window, window);
        const std::int64_t frame = chunkStartFrame + static_cast<std::int64_t>(w);
        // The negated comparison makes a level equal to the threshold, or a NaN level, count as
        // speech.
        const bool speech = !(NemotronMultilingualBuffers::rootMeanSquare(samples) < threshold);

        if (spanOpen) {
            if (speech) {
                silentWindowRun = 0;
                spanLastSpeechFrame = frame;
                spanSpeechWindows += 1;
            } else {
                silentWindowRun += 1;
            }
        } else if (speech) {
            spanOpen = true;
            spanStartFrame = frame;
            spanLastSpeechFrame = frame;
            spanSpeechWindows = 1;
            silentWindowRun = 0;
            // The pre-roll holds the windows just before this one, at most 3840 / 1280 = 3. The
            // current window is appended further down, so it must not be added here.
            spanAudio = preRollTail;
            spanPreRollFrames = static_cast<std::int64_t>(preRollTail.size()) / samplesPerWindow;
            spanOverflowed = false;
        }

        if (spanOpen) {
            if (!spanOverflowed) {
                // 240000 / 1280 is 187.5, so 187 windows fit, pre-roll included, and the next one
                // overflows. Frames and silence are still tracked afterwards, so the span closes
                // as usual but without audio.
                if (spanAudio.size() + window > static_cast<std::size_t>(spanAudioCap)) {
                    // Too long to re-decode: stop storing it, and drop what was kept.
                    spanOverflowed = true;
                    spanAudio.clear();
                    spanAudio.shrink_to_fit();
                } else {
                    spanAudio.insert(spanAudio.end(), samples.begin(), samples.end());
                }
            }
        } else {
            preRollTail.insert(preRollTail.end(), samples.begin(), samples.end());
            const auto cap = static_cast<std::size_t>(preRollCap);
            if (preRollTail.size() > cap) {
                preRollTail.erase(preRollTail.begin(), preRollTail.end() - static_cast<std::ptrdiff_t>(cap));
            }
        }

        // Runs after the window is stored. With speech in frames 10 and 11 and silence in 12 and
        // 13, it fires at 13: the last speech frame is 11, but the audio reaches through 13. A
        // single silent window does not split a span.
        if (spanOpen && silentWindowRun > 1) closeSpan();
    }
}

NemotronMultilingualBlankRescue::ClosedSpan NemotronMultilingualBlankRescue::takeSpan() {
    ClosedSpan span{std::move(spanAudio), spanStartFrame, spanLastSpeechFrame, spanSpeechWindows, spanPreRollFrames, spanOverflowed};
    spanOpen = false;
    spanAudio.clear();
    spanSpeechWindows = 0;
    silentWindowRun = 0;
    spanOverflowed = false;
    // This tail predates the span just taken; kept, it would put audio that is not adjacent in
    // front of the next span.
    preRollTail.clear();
    return span;
}

void NemotronMultilingualBlankRescue::reset(std::int64_t frameBase) {
    // The windows are counted in stream frames, like the token timings they
    // are compared with: a state reset in mid-stream (a model load) must not
    // restart them at 0, or spans that already have their words look blank
    // and are decoded twice. reset() zeroes the stream position first.
    frameCursor = frameBase;
    // An open span is dropped without calling closeSpan, so its audio is lost unless takeSpan()
    // ran first.
    spanOpen = false;
    spanStartFrame = 0;
    spanLastSpeechFrame = 0;
    spanSpeechWindows = 0;
    spanPreRollFrames = 0;
    silentWindowRun = 0;
    spanAudio.clear();
    preRollTail.clear();
    spanOverflowed = false;
    inRescue = false;
    detectedBlankSpanCount = 0;
    blankRescueCount = 0;
}

}  // namespace nimbrel
