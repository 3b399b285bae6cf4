#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// The blank-span rescue's watch over decoded audio: windows of one encoder
// frame are sorted by level, each stretch of speech-level windows (a span)
// is kept with a little audio before it, and a closed span is handed to the
// recogniser, which re-decodes it when the normal decode left it blank.
struct NemotronMultilingualBlankRescue {
    static constexpr std::int64_t samplesPerWindow = 1280;
    static constexpr std::int64_t preRollCap = 3840;
    static constexpr std::int64_t spanAudioCap = 240000;

    // A span as it was when it closed.
    struct ClosedSpan {
        std::vector<float> audio;
        std::int64_t startFrame = 0;
        std::int64_t lastSpeechFrame = 0;
        std::int64_t speechWindows = 0;
        std::int64_t preRollFrames = 0;
        bool overflowed = false;
    };

    // Stream frame of the next window watched.
    std::int64_t frameCursor = 0;
    bool spanOpen = false;
    std::int64_t spanStartFrame = 0;
    std::int64_t spanLastSpeechFrame = 0;
    std::int64_t spanSpeechWindows = 0;
    std::int64_t spanPreRollFrames = 0;
    std::int64_t silentWindowRun = 0;
    std::vector<float> spanAudio;
    bool spanOverflowed = false;
    std::vector<float> preRollTail;
    // A re-decode is running: its chunks are not watched.
    bool inRescue = false;
    std::int64_t detectedBlankSpanCount = 0;
    std::int64_t blankRescueCount = 0;

    // Watches the windows of a decoded chunk starting at `chunkStartFrame`;
    // `closeSpan` is called where a span ends (two silent windows in a row).
    void update(std::span<const float> chunk, std::int64_t chunkStartFrame, const std::function<void()>& closeSpan);
    // Ends the open span and hands over what it held.
    ClosedSpan takeSpan();
    // Nothing watched yet; windows counted from `frameBase`, the stream position.
    void reset(std::int64_t frameBase);

    // Process-wide switches, read once.
    static bool enabled();
    static float rmsThreshold();
    static bool active() { return enabled() && rmsThreshold() > 0; }
    // How the switches read their environment values (none = unset).
    static bool enabled(const std::optional<std::string>& disableValue);
    static float rmsThreshold(const std::optional<std::string>& thresholdValue);
    // True when the text holds a letter, mark or number (Unicode L, M, N).
    static bool containsLexicalContent(std::string_view text);
};

}  // namespace nimbrel
