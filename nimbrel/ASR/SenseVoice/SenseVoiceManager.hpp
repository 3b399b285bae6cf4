#pragma once

#include "nimbrel/ASR/Shared/BatchAsrManager.hpp"
#include "nimbrel/ASR/SenseVoice/SenseVoiceModels.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nimbrel {

struct SenseVoiceTranscription {
    std::string text;                     // tag tokens removed, spaces and tabs trimmed
    std::optional<std::string> language;  // none when the decoded text holds no tag
    std::vector<std::string> tags;        // every tag name, in order, duplicates included
    bool operator==(const SenseVoiceTranscription&) const = default;
};

// Whole-recording transcription with SenseVoice: the front end, then the CTC
// encoder over the feature frames, greedy CTC decoding, and the tag tokens
// lifted out of the text. Recordings longer than one encoder call takes are
// cut at quiet points into windows that each go through both models, so they
// come out whole. Calls on one manager run one at a time; blocking.
class SenseVoiceManager final : public BatchAsrManager {
public:
    SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm);
    SenseVoiceManager(SenseVoiceManager&& other) noexcept;

    // Fetches and loads the model set, with the default language and text-normalisation ids.
    static SenseVoiceManager load(SenseVoiceEncoderPrecision precision, const DownloadProgressHandler& progressHandler = {});

    // The file's audio, converted to 16 kHz mono first.
    std::string transcribe(const std::filesystem::path& audioURL);
    // Mono samples at 16 kHz, nominal range -1 … 1.
    std::string transcribe(std::span<const float> audio);
    SenseVoiceTranscription transcribeDetailed(std::span<const float> audio);

    // The front end's frame: a 10 ms hop with six hops stacked into one frame.
    static constexpr std::size_t samplesPerFrame = 960;
    // Longest stretch given to the front end at once (SenseVoiceConfig::maxFrames
    // frames, 108 s), and how far back from its end (or around the middle of
    // the last two windows) the quietest frame is looked for as a cut. Every
    // window of a split recording is at least half of their difference, less
    // a frame, long (49.94 s); all but the last hold whole frames.
    static constexpr std::size_t maxWindowSamples = SenseVoiceConfig::maxFrames * samplesPerFrame;
    static constexpr std::size_t cutSearchSamples = 8 * SenseVoiceConfig::sampleRate;

    // Repeats on adjacent frames merge and blanks drop; a token repeated
    // across a blank frame stays twice.
    static std::vector<int> collapse(std::span<const std::int64_t> frameIds);
    // The pieces joined, U+2581 read as a space, spaces and tabs trimmed;
    // ids without a piece are skipped.
    static std::string decodeTokenIds(std::span<const int> ids, const SenseVoiceVocabulary& vocabulary);
    // Tags "<|name|>" lifted out of a decoded text, and the language among them.
    static SenseVoiceTranscription parseTags(const std::string& decoded);

protected:
    // The text and the language tag; CTC gives no token times here.
    BatchAsrResult recognise(std::span<const float> audio) override;

private:
    orvanta::platform::ml::MLMultiArray runPreprocessor(std::span<const float> audio) const;
    // Both models over one stretch of audio; its collapsed token ids appended to `ids`.
    void decodeStretch(std::span<const float> audio, std::vector<int>& ids) const;
    // Collapsed token ids of the frames [start, start + frames) of the features.
    std::vector<int> decodeWindow(const orvanta::platform::ml::MLMultiArray& features, std::int64_t start,
                                  std::int64_t frames) const;

    SenseVoiceModels models_;
    std::int32_t language_;
    std::int32_t textNorm_;
    std::mutex mutex_;
};

}  // namespace nimbrel
