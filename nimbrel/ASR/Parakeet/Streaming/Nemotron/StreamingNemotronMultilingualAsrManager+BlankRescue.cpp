#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualBuffers.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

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

bool StreamingNemotronMultilingualAsrManager::containsLexicalContent(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), std::numeric_limits<std::int32_t>::max()));
    std::int32_t at = 0;
    while (at < length) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, at, length, scalar);
        if (scalar < 0) continue;
        if ((U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0) return true;
    }
    return false;
}

void StreamingNemotronMultilingualAsrManager::updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame) {
    if (rescueBookkeepingForTesting_) {
        rescueBookkeepingForTesting_(chunk, chunkStartFrame);
        return;
    }
    // A re-decode runs the pipeline only, never the bookkeeping.
    if (inBlankRescue) return;
    const auto window = static_cast<std::size_t>(samplesPerEncoderFrame);
    const std::size_t windows = chunk.size() / window;
    const float threshold = rescueRmsThreshold();
    for (std::size_t w = 0; w < windows; ++w) {
        const std::span<const float> samples = chunk.subspan(w * window, window);
        const std::int64_t frame = chunkStartFrame + static_cast<std::int64_t>(w);
        const bool speech = !(NemotronMultilingualBuffers::rootMeanSquare(samples) < threshold);

        if (rescueSpanOpen) {
            if (speech) {
                rescueSilentWindowRun = 0;
                rescueSpanLastSpeechFrame = frame;
                rescueSpanSpeechWindows += 1;
            } else {
                rescueSilentWindowRun += 1;
            }
        } else if (speech) {
            rescueSpanOpen = true;
            rescueSpanStartFrame = frame;
            rescueSpanLastSpeechFrame = frame;
            rescueSpanSpeechWindows = 1;
            rescueSilentWindowRun = 0;
            rescueSpanAudio = rescuePreRollTail;
            rescueSpanPreRollFrames = static_cast<std::int64_t>(rescuePreRollTail.size()) / samplesPerEncoderFrame;
            rescueSpanOverflowed = false;
        }

        if (rescueSpanOpen) {
            if (!rescueSpanOverflowed) {
                if (rescueSpanAudio.size() + window > static_cast<std::size_t>(rescueSpanAudioCap)) {
                    // Too long to re-decode: stop storing it, and drop what was kept.
                    rescueSpanOverflowed = true;
                    rescueSpanAudio.clear();
                    rescueSpanAudio.shrink_to_fit();
                } else {
                    rescueSpanAudio.insert(rescueSpanAudio.end(), samples.begin(), samples.end());
                }
            }
        } else {
            rescuePreRollTail.insert(rescuePreRollTail.end(), samples.begin(), samples.end());
            const auto cap = static_cast<std::size_t>(rescuePreRollCap);
            if (rescuePreRollTail.size() > cap) {
                rescuePreRollTail.erase(rescuePreRollTail.begin(), rescuePreRollTail.end() - static_cast<std::ptrdiff_t>(cap));
            }
        }

        if (rescueSpanOpen && rescueSilentWindowRun > 1) closeSpanAndMaybeRescue();
    }
}

void StreamingNemotronMultilingualAsrManager::closeSpanAndMaybeRescue() {
    std::vector<float> audio = std::move(rescueSpanAudio);
    const std::int64_t start = rescueSpanStartFrame;
    const std::int64_t lastSpeech = rescueSpanLastSpeechFrame;
    const std::int64_t speechWindows = rescueSpanSpeechWindows;
    const std::int64_t preRoll = rescueSpanPreRollFrames;
    const bool overflowed = rescueSpanOverflowed;

    rescueSpanOpen = false;
    rescueSpanAudio.clear();
    rescueSpanSpeechWindows = 0;
    rescueSilentWindowRun = 0;
    rescueSpanOverflowed = false;
    rescuePreRollTail.clear();

    if (overflowed || speechWindows < 2) return;

    const double from = static_cast<double>(start - 1) * rescueSecondsPerFrame - rescueFrameTimeTolerance;
    const double to = static_cast<double>(lastSpeech + 5) * rescueSecondsPerFrame + rescueFrameTimeTolerance;
    for (const TokenTiming& timing : accumulatedTokenTimings) {
        if (timing.startTime >= from && timing.startTime <= to && containsLexicalContent(timing.token)) return;
    }

    detectedBlankSpanCount_ += 1;
    rescueDecode(audio, start - preRoll, lastSpeech + 1);
}

void StreamingNemotronMultilingualAsrManager::rescueDecode(std::span<const float> span, std::int64_t spanStartFrame,
                                                           std::int64_t spanEndFrame) {
    const std::int64_t chunkLength = config_.chunkSamples();
    if (!encoder || chunkLength <= 0 || !tokenizer) return;

    // The stream's decoding state, moved aside (handles share storage, so
    // the re-decode must work on fresh tensors, not on these).
    struct Saved {
        std::optional<MLMultiArray> cacheChannel, cacheTime, cacheLen;
        std::optional<MLState> encoderState;
        std::optional<MLMultiArray> melCache, hState, cState;
        std::int32_t lastToken = 0;
        std::optional<MLMultiArray> prefetchedMel, prefetchedEncoded, prefetchedEncoderProj;
        std::optional<MLMultiArray> prefetchedCacheChannel, prefetchedCacheTime, prefetchedCacheLen;
        std::int64_t absoluteFrameBase = 0, chunkCount = 0, processedChunks = 0, vadConsecutiveLowChunks = 0;
        PartialCallback partialCallback;
        std::u32string biasTail;
    };
    Saved saved{std::exchange(cacheChannel, std::nullopt),
                std::exchange(cacheTime, std::nullopt),
                std::exchange(cacheLen, std::nullopt),
                std::exchange(encoderState, std::nullopt),
                std::exchange(melCache, std::nullopt),
                std::exchange(hState, std::nullopt),
                std::exchange(cState, std::nullopt),
                lastToken,
                std::exchange(prefetchedMel, std::nullopt),
                std::exchange(prefetchedEncoded, std::nullopt),
                std::exchange(prefetchedEncoderProj, std::nullopt),
                std::exchange(prefetchedCacheChannel, std::nullopt),
                std::exchange(prefetchedCacheTime, std::nullopt),
                std::exchange(prefetchedCacheLen, std::nullopt),
                absoluteFrameBase,
                chunkCount_,
                processedChunks,
                vadConsecutiveLowChunks,
                std::exchange(partialCallback, nullptr),
                vocabularyBias ? vocabularyBias->tail() : std::u32string{}};
    inBlankRescue = true;
    const std::size_t idsBefore = accumulatedTokenIds.size();
    const std::size_t timingsBefore = accumulatedTokenTimings.size();
    // The span is decoded like the start of a stream: the bias must not
    // match across the stream's last words and the span's.
    if (vocabularyBias) vocabularyBias->resetMatchState();

    const auto restore = [&] {
        cacheChannel = std::move(saved.cacheChannel);
        cacheTime = std::move(saved.cacheTime);
        cacheLen = std::move(saved.cacheLen);
        encoderState = std::move(saved.encoderState);
        melCache = std::move(saved.melCache);
        hState = std::move(saved.hState);
        cState = std::move(saved.cState);
        lastToken = saved.lastToken;
        prefetchedMel = std::move(saved.prefetchedMel);
        prefetchedEncoded = std::move(saved.prefetchedEncoded);
        prefetchedEncoderProj = std::move(saved.prefetchedEncoderProj);
        prefetchedCacheChannel = std::move(saved.prefetchedCacheChannel);
        prefetchedCacheTime = std::move(saved.prefetchedCacheTime);
        prefetchedCacheLen = std::move(saved.prefetchedCacheLen);
        absoluteFrameBase = saved.absoluteFrameBase;
        chunkCount_ = saved.chunkCount;
        processedChunks = saved.processedChunks;
        vadConsecutiveLowChunks = saved.vadConsecutiveLowChunks;
        partialCallback = std::move(saved.partialCallback);
        inBlankRescue = false;
    };

    std::vector<std::int64_t> newIds;
    std::vector<TokenTiming> newTimings;
    try {
        resetStatesForRescue();
        seedForcedPrefix();
        absoluteFrameBase = std::max<std::int64_t>(spanStartFrame, 0);

        const auto m = static_cast<std::size_t>(chunkLength);
        std::vector<float> padded(span.begin(), span.end());
        padded.resize((padded.size() + m - 1) / m * m + m, 0.0f);  // whole chunks, then one silent chunk to flush
        for (std::size_t at = 0; at < padded.size(); at += m) {
            processChunk(std::span<const float>(padded.data() + at, m), std::nullopt);
        }
    } catch (...) {
        // Nothing of a failed re-decode stays in the transcript.
        accumulatedTokenIds.resize(std::min(accumulatedTokenIds.size(), idsBefore));
        accumulatedTokenTimings.resize(std::min(accumulatedTokenTimings.size(), timingsBefore));
        if (vocabularyBias) restoreBiasMatchStateAfterRescue(*vocabularyBias, accumulatedTokenIds, saved.biasTail);
        restore();
        throw;
    }

    const std::set<std::int64_t>& langTags = config_.langTagTokenIds;
    const double endTime = static_cast<double>(spanEndFrame) * rescueSecondsPerFrame;
    for (auto it = accumulatedTokenIds.begin() + static_cast<std::ptrdiff_t>(idsBefore); it != accumulatedTokenIds.end(); ++it) {
        if (!langTags.contains(*it)) newIds.push_back(*it);
    }
    for (auto it = accumulatedTokenTimings.begin() + static_cast<std::ptrdiff_t>(timingsBefore); it != accumulatedTokenTimings.end(); ++it) {
        // Language tags carry no timing in the transcript; keep ids and timings paired.
        if (langTags.contains(it->tokenId)) continue;
        TokenTiming timing = *it;
        if (timing.startTime > endTime) {
            timing.startTime = endTime;
            timing.endTime = endTime + rescueSecondsPerFrame;
        }
        newTimings.push_back(std::move(timing));
    }
    accumulatedTokenIds.resize(idsBefore);
    accumulatedTokenTimings.resize(timingsBefore);
    if (vocabularyBias) restoreBiasMatchStateAfterRescue(*vocabularyBias, accumulatedTokenIds, saved.biasTail);

    const std::string seconds = rescueTwoDecimals(static_cast<double>(span.size()) / rescueSampleRate);
    const std::string frame = std::to_string(spanStartFrame);
    const bool lexical = std::any_of(newIds.begin(), newIds.end(),
                                     [&](std::int64_t id) { return containsLexicalContent(tokenizer->rawToken(id).value_or("")); });
    if (!lexical) {
        logger.info("Blank-span rescue found no lexical content in a " + seconds + "s span at frame " + frame);
        restore();
        return;
    }

    const double firstTime = newTimings.empty() ? static_cast<double>(std::max<std::int64_t>(spanStartFrame, 0)) * rescueSecondsPerFrame
                                                : newTimings.front().startTime;
    const auto later = std::find_if(accumulatedTokenTimings.begin(), accumulatedTokenTimings.end(),
                                    [&](const TokenTiming& timing) { return timing.startTime > firstTime; });
    const auto timingIndex = static_cast<std::size_t>(later - accumulatedTokenTimings.begin());
    // Ids of language tags have no timing: timing j belongs to the j-th other id.
    std::size_t idIndex = accumulatedTokenIds.size();
    std::size_t counted = 0;
    for (std::size_t k = 0; k < accumulatedTokenIds.size(); ++k) {
        if (langTags.contains(accumulatedTokenIds[k])) continue;
        if (counted == timingIndex) {
            idIndex = k;
            break;
        }
        counted += 1;
    }
    accumulatedTokenIds.insert(accumulatedTokenIds.begin() + static_cast<std::ptrdiff_t>(idIndex), newIds.begin(), newIds.end());
    accumulatedTokenTimings.insert(accumulatedTokenTimings.begin() + static_cast<std::ptrdiff_t>(timingIndex), newTimings.begin(),
                                   newTimings.end());
    blankRescueCount_ += 1;
    logger.info("Blank-span rescue recovered " + std::to_string(newIds.size()) + " token(s) from a " + seconds + "s span at frame " + frame);

    restore();
    reportPartial();
}

}  // namespace nimbrel
