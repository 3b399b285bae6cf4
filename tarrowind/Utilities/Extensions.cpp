/*
 * Independent helpers for the transcription code: turning clip times into sample ranges, appending
 * audio between buffers, reshaping batch outcomes, and cleaning or comparing text and segments.
 * They share no state and do not call each other. Only the audio append changes an argument; the
 * others build new values or answer a question.
 */
#include "tarrowind/Utilities/Extensions.hpp"

#include <cmath>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "pellomar/Utilities/Logging.hpp"
#include "tarrowind/Core/Constants.hpp"
#include "tarrowind/Tarrowind.hpp"

namespace tarrowind {

// Reads the times as start and end pairs in samples. At 16000 samples per second {1.5, 4.0} gives
// one clip from 24000 to 64000, and {2.0} with contentFrames 480000 gives 32000 to 480000. Pairs
// are neither sorted nor held to the content here, and times must be finite for the integer
// conversion to be defined.
std::vector<SeekClip> prepareSeekClips(const DecodingOptions& options, std::int64_t contentFrames) {
    std::vector<std::int64_t> indices;
    for (float seconds : options.clipTimestamps) {
        const float samples = seconds * static_cast<float>(Tarrowind::sampleRate);
        indices.push_back(static_cast<std::int64_t>(std::round(samples)));
    }
    // Comes before the odd-count test: the single 0 makes the count odd, so the next line adds the
    // end and no timestamps means the whole content.
    if (indices.empty()) indices.push_back(0);
    if (indices.size() % 2 == 1) indices.push_back(contentFrames);
    std::vector<SeekClip> clips;
    for (std::size_t i = 0; i + 1 < indices.size(); i += 2) clips.push_back({indices[i], indices[i + 1]});
    return clips;
}

// Returns false and leaves destination untouched when formats differ, the range is outside source
// or the float data is missing. True does not promise that every frame was copied: with capacity
// 1000, length 900 and frameCount 200, only 100 frames are appended.
bool appendContents(orvanta::platform::audio::PcmBuffer& destination,
                    const orvanta::platform::audio::PcmBuffer& source, std::int64_t startingFrame,
                    std::uint32_t frameCount) {
    if (destination.format() != source.format()) {
        pellomar::Logging::debug("Format mismatch");
        return false;
    }
    // Testing startingFrame first keeps the remaining length in the last comparison from being
    // negative.
    if (startingFrame < 0 || startingFrame > static_cast<std::int64_t>(source.frameLength()) ||
        static_cast<std::int64_t>(frameCount) > source.frameLength() - startingFrame) {
        pellomar::Logging::error("Insufficient audio in buffer");
        return false;
    }
    float* to = destination.floatChannelData(0);
    const float* from = source.floatChannelData(0);
    if (to == nullptr || from == nullptr) {
        pellomar::Logging::error("Failed to access float channel data");
        return false;
    }
    // The sum is made in 64 bits so that a large frameCount cannot wrap round and slip past the
    // capacity test.
    if (destination.frameLength() + static_cast<std::uint64_t>(frameCount) > destination.frameCapacity()) {
        pellomar::Logging::debug("Insufficient space in buffer, reducing frame count to fit");
        frameCount = destination.frameCapacity() - destination.frameLength();
    }
    // Non-interleaved buffers carry the first channel; interleaved ones all.
    const std::size_t floatsPerFrame = destination.stride();
    // memmove allows the two ranges to overlap, as they could if both buffers shared storage. The
    // write position comes from the old frame length, so the length is raised only afterwards.
    std::memmove(to + destination.frameLength() * floatsPerFrame,
                 from + static_cast<std::size_t>(startingFrame) * floatsPerFrame,
                 static_cast<std::size_t>(frameCount) * floatsPerFrame * sizeof(float));
    destination.setFrameLength(destination.frameLength() + frameCount);
    return true;
}

// Keeps one entry per outcome in the same order, so an index still points to the same input. A
// failure becomes an empty optional and its error is dropped, while a success with no results
// stays a present, empty vector.
std::vector<std::optional<std::vector<TranscriptionResultRef>>> toOptionalArrays(
    const std::vector<Outcome<std::vector<TranscriptionResultRef>>>& outcomes) {
    std::vector<std::optional<std::vector<TranscriptionResultRef>>> out;
    out.reserve(outcomes.size());
    for (const auto& outcome : outcomes) {
        if (succeeded(outcome)) {
            out.emplace_back(std::get<0>(outcome));
        } else {
            out.emplace_back(std::nullopt);
        }
    }
    return out;
}

// Strips the characters from both ends only; those inside the text stay. Text made up solely of
// them gives an empty string.
std::string trimmingSpecialTokenCharacters(std::string_view text) {
    const auto first = text.find_first_not_of(Constants::specialTokenCharacters);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(Constants::specialTokenCharacters);
    return std::string(text.substr(first, last - first + 1));
}

// Segments match on an exactly equal start time alone; end and text play no part.
bool containsSegment(const std::vector<TranscriptionSegment>& segments, const TranscriptionSegment& segment) {
    for (const auto& s : segments) {
        if (s.start == segment.start) return true;
    }
    return false;
}

// Brings text to a comparable form: lower case, no punctuation, single spaces, trimmed ends.
// "Well-known, don't" becomes "well known dont". The root locale keeps the lower-casing the same
// whatever the machine's language setting.
std::string normalized(std::string_view text) {
    icu::UnicodeString lower = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    lower.toLower(icu::Locale::getRoot());
    icu::UnicodeString kept;
    for (std::int32_t i = 0; i < lower.length();) {
        const UChar32 c = lower.char32At(i);
        // A character outside the basic plane takes two UTF-16 units, so the index moves by the
        // character's own length.
        i += U16_LENGTH(c);
        // Tested before the punctuation check, which would drop the hyphen and run the two words
        // together.
        if (c == '-') {
            kept.append(static_cast<UChar32>(' '));
        } else if (!u_ispunct(c)) {
            kept.append(c);
        }
    }
    std::string utf8;
    kept.toUTF8String(utf8);
    std::string collapsed;
    for (char c : utf8) {
        // Collapsing follows the removal of punctuation because that step can leave new runs: "a -
        // b" holds three spaces by now. Only plain spaces are merged; tabs and line breaks inside
        // the text remain.
        if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
        collapsed.push_back(c);
    }
    const auto first = collapsed.find_first_not_of(" \t\n\r\v\f");
    if (first == std::string::npos) return {};
    const auto last = collapsed.find_last_not_of(" \t\n\r\v\f");
    return collapsed.substr(first, last - first + 1);
}

}  // namespace tarrowind
