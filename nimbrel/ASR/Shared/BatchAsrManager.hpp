#pragma once

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nimbrel {

// What any batch recogniser gives back for one recording. Fields a model has
// no notion of stay empty rather than being made up.
struct BatchAsrResult {
    std::string text;
    // Timed tokens, when the recogniser times them.
    std::optional<std::vector<TokenTiming>> tokenTimings;
    // 0 … 1, when the model scores its tokens.
    std::optional<float> confidence;
    double duration = 0;        // seconds of audio
    double processingTime = 0;  // seconds
    // The language the model found, when it says (a raw tag such as "en").
    std::optional<std::string> language;

    bool operator==(const BatchAsrResult&) const = default;

    static BatchAsrResult from(const ASRResult& result);
};

// The one face of every batch recogniser: a whole recording in, its text out.
// Each recogniser keeps its own calls beside it; this is what the program
// calls. Blocking, from a worker thread; each recogniser makes whatever
// per-call state it needs (decoder states included), so calls never share one.
class BatchAsrManager {
public:
    static constexpr int sampleRate = 16000;

    virtual ~BatchAsrManager() = default;

    // 16 kHz mono samples, nominal range -1 … 1, of any length.
    BatchAsrResult transcribeBatch(std::span<const float> samples);
    // The file converted to 16 kHz mono first (AudioConverterError on failure).
    virtual BatchAsrResult transcribeBatch(const std::filesystem::path& file);

protected:
    BatchAsrManager() = default;
    BatchAsrManager(const BatchAsrManager&) = default;
    BatchAsrManager& operator=(const BatchAsrManager&) = default;

    // The recogniser's own work; duration and processing time are filled in by the caller.
    virtual BatchAsrResult recognise(std::span<const float> samples) = 0;
};

}  // namespace nimbrel
