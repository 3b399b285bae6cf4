#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Audio/PcmBuffer.hpp"
#include "tarrowind/Core/Models.hpp"

namespace tarrowind {

// A stretch of samples [start, end) at 16 kHz.
struct SeekClip {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const SeekClip&) const = default;
};

// The clip timestamps as sample ranges: seconds × 16000 rounded (halves away
// from zero); none given means the whole audio; an odd count is closed with
// `contentFrames`. Clips are neither sorted nor clamped.
std::vector<SeekClip> prepareSeekClips(const DecodingOptions& options, std::int64_t contentFrames);

// Appends frames [startingFrame, startingFrame + frameCount) of `source` to
// `destination` (same format, float32), shortened to the room left. False,
// with a log line, on a format mismatch, a range outside the source (a
// negative start included) or a buffer without float data.
bool appendContents(orvanta::platform::audio::PcmBuffer& destination,
                    const orvanta::platform::audio::PcmBuffer& source, std::int64_t startingFrame,
                    std::uint32_t frameCount);

// Successes become their lists, failures absent entries.
std::vector<std::optional<std::vector<TranscriptionResultRef>>> toOptionalArrays(
    const std::vector<Outcome<std::vector<TranscriptionResultRef>>>& outcomes);

// The text without "<", "|" and ">" at either end.
std::string trimmingSpecialTokenCharacters(std::string_view text);

// True when a segment of the list starts exactly where `segment` does.
bool containsSegment(const std::vector<TranscriptionSegment>& segments, const TranscriptionSegment& segment);

// Lower case (locale-independent), "-" as a space, punctuation removed,
// runs of spaces as one, white space and line breaks trimmed.
std::string normalized(std::string_view text);

}  // namespace tarrowind
