#pragma once

#include "nimbrel/ASR/Paraformer/ParaformerModels.hpp"
#include "nimbrel/ASR/Shared/BatchAsrManager.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace nimbrel {

// One token (or several merged pieces) with its span, in seconds from the
// beginning of the audio.
struct TimestampedSegment {
    double startTime = 0;
    double endTime = 0;
    std::string text;
    bool operator==(const TimestampedSegment&) const = default;
};

// The Mandarin CIF recogniser: one transcription at a time. Audio that would
// exceed the decoder's frame or token slots is transcribed in windows cut at
// quiet points, so nothing is dropped.
class ParaformerManager final : public BatchAsrManager {
public:
    explicit ParaformerManager(ParaformerModels models);

    std::string transcribe(const std::filesystem::path& audioURL);
    std::string transcribe(const std::vector<float>& audio);
    std::vector<TimestampedSegment> transcribeWithTimestamps(const std::filesystem::path& audioURL);
    std::vector<TimestampedSegment> transcribeWithTimestamps(const std::vector<float>& audio);

    static std::unique_ptr<ParaformerManager> load(ParaformerPrecision precision, const DownloadProgressHandler& progressHandler);

    // Longest stretch handed to the front end at once (28 s), and how far
    // back from its end a quiet cut point is looked for.
    static constexpr std::size_t maxWindowSamples = 28 * 16000;
    static constexpr std::size_t cutSearchSamples = 4 * 16000;
    // A window still too dense below this length is refused.
    static constexpr std::size_t minSplitSamples = 16000;

    // Timing pieces, pure.
    struct RawPiece {
        std::string text;
        double start = 0;
        double end = 0;
    };
    // Spans of `tokens` in audio of `sampleCount` samples whose encoder
    // frames had the CIF weights `alphas`; every token keeps a span.
    static std::vector<RawPiece> tokenSpans(const std::vector<std::string>& tokens, const std::vector<float>& alphas,
                                            const std::vector<float>& audio);
    // Joins pieces that end in "@@" to the ones after them.
    static std::vector<TimestampedSegment> mergePieces(const std::vector<RawPiece>& pieces);
    static std::vector<std::int64_t> cifWoHiddenFireIndices(const std::vector<float>& alphas, float threshold);
    static std::vector<float> energyEnvelope(const std::vector<float>& audio, double sampleRate, double hopSec);
    static std::vector<float> smooth(const std::vector<float>& values, int window);
    static float percentile(std::vector<float> values, float q);
    // Plain text of token ids: specials and unknown ids dropped, "▁" read as
    // a space, horizontal space trimmed at both ends.
    static std::string textOf(const std::vector<std::int64_t>& ids, const std::unordered_map<int, std::string>& vocabulary);

protected:
    // Text and timed pieces from one pass; a piece merged from several
    // tokens has no single id, so timings carry id 0 and no score (0).
    BatchAsrResult recognise(std::span<const float> audio) override;

private:
    struct WindowOutput;
    std::vector<RawPiece> windowPieces(const std::vector<float>& audio, std::size_t begin, std::size_t count, const WindowOutput& out) const;
    bool runWindow(const float* samples, std::size_t count, WindowOutput& out) const;
    template <typename Visit>
    void forEachWindow(const std::vector<float>& audio, const Visit& visit) const;

    ParaformerModels models_;
    std::mutex mutex_;
};

}  // namespace nimbrel
