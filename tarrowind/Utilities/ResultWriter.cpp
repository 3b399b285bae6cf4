/*
 * Turns a transcription into JSON, SubRip or WebVTT text and saves it as one file. Each write
 * passes a builder to writeText, which checks the name, builds the text, writes it atomically and
 * returns the file's address. The two subtitle writers emit one cue per word when a segment has
 * word timings, else one per segment, and share formatTime for the times. The write options are
 * not consulted.
 */
#include "tarrowind/Utilities/ResultWriter.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "pellomar/Hub/HubApi.hpp"
#include "platform/Files/Files.hpp"

namespace tarrowind {

namespace {

// Times are finite seconds; anything else is written as 0 rather than
// converted undefinedly.
int wholePart(float value) {
    if (!std::isfinite(value)) return 0;
    // Halving keeps the limit well inside int after float rounding: the half becomes 1073741824,
    // whereas the full maximum would round up to 2147483648, which int cannot hold.
    const float limit = static_cast<float>(std::numeric_limits<int>::max() / 2);
    return static_cast<int>(std::clamp(value, -limit, limit));
}

// The file for a name: a plain component in the writer's folder.
std::filesystem::path fileFor(const std::string& outputDir, const std::string& to, const std::string& extension) {
    const std::string name = to + extension;
    // The explicit length 3 keeps the NUL in the search set; built from the literal alone, the
    // string would end before it.
    if (to.empty() || to == "." || to == ".." || to.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
        throw std::invalid_argument("Invalid file name: " + to);
    }
    return std::filesystem::path(outputDir) / name;
}

// A relative folder is resolved against the current directory. The "." and ".." parts are then
// removed textually, without following symbolic links.
std::string fileUrl(const std::filesystem::path& file) {
    return pellomar::hub::fileUrlText(std::filesystem::absolute(file).lexically_normal());
}

// The builder runs inside the try block, so its exceptions, like those of the name check and the
// write, become the outcome's error. The name is checked first, so a bad one costs no building.
template <typename Build>
Outcome<std::string> writeText(const std::string& outputDir, const std::string& to, const std::string& extension,
                               Build&& build) {
    try {
        const auto file = fileFor(outputDir, to, extension);
        const std::string text = build();
        orvanta::platform::files::writeAtomically(file, text);
        return fileUrl(file);
    } catch (...) {
        return std::current_exception();
    }
}

}  // namespace

// Each unit is cut from the total separately. For 3661.5 the hours are 1, the remainder 61.5 gives
// 1 minute, the remainder 1.5 gives 1 second and the fraction gives 500, so the marker "." yields
// "01:01:01.500".
std::string ResultWriting::formatTime(float seconds, bool alwaysIncludeHours, const std::string& decimalMarker) const {
    const int hours = wholePart(seconds / 3600.0F);
    const int minutes = wholePart(std::fmod(seconds, 3600.0F) / 60.0F);
    const int secs = wholePart(std::fmod(seconds, 60.0F));
    const int milliseconds = wholePart((seconds - std::floor(seconds)) * 1000.0F);
    char text[96];
    if (alwaysIncludeHours || hours > 0) {
        std::snprintf(text, sizeof(text), "%02d:%02d:%02d", hours, minutes, secs);
    } else {
        std::snprintf(text, sizeof(text), "%02d:%02d", minutes, secs);
    }
    char millis[16];
    std::snprintf(millis, sizeof(millis), "%03d", milliseconds);
    return text + decimalMarker + millis;
}

std::string ResultWriting::formatSegment(int index, float start, float end, const std::string& text) const {
    return std::to_string(index) + "\n" + formatTime(start, true, ",") + " --> " + formatTime(end, true, ",") + "\n" +
           text + "\n\n";
}

std::string ResultWriting::formatTiming(float start, float end, const std::string& text) const {
    return formatTime(start, false, ".") + " --> " + formatTime(end, false, ".") + "\n" + text + "\n\n";
}

Outcome<std::string> WriteJSON::write(const TranscriptionResult& result, const std::string& to,
                                      const std::optional<WriteOptions>&) {
    // Written atomically too: a crash never leaves half a document.
    return writeText(outputDir_, to, ".json", [&] { return encodeTranscriptionResult(result, true); });
}

Outcome<std::string> WriteSRT::write(const TranscriptionResult& result, const std::string& to,
                                     const std::optional<WriteOptions>&) {
    return writeText(outputDir_, to, ".srt", [&] {
        std::string text;
        // The counter runs on across segments and words, so cue numbers rise from 1 without
        // restarting.
        int counter = 1;
        for (const auto& segment : result.segments()) {
            // An empty word list is treated like an absent one; otherwise the segment's text would
            // vanish from the file.
            if (segment.words && !segment.words->empty()) {
                for (const auto& word : *segment.words) text += formatSegment(counter++, word.start, word.end, word.word);
            } else {
                text += formatSegment(counter++, segment.start, segment.end, segment.text);
            }
        }
        return text;
    });
}

Outcome<std::string> WriteVTT::write(const TranscriptionResult& result, const std::string& to,
                                     const std::optional<WriteOptions>&) {
    return writeText(outputDir_, to, ".vtt", [&] {
        // WebVTT requires this signature at the start and a blank line before the first cue.
        std::string text = "WEBVTT\n\n";
        for (const auto& segment : result.segments()) {
            if (segment.words && !segment.words->empty()) {
                for (const auto& word : *segment.words) text += formatTiming(word.start, word.end, word.word);
            } else {
                text += formatTiming(segment.start, segment.end, segment.text);
            }
        }
        return text;
    });
}

}  // namespace tarrowind
