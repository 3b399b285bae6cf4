/*
 * Transcribes long audio by trying three chunk layouts on its opening part and keeping the one
 * whose tokens look best. Chunk 0 is decoded once and shared; up to three following chunks are
 * then decoded per layout, scored by token count, mean confidence and agreement, and arbitrated.
 * The winner's probe tokens are reused, its remaining chunks are decoded in order, and the seams
 * are merged into one token list. Every decode goes through the same per-chunk routine with a
 * fresh decoder state, so no layout influences another.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"
#include "platform/Foundation/Cancellation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace nimbrel {

namespace {

// These are sample counts, and the chunk and warmup are whole multiples of the frame: 239360 is
// 187 frames and 8960 is 7. Changing one to a partial frame would make the divisions by the frame
// length below drop samples.
constexpr std::int64_t kDualFrame = 1280;
constexpr std::int64_t kDualChunk = 239360;
constexpr std::int64_t kDualWarmup = 8960;

std::string dualFloat(float value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Stability matters: tokens that share a timestamp keep their decoded order, so the pieces of a
// word are not swapped.
void sortByTimestamp(std::vector<ChunkToken>& tokens) {
    std::stable_sort(tokens.begin(), tokens.end(), [](const ChunkToken& x, const ChunkToken& y) { return x.timestamp < y.timestamp; });
}

}  // namespace

// Decodes the audio from chunkStart onwards, optionally preceded by warmup audio that gives the
// model context. Warmup is taken out of the fixed window, so more of it leaves less new audio. An
// empty list means there was nothing to read or nothing was recognised; misaligned result arrays
// throw instead.
std::vector<ChunkToken> ChunkProcessor::decodeOneChunk(std::int64_t chunkStart, std::int64_t /*chunkIndex*/, std::int64_t chunkSamples,
                                                       std::int64_t warmupSamples, std::int64_t speechEndSamples, AsrManager& manager,
                                                       std::int64_t decoderLayers, std::int64_t maxModelSamples, std::optional<Language> language,
                                                       std::stop_token stop) const {
    const auto own = std::max<std::int64_t>(chunkSamples - warmupSamples, kDualFrame);
    const auto speechLimit = std::min(totalSamples_, speechEndSamples);
    const auto remain = speechLimit - chunkStart;
    auto warmup = warmupSamples;
    // The last chunk reaches back over whole frames so the model still hears nearly a full window.
    if (chunkStart + own >= totalSamples_ && chunkStart >= 1 && remain > 0) {
        // Rounding down keeps the new audio covered. With a 239360 window, a start at 384000 and
        // 128000 samples left, extra is 111360 (87 frames), so reading begins at 272640 and fills
        // the window exactly. The cap at chunkStart, also in whole frames, stops the extension
        // from reaching before sample 0.
        const auto extra = (chunkSamples - remain) / kDualFrame * kDualFrame;
        if (extra >= 1) warmup = std::max(warmupSamples, std::min(extra, chunkStart / kDualFrame * kDualFrame));
    }
    const auto chunkEnd = chunkStart + std::max<std::int64_t>(chunkSamples - warmup, kDualFrame);
    if (chunkStart >= std::min(chunkEnd, totalSamples_)) return {};
    // A chunk that reaches the end of the audio stops at the speech limit, so trailing non-speech
    // is not read. A chunk starting at or beyond that limit then returns empty.
    const auto readEnd = chunkEnd < totalSamples_ ? chunkEnd : speechLimit;
    if (chunkStart >= readEnd) return {};
    const auto readStart = chunkStart - warmup;
    const auto n = readEnd - readStart;
    if (n <= 0) return {};
    const ChunkInput input = readPadded(readStart, n, maxModelSamples);
    TdtDecoderState state = TdtDecoderState::make(decoderLayers);

    AsrManager::WindowOptions options;
    options.originalLength = n;
    // A partial frame counts as a full one: 1281 samples give 2 frames.
    options.actualAudioFrames = static_cast<std::int64_t>(std::ceil(static_cast<double>(n) / static_cast<double>(kDualFrame)));
    options.isLastChunk = chunkEnd >= totalSamples_;
    // The offset belongs to the first sample read, warmup included, while the emission limit below
    // belongs to chunkStart. In the 384000 example these are frames 213 and 300.
    options.globalFrameOffset = readStart / kDualFrame;
    options.language = language;
    if (warmup >= 1) {
        options.emitTokensAfterGlobalFrame = chunkStart / kDualFrame;
        options.initialTimeIndexOverride = 0;
    }
    options.audioArray = input.array;
    const auto decoded = manager.executeMLInferenceWithTimings(input.samples(), state, options, stop);
    const auto& h = decoded.hypothesis;
    if (h.ySequence.empty() || decoded.encoderSequenceLength == 0) return {};
    if (h.timestamps.size() != h.ySequence.size() || h.tokenConfidences.size() != h.ySequence.size())
        throw ASRError(ASRError::ProcessingFailed{"Token, timestamp, and confidence arrays are misaligned"});
    // Durations are optional, unlike timestamps and confidences: a length mismatch sets every
    // duration to 0 rather than failing.
    const bool durationsFit = h.tokenDurations.size() == h.ySequence.size();
    std::vector<ChunkToken> tokens;
    tokens.reserve(h.ySequence.size());
    for (std::size_t i = 0; i < h.ySequence.size(); ++i)
        tokens.push_back({h.ySequence[i], h.timestamps[i], h.tokenConfidences[i], durationsFit ? h.tokenDurations[i] : 0});
    return tokens;
}

// Returns the share of tokens in a that have the same id in the equally indexed chunk of c, at
// most halfWindow away. It is one-sided and not a one-to-one pairing, so one token of c may match
// several of a. Three matches out of four give 0.75; no tokens in a give 1.
float ChunkProcessor::layoutAgreement(const std::vector<std::vector<ChunkToken>>& a, const std::vector<std::vector<ChunkToken>>& c,
                                      std::int64_t halfWindow) {
    std::int64_t matched = 0;
    std::int64_t total = 0;
    for (std::size_t j = 0; j < a.size(); ++j) {
        for (const auto& token : a[j]) {
            ++total;
            if (j < c.size() && std::any_of(c[j].begin(), c[j].end(), [&](const ChunkToken& other) {
                    return other.token == token.token && std::llabs(other.timestamp - token.timestamp) <= halfWindow;
                }))
                ++matched;
        }
    }
    return total == 0 ? 1.0f : static_cast<float>(matched) / static_cast<float>(total);
}

// Layout A is the default, and the others must earn their place. C needs at least 15% more tokens
// than A, 0.75 agreement and confidence within 0.03 of A's; B needs 60% to 90% of A's tokens and
// higher confidence. With A at 100 tokens and 0.90, C wins with 120 tokens, 0.91 and agreement
// 0.8. C is tested first, so it wins when both qualify.
ChunkProcessor::ArbitratedLayout ChunkProcessor::arbitrate(const ProbeTotals& a, const ProbeTotals& b, const ProbeTotals& c, float agreement,
                                                           std::string* logLine) {
    constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
    // An empty probe scores negative infinity, which fails the confidence tests for B and C. If A
    // is empty, the ratios become 1, outside B's range, and A is kept.
    const auto mean = [&](const ProbeTotals& t) { return t.count >= 1 ? t.confidenceSum / static_cast<float>(t.count) : negativeInfinity; };
    const float confB = mean(b);
    const float confC = mean(c);
    const bool haveA = a.count >= 1;
    const float confA = haveA ? mean(a) : negativeInfinity;
    const float ratioB = haveA ? static_cast<float>(b.count) / static_cast<float>(a.count) : 1.0f;
    const float ratioC = haveA ? static_cast<float>(c.count) / static_cast<float>(a.count) : 1.0f;
    const float agree = haveA ? agreement : 1.0f;
    auto chosen = ArbitratedLayout::silenceAligned;
    if (haveA && ratioC >= 1.15f && agree >= 0.75f && confA - 0.03f <= confC && confC <= confA + 0.03f)
        chosen = ArbitratedLayout::regularGrid;
    else if (0.6f <= ratioB && ratioB <= 0.9f && confB > confA + 0.001f)
        chosen = ArbitratedLayout::warmupPrefixed;
    if (logLine) {
        const char letter = chosen == ArbitratedLayout::regularGrid ? 'C' : chosen == ArbitratedLayout::warmupPrefixed ? 'B' : 'A';
        *logLine = "[dual-decode probe] A=(n=" + std::to_string(a.count) + ", conf=" + dualFloat(confA) + ") B=(n=" + std::to_string(b.count) +
                   ", conf=" + dualFloat(confB) + ") C=(n=" + std::to_string(c.count) + ", conf=" + dualFloat(confC) + ") B/A=" + dualFloat(ratioB) +
                   " C/A=" + dualFloat(ratioC) + " C-agree=" + dualFloat(agree) + " -> " + letter;
    }
    return chosen;
}

ASRResult ChunkProcessor::processWithDualDecodeArbitration(AsrManager& manager, const std::vector<AsrManager*>& workers, std::int64_t decoderLayers,
                                                           std::int64_t maxModelSamples, std::optional<AsrModelVersion> /*modelVersion*/,
                                                           std::chrono::steady_clock::time_point startTime, const ProgressHandler& progressHandler,
                                                           std::optional<Language> language, std::stop_token stop) const {
    const AppLogger logger("ChunkProcessor");
    const auto overlap = overlapSamples(kDualChunk);
    // The stride is cut to whole frames and is at least one frame, so chunk starts advance even
    // when the overlap is as large as the chunk.
    const auto stride = std::max<std::int64_t>(kDualChunk - overlap, kDualFrame) / kDualFrame * kDualFrame;
    const auto speechEnd = speechEndSamples();
    const auto s0 = silenceAlignedChunkStarts(kDualChunk, stride, false);
    const auto s1 = silenceAlignedChunkStarts(kDualChunk, stride, true);
    const auto s2 = regularChunkStarts(stride);
    AsrManager& decoder = workers.empty() ? manager : *workers.front();
    const auto decode = [&](std::int64_t start, std::int64_t warmup, std::int64_t index) {
        return decodeOneChunk(start, index, kDualChunk, warmup, speechEnd, decoder, decoderLayers, maxModelSamples, language, stop);
    };
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count(); };
    if (s0.empty()) return assembleResult(manager, {}, elapsed());

    const double count = static_cast<double>(s0.size());
    std::vector<std::vector<ChunkToken>> chunks{decode(s0[0].start, 0, 0)};
    if (progressHandler) progressHandler(std::min(1.0 / count, 1.0));

    // Chunk 0 is not probed, and short audio yields fewer probes; with a single chunk k is 0, the
    // totals stay empty and layout A is chosen.
    const std::size_t k = std::min<std::size_t>(s0.size() - 1, 3);
    std::vector<std::vector<ChunkToken>> probeA, probeB, probeC;
    ProbeTotals totalA, totalB, totalC;
    const auto add = [](ProbeTotals& totals, const std::vector<ChunkToken>& tokens) {
        totals.count += static_cast<std::int64_t>(tokens.size());
        for (const auto& token : tokens) totals.confidenceSum += token.confidence;
    };
    for (std::size_t i = 1; i <= k; ++i) {
        orvanta::platform::throwIfStopped(stop);
        const auto idx = static_cast<std::int64_t>(i);
        auto a = decode(s0[i].start, 0, idx);
        // B and C begin as copies of A and are decoded only if their start or warmup differs,
        // which saves an inference. The copy also stands in when a layout has fewer chunks,
        // keeping the three probe lists equally long.
        std::vector<ChunkToken> b = a;
        if (i < s1.size()) {
            // Capping the warmup at the chunk's start keeps the read position from going negative.
            const auto warm = s1[i].useWarmupPrefix ? std::min(s1[i].start, kDualWarmup) : 0;
            if (s1[i].start != s0[i].start || warm != 0) b = decode(s1[i].start, warm, idx);
        }
        std::vector<ChunkToken> c = a;
        if (i < s2.size() && s2[i].start != s0[i].start) c = decode(s2[i].start, 0, idx);
        add(totalA, a);
        add(totalB, b);
        add(totalC, c);
        probeA.push_back(std::move(a));
        probeB.push_back(std::move(b));
        probeC.push_back(std::move(c));
    }
    // Half the overlap, in frames of 0.08 s: a 2 s overlap is 25 frames, giving a window of 12.
    const auto halfWindow = static_cast<std::int64_t>(overlapSeconds_ / 0.08) / 2;
    std::string line;
    const auto chosen = arbitrate(totalA, totalB, totalC, totalA.count >= 1 ? layoutAgreement(probeA, probeC, halfWindow) : 1.0f, &line);
    logger.debug(line);

    auto& winners = chosen == ArbitratedLayout::regularGrid ? probeC : chosen == ArbitratedLayout::warmupPrefixed ? probeB : probeA;
    for (auto& probe : winners) chunks.push_back(std::move(probe));
    if (progressHandler && k >= 1) progressHandler(std::min(static_cast<double>(k + 1) / count, 1.0));
    const auto& starts = chosen == ArbitratedLayout::regularGrid ? s2 : chosen == ArbitratedLayout::warmupPrefixed ? s1 : s0;
    // Continues after the probed chunks, so positions in chunks match positions in the chosen
    // layout, as the pairwise merge needs.
    for (std::size_t idx = k + 1; idx < starts.size(); ++idx) {
        orvanta::platform::throwIfStopped(stop);
        const auto& d = starts[idx];
        const auto warm = chosen == ArbitratedLayout::warmupPrefixed && d.useWarmupPrefix ? std::min(d.start, kDualWarmup) : 0;
        chunks.push_back(decode(d.start, warm, static_cast<std::int64_t>(idx)));
        // The divisor is layout A's chunk count, though the chosen layout may have more chunks;
        // the clamp keeps progress from exceeding 1.
        if (progressHandler) progressHandler(std::min(static_cast<double>(idx + 1) / count, 1.0));
    }

    std::vector<ChunkToken> merged;
    if (chunks.size() == 1) {
        merged = chunks.front();
        sortByTimestamp(merged);
    } else {
        // The references below point into seams, so it must stay alive until merging is done.
        const auto seams = manager.seamVocabulary();
        const Vocabulary& vocabulary = seams->vocabulary;
        const auto& safe = seams->spliceSafeTokenIds;
        const auto& variants = seams->caseVariantIds;
        merged = chunks.front();
        // Each step merges the next chunk into everything accumulated so far, so chunks must be in
        // time order. Sorting comes before the duplicate words at seams are collapsed, so that
        // step sees tokens in time order.
        for (std::size_t i = 1; i < chunks.size(); ++i) merged = mergeChunks(merged, chunks[i], safe, variants);
        sortByTimestamp(merged);
        merged = collapseSeamWordDuplicates(merged, vocabulary);
    }
    return assembleResult(manager, merged, elapsed());
}

}  // namespace nimbrel
