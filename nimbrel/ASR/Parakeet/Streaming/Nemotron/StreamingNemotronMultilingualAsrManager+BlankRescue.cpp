#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualBuffers.hpp"


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <set>
#include <utility>

namespace nimbrel {

namespace {

constexpr double rescueSecondsPerFrame = 0.08;
constexpr double rescueSampleRate = 16000.0;
// Token times are frame x 0.08 computed in floating point: a token on a
// boundary frame must count as inside the look-around.
constexpr double rescueFrameTimeTolerance = 1e-6;

std::string rescueTwoDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Puts back the match state the bias had before a re-decode: its tail is
// the last pieces emitted, so replaying the ids that cover it rebuilds it
// exactly. When the replay does not give it back (the bias was rebuilt
// mid-stream), a fresh match state is safer than a wrong one.
void restoreBiasMatchStateAfterRescue(NemotronVocabularyBias& bias, std::span<const std::int64_t> ids, const std::u32string& tail) {
    bias.resetMatchState();
    if (tail.empty()) return;
    std::size_t from = ids.size();
    std::size_t covered = 0;
    while (from > 0 && covered < bias.tailCap()) {
        --from;
        if (ids[from] < 0 || ids[from] > std::numeric_limits<int>::max()) continue;
        const auto found = bias.pieceById().find(static_cast<int>(ids[from]));
        if (found != bias.pieceById().end()) covered += found->second.size();
    }
    for (std::size_t k = from; k < ids.size(); ++k) {
        if (ids[k] >= 0 && ids[k] <= std::numeric_limits<int>::max()) bias.observe(static_cast<int>(ids[k]));
    }
    if (bias.tail() != tail) bias.resetMatchState();
}

}  // namespace

void StreamingNemotronMultilingualAsrManager::updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame) {
    if (rescueBookkeepingForTesting_) {
        rescueBookkeepingForTesting_(chunk, chunkStartFrame);
        return;
    }
    // A re-decode runs the pipeline only, never the bookkeeping.
    if (rescue_.inRescue) return;
    rescue_.update(chunk, chunkStartFrame, [this] { closeSpanAndMaybeRescue(); });
}

void StreamingNemotronMultilingualAsrManager::closeSpanAndMaybeRescue() {
    const NemotronMultilingualBlankRescue::ClosedSpan span = rescue_.takeSpan();
    if (span.overflowed || span.speechWindows < 2) return;

    const double from = static_cast<double>(span.startFrame - 1) * rescueSecondsPerFrame - rescueFrameTimeTolerance;
    const double to = static_cast<double>(span.lastSpeechFrame + 5) * rescueSecondsPerFrame + rescueFrameTimeTolerance;
    for (const TokenTiming& timing : transcript_.accumulatedTokenTimings) {
        if (timing.startTime >= from && timing.startTime <= to && containsLexicalContent(timing.token)) return;
    }

    rescue_.detectedBlankSpanCount += 1;
    rescueDecode(span.audio, span.startFrame - span.preRollFrames, span.lastSpeechFrame + 1);
}

void StreamingNemotronMultilingualAsrManager::rescueDecode(std::span<const float> span, std::int64_t spanStartFrame,
                                                           std::int64_t spanEndFrame) {
    const std::int64_t chunkLength = models_.config.chunkSamples();
    if (!models_.encoder || chunkLength <= 0 || !models_.tokenizer) return;

    // The stream's decoding state, moved aside (handles share storage, so
    // the re-decode must work on fresh tensors, not on these).
    struct Saved {
        NemotronMultilingualEncoderCaches caches;
        std::optional<MLMultiArray> hState, cState;
        std::int32_t lastToken = 0;
        std::int64_t absoluteFrameBase = 0, chunkCount = 0, processedChunks = 0, lowRun = 0;
        PartialCallback partialCallback;
        std::u32string biasTail;
    };
    Saved saved{std::exchange(caches_, NemotronMultilingualEncoderCaches{}),
                std::exchange(decoderState_.hState, std::nullopt),
                std::exchange(decoderState_.cState, std::nullopt),
                decoderState_.lastToken,
                transcript_.absoluteFrameBase,
                stats_.chunkCount,
                transcript_.processedChunks,
                gate_.lowRun,
                std::exchange(partialCallback, nullptr),
                vocabulary_.bias ? vocabulary_.bias->tail() : std::u32string{}};
    // The prefetch tag stays: slots put back later still find theirs.
    caches_.prefetchTag = saved.caches.prefetchTag;
    rescue_.inRescue = true;
    const std::size_t idsBefore = transcript_.accumulatedTokenIds.size();
    const std::size_t timingsBefore = transcript_.accumulatedTokenTimings.size();
    // The span is decoded like the start of a stream: the bias must not
    // match across the stream's last words and the span's.
    if (vocabulary_.bias) vocabulary_.bias->resetMatchState();

    const auto restore = [&] {
        std::optional<NemotronMultilingualEncoderCaches::PrefetchTag> tag = std::move(caches_.prefetchTag);
        caches_ = std::move(saved.caches);
        caches_.prefetchTag = std::move(tag);
        decoderState_.hState = std::move(saved.hState);
        decoderState_.cState = std::move(saved.cState);
        decoderState_.lastToken = saved.lastToken;
        transcript_.absoluteFrameBase = saved.absoluteFrameBase;
        stats_.chunkCount = saved.chunkCount;
        transcript_.processedChunks = saved.processedChunks;
        gate_.lowRun = saved.lowRun;
        partialCallback = std::move(saved.partialCallback);
        rescue_.inRescue = false;
    };

    std::vector<std::int64_t> newIds;
    std::vector<TokenTiming> newTimings;
    try {
        resetStatesForRescue();
        seedForcedPrefix();
        transcript_.absoluteFrameBase = std::max<std::int64_t>(spanStartFrame, 0);

        const auto m = static_cast<std::size_t>(chunkLength);
        std::vector<float> padded(span.begin(), span.end());
        padded.resize((padded.size() + m - 1) / m * m + m, 0.0f);  // whole chunks, then one silent chunk to flush
        for (std::size_t at = 0; at < padded.size(); at += m) {
            processChunk(std::span<const float>(padded.data() + at, m), std::nullopt);
        }
    } catch (...) {
        // Nothing of a failed re-decode stays in the transcript.
        transcript_.accumulatedTokenIds.resize(std::min(transcript_.accumulatedTokenIds.size(), idsBefore));
        transcript_.accumulatedTokenTimings.resize(std::min(transcript_.accumulatedTokenTimings.size(), timingsBefore));
        if (vocabulary_.bias) restoreBiasMatchStateAfterRescue(*vocabulary_.bias, transcript_.accumulatedTokenIds, saved.biasTail);
        restore();
        throw;
    }

    const std::set<std::int64_t>& langTags = models_.config.langTagTokenIds;
    const double endTime = static_cast<double>(spanEndFrame) * rescueSecondsPerFrame;
    for (auto it = transcript_.accumulatedTokenIds.begin() + static_cast<std::ptrdiff_t>(idsBefore); it != transcript_.accumulatedTokenIds.end(); ++it) {
        if (!langTags.contains(*it)) newIds.push_back(*it);
    }
    for (auto it = transcript_.accumulatedTokenTimings.begin() + static_cast<std::ptrdiff_t>(timingsBefore); it != transcript_.accumulatedTokenTimings.end(); ++it) {
        // Language tags carry no timing in the transcript; keep ids and timings paired.
        if (langTags.contains(it->tokenId)) continue;
        TokenTiming timing = *it;
        if (timing.startTime > endTime) {
            timing.startTime = endTime;
            timing.endTime = endTime + rescueSecondsPerFrame;
        }
        newTimings.push_back(std::move(timing));
    }
    transcript_.accumulatedTokenIds.resize(idsBefore);
    transcript_.accumulatedTokenTimings.resize(timingsBefore);
    if (vocabulary_.bias) restoreBiasMatchStateAfterRescue(*vocabulary_.bias, transcript_.accumulatedTokenIds, saved.biasTail);

    const std::string seconds = rescueTwoDecimals(static_cast<double>(span.size()) / rescueSampleRate);
    const std::string frame = std::to_string(spanStartFrame);
    const bool lexical = std::any_of(newIds.begin(), newIds.end(),
                                     [&](std::int64_t id) { return containsLexicalContent(models_.tokenizer->rawToken(id).value_or("")); });
    if (!lexical) {
        logger.info("Blank-span rescue found no lexical content in a " + seconds + "s span at frame " + frame);
        restore();
        return;
    }

    const double firstTime = newTimings.empty() ? static_cast<double>(std::max<std::int64_t>(spanStartFrame, 0)) * rescueSecondsPerFrame
                                                : newTimings.front().startTime;
    const auto later = std::find_if(transcript_.accumulatedTokenTimings.begin(), transcript_.accumulatedTokenTimings.end(),
                                    [&](const TokenTiming& timing) { return timing.startTime > firstTime; });
    const auto timingIndex = static_cast<std::size_t>(later - transcript_.accumulatedTokenTimings.begin());
    // Ids of language tags have no timing: timing j belongs to the j-th other id.
    std::size_t idIndex = transcript_.accumulatedTokenIds.size();
    std::size_t counted = 0;
    for (std::size_t k = 0; k < transcript_.accumulatedTokenIds.size(); ++k) {
        if (langTags.contains(transcript_.accumulatedTokenIds[k])) continue;
        if (counted == timingIndex) {
            idIndex = k;
            break;
        }
        counted += 1;
    }
    transcript_.accumulatedTokenIds.insert(transcript_.accumulatedTokenIds.begin() + static_cast<std::ptrdiff_t>(idIndex), newIds.begin(), newIds.end());
    transcript_.accumulatedTokenTimings.insert(transcript_.accumulatedTokenTimings.begin() + static_cast<std::ptrdiff_t>(timingIndex), newTimings.begin(),
                                   newTimings.end());
    rescue_.blankRescueCount += 1;
    logger.info("Blank-span rescue recovered " + std::to_string(newIds.size()) + " token(s) from a " + seconds + "s span at frame " + frame);

    restore();
    reportPartial();
}

}  // namespace nimbrel
