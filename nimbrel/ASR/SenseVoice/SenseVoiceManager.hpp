#pragma once

#include "nimbrel/ASR/SenseVoice/SenseVoiceModels.hpp"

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

// Whole-recording transcription with SenseVoice: one front-end call, then the
// CTC encoder over the feature frames (consecutive windows of at most
// SenseVoiceConfig::maxFrames, so long recordings come out whole), greedy CTC
// decoding, and the tag tokens lifted out of the text. Calls on one manager
// run one at a time; blocking.
class SenseVoiceManager {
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

    // Repeats on adjacent frames merge and blanks drop; a token repeated
    // across a blank frame stays twice.
    static std::vector<int> collapse(std::span<const std::int64_t> frameIds);
    // The pieces joined, U+2581 read as a space, spaces and tabs trimmed;
    // ids without a piece are skipped.
    static std::string decodeTokenIds(std::span<const int> ids, const SenseVoiceVocabulary& vocabulary);
    // Tags "<|name|>" lifted out of a decoded text, and the language among them.
    static SenseVoiceTranscription parseTags(const std::string& decoded);

private:
    orvanta::platform::ml::MLMultiArray runPreprocessor(std::span<const float> audio) const;
    // Collapsed token ids of the frames [start, start + frames) of the features.
    std::vector<int> decodeWindow(const orvanta::platform::ml::MLMultiArray& features, std::int64_t start,
                                  std::int64_t frames) const;

    SenseVoiceModels models_;
    std::int32_t language_;
    std::int32_t textNorm_;
    std::mutex mutex_;
};

}  // namespace nimbrel
