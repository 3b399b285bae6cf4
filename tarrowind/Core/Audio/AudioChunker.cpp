/*
 * Splits long audio into chunks and later moves each chunk's transcription results back onto the
 * whole timeline. chunkAll walks the clips derived from the decoding options, cuts them at
 * silences reported by the voice activity detector, and records the sample where each chunk
 * starts. updateSeekOffsetsForResults turns that start into seconds. It pairs results with chunks
 * by index, so both lists must keep the same order.
 */
#include "tarrowind/Core/Audio/AudioChunker.hpp"

#include <algorithm>
#include <cstdio>

#include "pellomar/Utilities/Logging.hpp"
#include "tarrowind/Tarrowind.hpp"
#include "tarrowind/Utilities/Extensions.hpp"
#include "tarrowind/Utilities/TranscriptionUtilities.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace tarrowind {

namespace {

std::string secondsText(std::int64_t sample) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f",
                  static_cast<double>(static_cast<float>(sample) / static_cast<float>(Tarrowind::sampleRate)));
    return text;
}

}  // namespace

std::vector<TranscriptionResultRef> AudioChunking::updateSeekOffsetsForResults(
    const std::vector<Outcome<std::vector<TranscriptionResultRef>>>& chunkedResults,
    const std::vector<AudioChunk>& audioChunks) const {
    std::vector<TranscriptionResultRef> out;
    for (std::size_t i = 0; i < chunkedResults.size(); ++i) {
        const auto& entry = chunkedResults[i];
        if (!succeeded(entry)) {
            pellomar::Logging::debug("Error transcribing chunk " + std::to_string(i) + ": " +
                                     localizedDescription(std::get<1>(entry)));
            continue;
        }
        if (i >= audioChunks.size()) {
            pellomar::Logging::debug("No audio chunk for result " + std::to_string(i));
            continue;
        }
        // At 16 kHz, a chunk starting at sample 480000 gives a seek time of 30 s.
        const float seekTime =
            static_cast<float>(audioChunks[i].seekOffsetIndex) / static_cast<float>(Tarrowind::sampleRate);
        for (const auto& result : std::get<0>(entry)) {
            if (!result) continue;
            auto segments = result->segments();
            for (auto& segment : segments) segment = TranscriptionUtilities::updateSegmentTimings(segment, seekTime);
            result->setSeekTime(seekTime);
            result->setSegments(std::move(segments));
            out.push_back(result);
        }
    }
    return out;
}

VADAudioChunker::VADAudioChunker(std::int64_t windowPadding, std::shared_ptr<const VoiceActivityDetector> vad)
    : windowPadding_(windowPadding), vad_(vad ? std::move(vad) : std::make_shared<EnergyVAD>()) {}

// Searches only the second half, so a chunk never gets shorter than about half the range. Silence
// is measured in detector frames and converted to samples: for 0 to 480000, silence in frames 10
// to 20 of 1600 samples each gives 240000 + 15 * 1600 = 264000. Without silence the cut is
// endIndex. The range must lie inside the audio, as subspan does not check it.
std::int64_t VADAudioChunker::splitOnMiddleOfLongestSilence(std::span<const float> audioArray, std::int64_t startIndex,
                                                            std::int64_t endIndex) const {
    const std::int64_t mid = startIndex + (endIndex - startIndex) / 2;
    const auto half = audioArray.subspan(static_cast<std::size_t>(mid), static_cast<std::size_t>(endIndex - mid));
    const auto activity = vad_->voiceActivity(half);
    const auto silence = vad_->findLongestSilence(activity);
    if (!silence) return endIndex;
    return mid + (silence->startIndex + (silence->endIndex - silence->startIndex) / 2) * vad_->frameLengthSamples;
}

std::vector<AudioChunk> VADAudioChunker::chunkAll(std::span<const float> audioArray, std::int64_t maxChunkLength,
                                                  const std::optional<DecodingOptions>& decodeOptions) {
    const auto count = static_cast<std::int64_t>(audioArray.size());
    // Audio that fits in one chunk is returned whole, without looking at the clips in the options.
    if (count <= maxChunkLength) {
        return {AudioChunk{0, std::vector<float>(audioArray.begin(), audioArray.end())}};
    }
    const DecodingOptions options = decodeOptions.value_or(DecodingOptions{});
    std::vector<AudioChunk> chunks;
    for (const auto& clip : prepareSeekClips(options, count)) {
        std::int64_t start = clip.start;
        const std::int64_t end = clip.end;
        // A clip no longer than windowPadding_ yields no chunk, and a remainder of that size ends
        // the loop below.
        const std::int64_t limit = end - windowPadding_;
        if (start >= limit) continue;
        while (true) {
            if (start >= count || start < 0) {
                throw WhisperError::audioProcessingFailed("startIndex is outside the buffer size");
            }
            std::int64_t cut = end;
            if (start + maxChunkLength < end) {
                // Capped at count because a clip may end past the audio.
                cut = splitOnMiddleOfLongestSilence(audioArray, start, std::min(start + maxChunkLength, count));
            }
            // A clip that reaches past the audio ends its chunk at the audio's end.
            cut = std::min(cut, count);
            // Without progress the loop would repeat the same cut forever.
            if (cut <= start) break;
            pellomar::Logging::debug("Found chunk from " + secondsText(start) + " to " + secondsText(cut));
            chunks.push_back(AudioChunk{start, std::vector<float>(audioArray.begin() + start, audioArray.begin() + cut)});
            // With a clip of 0 to 490000, padding 16000 and a cut at 480000, the limit is 474000,
            // so the last 10000 samples get no chunk.
            if (cut >= limit || cut >= count) break;
            start = cut;
        }
    }
    return chunks;
}

}  // namespace tarrowind
