#pragma once

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Language.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nimbrel {

class AsrManager;
class AudioSampleSource;

// One token of a chunked decode, its timestamp in global encoder frames.
struct ChunkToken {
    std::int64_t token = 0;
    std::int64_t timestamp = 0;
    float confidence = 0;
    std::int64_t duration = 0;
    bool operator==(const ChunkToken&) const = default;
};

// Transcribes recordings longer than one window as overlapping chunks,
// decoded in parallel on recogniser copies that share the loaded models,
// then merged at the seams.
class ChunkProcessor {
public:
    struct ChunkStartDecision {
        std::int64_t start = 0;
        bool useWarmupPrefix = false;
        bool operator==(const ChunkStartDecision&) const = default;
    };
    struct Layout {
        std::int64_t chunkSamples = 0;
        std::int64_t strideSamples = 0;
        std::int64_t melContextSamples = 0;
        std::int64_t warmupPrefixSamples = 0;
        bool operator==(const Layout&) const = default;
    };
    using ProgressHandler = std::function<void(double)>;
    using IdMap = std::unordered_map<std::int64_t, std::int64_t>;

    ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, std::int64_t totalSamples, double overlapSeconds = 2.0,
                   std::int64_t melContextSamples = 1280, std::int64_t noMelWarmupPrefixFrames = 0);

    std::int64_t totalSamples() const noexcept { return totalSamples_; }

    Layout chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;
    std::int64_t overlapSamples(std::int64_t chunkSamples) const;
    std::vector<ChunkStartDecision> regularChunkStarts(std::int64_t strideSamples) const;
    std::vector<ChunkStartDecision> silenceAlignedChunkStarts(std::int64_t chunkSamples, std::int64_t strideSamples, bool canUseWarmupPrefix) const;
    bool shouldUseWarmupPrefix(std::int64_t at) const;
    float boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const;
    std::int64_t speechEndSamples() const;

    // The whole recording through `manager` and its worker copies.
    ASRResult process(AsrManager& manager, std::chrono::steady_clock::time_point startTime, const ProgressHandler& progressHandler,
                      std::optional<Language> language, std::stop_token stop = {}) const;

    // Seams.
    std::vector<ChunkToken> mergeChunks(const std::vector<ChunkToken>& left, const std::vector<ChunkToken>& right,
                                        const std::optional<std::set<std::int64_t>>& spliceSafeTokenIds,
                                        const std::optional<IdMap>& caseVariantIds) const;
    std::vector<ChunkToken> collapseSeamWordDuplicates(const std::vector<ChunkToken>& tokens, const Vocabulary& vocabulary) const;
    static std::optional<std::set<std::int64_t>> spliceSafeTokenIds(const Vocabulary& vocabulary);
    static std::optional<IdMap> caseVariantCanonicalIds(const Vocabulary& vocabulary);
    static std::vector<ChunkToken> enforceMonotonicTimestamps(std::vector<ChunkToken> tokens);

    // Holes of at least `minGapSeconds` with speech under them, left by
    // window edges in the merged transcript, decoded again with one fresh
    // full window each; tokens strictly inside a hole are spliced in unless
    // they only repeat a neighbouring word. Without `speechRmsThreshold`, the
    // recording's adaptiveSpeechRmsThreshold, read only if a hole needs it.
    std::vector<ChunkToken> repairSeamGaps(const std::vector<ChunkToken>& tokens, AsrManager& manager, std::int64_t decoderLayers,
                                           std::int64_t maxModelSamples, double minGapSeconds, std::optional<float> speechRmsThreshold,
                                           const std::optional<std::set<std::int64_t>>& spliceSafeTokenIds, const Vocabulary& vocabulary,
                                           std::optional<Language> language, std::stop_token stop = {}) const;
    // One chunk from a fresh decoder state, timestamps global; audio before
    // the chunk start (warm-up, or the last chunk reaching back) only primes.
    std::vector<ChunkToken> decodeOneChunk(std::int64_t chunkStart, std::int64_t chunkIndex, std::int64_t chunkSamples, std::int64_t warmupSamples,
                                           std::int64_t speechEndSamples, AsrManager& manager, std::int64_t decoderLayers,
                                           std::int64_t maxModelSamples, std::optional<Language> language, std::stop_token stop = {}) const;

    // Which of three chunk layouts a file is committed to, from the probe chunks after the opening one.
    enum class ArbitratedLayout { silenceAligned, warmupPrefixed, regularGrid };
    struct ProbeTotals {
        std::int64_t count = 0;
        float confidenceSum = 0;
    };
    // `agreement` is the share of A tokens matched in C (ignored when A has no tokens).
    static ArbitratedLayout arbitrate(const ProbeTotals& a, const ProbeTotals& b, const ProbeTotals& c, float agreement, std::string* logLine = nullptr);
    // Share of the A tokens that C has with the same id within `halfWindow` frames.
    static float layoutAgreement(const std::vector<std::vector<ChunkToken>>& a, const std::vector<std::vector<ChunkToken>>& c,
                                 std::int64_t halfWindow);
    ASRResult processWithDualDecodeArbitration(AsrManager& manager, const std::vector<AsrManager*>& workers, std::int64_t decoderLayers,
                                               std::int64_t maxModelSamples, std::optional<AsrModelVersion> modelVersion,
                                               std::chrono::steady_clock::time_point startTime, const ProgressHandler& progressHandler,
                                               std::optional<Language> language, std::stop_token stop = {}) const;

    // 30 % of the 75th percentile of non-silent frame loudness, within [0.0005, 0.008].
    float adaptiveSpeechRmsThreshold() const;
    // Seconds of whole 80 ms frames in [from, to) louder than `threshold`.
    double speechLikeSeconds(std::int64_t from, std::int64_t to, float threshold) const;

private:
    std::vector<float> read(std::int64_t offset, std::int64_t count) const;
    // A chunk's samples, zero-padded: in a pre-processor input array of the
    // shared cache (handed back when the chunk is done), or in a copy when the
    // cache's array is not dense.
    struct ChunkInput {
        std::optional<orvanta::platform::ml::MLMultiArray> array;
        std::vector<float> copy;
        ChunkInput() = default;
        ChunkInput(ChunkInput&& other) noexcept : array(std::exchange(other.array, std::nullopt)), copy(std::move(other.copy)) {}
        ChunkInput& operator=(ChunkInput&&) = delete;
        ~ChunkInput();
        std::span<const float> samples() const;
    };
    // `count` samples at `offset`, zero-padded to at least `minimumSize`.
    ChunkInput readPadded(std::int64_t offset, std::int64_t count, std::int64_t minimumSize) const;
    // The sum of squares of a range, read in pieces through a small buffer
    // (these run over the whole audio, so no allocation per call).
    float sumOfSquares(std::int64_t offset, std::int64_t count) const;
    float energy(std::int64_t from, std::int64_t to) const;
    float frameRms(std::int64_t at, float* sumOfSquares = nullptr) const;
    // Sums of squares of `frameCount` whole loudness frames from sample `from`,
    // each summed in sample order as frameRms does.
    void frameSumsOfSquares(std::int64_t from, std::int64_t frameCount, float* sums) const;
    // sums[i]: the sum of squares of the `length` samples at from + i * step,
    // each in sample order as sumOfSquares gives it; every window inside the recording.
    void windowSumsOfSquares(std::int64_t from, std::int64_t step, std::int64_t length, std::int64_t count, float* sums) const;
    ASRResult assembleResult(AsrManager& manager, const std::vector<ChunkToken>& tokens, double processingTime) const;

    std::shared_ptr<const AudioSampleSource> sampleSource_;
    std::int64_t totalSamples_;
    AppLogger logger_{"ChunkProcessor"};
    double overlapSeconds_;
    std::int64_t melContextSamples_;
    std::int64_t noMelWarmupPrefixFrames_;
};

}  // namespace nimbrel
