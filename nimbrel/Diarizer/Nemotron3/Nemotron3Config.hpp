#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// Settings of the Nemotron 3 streaming diariser. The fixed fields belong to
// the model and cannot change, so they are constants shared by every value.
struct Nemotron3Config {
    static constexpr std::int64_t numSpeakers = 8;
    static constexpr std::int64_t preEncoderDims = 512;
    static constexpr std::int64_t subsamplingFactor = 8;  // mel frames per encoder frame
    static constexpr std::int64_t melFeatures = 128;
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t upsampleFactor = 8;  // output frames per encoder frame
    std::int64_t chunkLen = 0;
    std::int64_t chunkLeftContext = 0;
    std::int64_t chunkRightContext = 0;
    std::int64_t fifoLen = 0;
    std::int64_t spkcacheLen = 0;
    std::int64_t spkcacheUpdatePeriod = 0;
    float silenceThreshold = 0.2f;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    std::int64_t spkcacheSilFramesPerSpk = 1;
    static constexpr std::int64_t maxIndex = 99999;
    bool debugMode = false;
    std::string modelFileName;
    bool splitGraph = false;

    Nemotron3Config(std::int64_t chunkLen, std::int64_t chunkLeftContext, std::int64_t chunkRightContext, std::int64_t fifoLen,
                    std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod, std::string modelFileName, bool splitGraph);

    std::int64_t chunkEncFrames() const noexcept { return chunkLen + chunkLeftContext + chunkRightContext; }
    std::int64_t chunkMelFrames() const noexcept { return chunkEncFrames() * subsamplingFactor; }
    // Frames of the model's packed sequence (cache, FIFO, chunk) and of its predictions.
    std::int64_t packedFrames() const noexcept { return spkcacheLen + fifoLen + chunkEncFrames(); }
    std::string_view hubSubdirectory() const noexcept { return splitGraph ? "split" : "monolithic/v2"; }
    static constexpr float outputFrameSeconds() noexcept { return 0.01f; }
    double chunkSeconds() const noexcept { return static_cast<double>(chunkLen * subsamplingFactor) * 0.01; }
    double latencySeconds() const noexcept {
        return static_cast<double>((chunkLen + chunkRightContext) * subsamplingFactor) * 0.01;
    }

    // Refuses (Nemotron3Error invalidState) sizes that are zero, negative or
    // so large that a flattened (frame, slot) index of the speaker-cache
    // compression could reach maxIndex. The streaming state and the updater
    // call it before they allocate anything.
    void validate() const;

    static Nemotron3Config offline();
    static Nemotron3Config low();
    static Nemotron3Config veryLow();
    static Nemotron3Config ultraLow();
    static Nemotron3Config fast();
    static Nemotron3Config efficient();
    static Nemotron3Config fast24();
    static Nemotron3Config fast32();
    static Nemotron3Config fast128();

    // Exact, case-sensitive names; a "-int8" suffix selects the quantised file.
    static std::optional<Nemotron3Config> preset(std::string_view name);

    bool operator==(const Nemotron3Config&) const = default;
};

}  // namespace nimbrel
