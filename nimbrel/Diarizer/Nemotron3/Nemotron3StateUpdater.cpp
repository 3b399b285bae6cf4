/*
 * Streams diarisation results chunk by chunk: each call checks the whole input, copies out the
 * chunk's high-resolution probabilities, then ages frames from the chunk to the FIFO to the
 * speaker cache inside the caller's state. Frames travel as embeddings with their predictions
 * beside them, so both arrays must be moved by the same counts. The cache is rebuilt through
 * scoring, boosting and selection when popped frames would exceed its capacity. Calls for one
 * stream must pass the same state in chunk order, because the packed offsets are computed from the
 * lengths the previous call left behind.
 */
#include "nimbrel/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "nimbrel/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "platform/Signal/Vector.hpp"

namespace nimbrel {

namespace signal = orvanta::platform::signal;

namespace {

constexpr float ln2 = 0.6931472f;
constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
constexpr float positiveInfinity = std::numeric_limits<float>::infinity();

[[noreturn]] void refuse(std::string message) {
    throw Nemotron3Error(Nemotron3Error::InvalidState{std::move(message)});
}

// Truncates toward zero; NaN gives 0 and the value is clamped so the cast is
// always defined whatever the configured rate.
std::int64_t truncateClamped(float value) {
    if (std::isnan(value)) return 0;
    constexpr float limit = 1.0e9f;
    return static_cast<std::int64_t>(std::clamp(value, -limit, limit));
}

// Offsets and counts are in frames, and width is the values per frame, so one helper serves
// embeddings and predictions. The result is a view without a bounds check of its own; update
// compares the array sizes before slicing.
std::span<const float> frames(std::span<const float> values, std::size_t first, std::size_t count, std::size_t width) {
    return values.subspan(first * width, count * width);
}

// The k best (frame, slot) candidates of each slot get factor x ln 2 added.
// Ties go to the earlier frame; scores of -infinity never take part.
void topKBoost(std::vector<float>& scores, std::size_t frameCount, std::size_t speakers, std::int64_t k, float factor) {
    // The test for k must precede the cast below, where a negative count would turn into a huge
    // unsigned one.
    if (k <= 0 || frameCount == 0) return;
    const auto kept = std::min(static_cast<std::size_t>(k), frameCount);
    const float boost = factor * ln2;
    std::vector<std::size_t> candidates;
    candidates.reserve(frameCount);
    for (std::size_t s = 0; s < speakers; ++s) {
        candidates.clear();
        for (std::size_t f = 0; f < frameCount; ++f) {
            if (scores[f * speakers + s] != negativeInfinity) candidates.push_back(f);
        }
        const std::size_t take = std::min(kept, candidates.size());
        // Just the leading `take` places need ordering. The comparison needs scores without NaN,
        // which compress guarantees by turning them into -infinity before calling here.
        std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(take), candidates.end(),
                          [&](std::size_t a, std::size_t b) {
                              const float sa = scores[a * speakers + s], sb = scores[b * speakers + s];
                              return sa > sb || (sa == sb && a < b);
                          });
        for (std::size_t i = 0; i < take; ++i) scores[candidates[i] * speakers + s] += boost;
    }
}

}  // namespace

Nemotron3StateUpdater::Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding)
    : config(std::move(config)), silenceEmbedding(std::move(silenceEmbedding)) {
    // The check reads the members; the parameters of the same names have already been moved from.
    checkUsable();
}

void Nemotron3StateUpdater::checkUsable() const {
    config.validate();
    if (silenceEmbedding.size() < static_cast<std::size_t>(Nemotron3Config::preEncoderDims)) {
        refuse("silence embedding holds " + std::to_string(silenceEmbedding.size()) + " values, expected at least " +
               std::to_string(Nemotron3Config::preEncoderDims));
    }
}

Nemotron3ChunkResult Nemotron3StateUpdater::update(Nemotron3StreamingState& state, std::span<const float> chunkEmbeddings,
                                                   std::int64_t chunkEncLength, std::span<const float> predictions,
                                                   std::span<const float> highResPredictions, std::int64_t lc, std::int64_t rc) const {
    // The fields are public and may have changed since construction.
    checkUsable();
    constexpr auto N = static_cast<std::size_t>(Nemotron3Config::numSpeakers);
    constexpr auto D = static_cast<std::size_t>(Nemotron3Config::preEncoderDims);
    constexpr auto U = static_cast<std::size_t>(Nemotron3Config::upsampleFactor);
    const auto cacheCapacity = static_cast<std::size_t>(config.spkcacheLen);
    const auto fifoCapacity = static_cast<std::size_t>(config.fifoLen);

    // The arrays keep their full capacity at all times and the separate lengths say how much is
    // filled, so the sizes must match exactly, not merely suffice.
    if (state.spkcache.size() != cacheCapacity * D || state.spkcachePreds.size() != cacheCapacity * N ||
        state.fifo.size() != fifoCapacity * D || state.fifoPreds.size() != fifoCapacity * N) {
        refuse("state arrays do not match the configured cache of " + std::to_string(cacheCapacity) + " and FIFO of " +
               std::to_string(fifoCapacity) + " frames");
    }
    if (state.spkcacheLength < 0 || state.spkcacheLength > config.spkcacheLen || state.fifoLength < 0 ||
        state.fifoLength > config.fifoLen) {
        refuse("cache length " + std::to_string(state.spkcacheLength) + " or FIFO length " + std::to_string(state.fifoLength) +
               " outside the configured capacity");
    }
    const std::int64_t chunkFrames = config.chunkEncFrames();
    if (lc < 0 || rc < 0 || lc > chunkFrames || rc > chunkFrames) {
        refuse("chunk context of " + std::to_string(lc) + " and " + std::to_string(rc) + " frames outside a chunk of " +
               std::to_string(chunkFrames));
    }

    // Valid frames: never negative, even when the contexts fill the whole chunk.
    const std::int64_t validLimit = std::max<std::int64_t>(chunkFrames - lc - rc, 0);
    // With 10 chunk frames, lc 2 and rc 3, at most 5 frames are new: a chunkEncLength of 10 gives
    // 5, 6 gives 4, and 2 or less gives 0.
    const std::int64_t validFrames = chunkEncLength <= lc ? 0 : std::min(chunkEncLength - lc, validLimit);

    const auto l = static_cast<std::size_t>(state.spkcacheLength);
    const auto B = static_cast<std::size_t>(state.fifoLength);
    const auto left = static_cast<std::size_t>(lc);
    const auto v = static_cast<std::size_t>(validFrames);
    // The packed sequence holds the filled cache and FIFO frames without padding, so the chunk's
    // offset follows the current lengths, not the capacities: 100 cache frames, 20 FIFO frames and
    // lc 1 put the first new frame at 121.
    const std::size_t chunkStart = l + B + left;
    if (predictions.size() < (chunkStart + v) * N || highResPredictions.size() < (chunkStart + v) * U * N ||
        chunkEmbeddings.size() < (left + v) * D) {
        refuse("model outputs too short for " + std::to_string(l) + " cache, " + std::to_string(B) + " FIFO and " +
               std::to_string(left + v) + " chunk frames");
    }

    Nemotron3ChunkResult result;
    const auto highRes = highResPredictions.subspan(chunkStart * U * N, v * U * N);
    result.probabilities.assign(highRes.begin(), highRes.end());
    result.frameCount = validFrames * Nemotron3Config::upsampleFactor;
    result.numSpeakers = Nemotron3Config::numSpeakers;

    // The grown FIFO takes the model's current predictions for its frames, not the stored ones.
    const std::size_t K = B + v;
    // The FIFO is joined in separate buffers because state.fifo is overwritten below while the
    // popped frames are still needed for the cache.
    std::vector<float> fifoEmbeddings(K * D);
    std::vector<float> fifoPredictions(K * N);
    signal::copy(frames(state.fifo, 0, B, D), std::span(fifoEmbeddings).first(B * D));
    signal::copy(frames(chunkEmbeddings, left, v, D), std::span(fifoEmbeddings).subspan(B * D));
    signal::copy(frames(predictions, l, B, N), std::span(fifoPredictions).first(B * N));
    signal::copy(frames(predictions, chunkStart, v, N), std::span(fifoPredictions).subspan(B * N));

    std::size_t popped = 0;
    // A chunk without valid frames flushes the whole FIFO into the cache.
    if (v == 0) {
        popped = B;
    } else if (K > fifoCapacity) {
        const auto period = static_cast<std::size_t>(config.spkcacheUpdatePeriod);
        // Popping at least a full period leaves room for later chunks, so the cache is not updated
        // on each one. With capacity 40, 38 stored and 6 new frames, the excess is 4; a period of
        // 20 pops 20 and leaves 24. A larger excess wins over the period so the rest fits, and the
        // cap at K keeps the subtraction below from wrapping.
        popped = std::min(std::max(K - fifoCapacity, period), K);
    }

    const std::size_t remaining = K - popped;
    signal::copy(frames(fifoEmbeddings, popped, remaining, D), std::span(state.fifo).first(remaining * D));
    signal::clear(std::span(state.fifo).subspan(remaining * D));
    signal::copy(frames(fifoPredictions, popped, remaining, N), std::span(state.fifoPreds).first(remaining * N));
    signal::clear(std::span(state.fifoPreds).subspan(remaining * N));
    state.fifoLength = static_cast<std::int64_t>(remaining);

    const std::size_t W = l + popped;
    if (W > cacheCapacity) {
        std::vector<float> cacheEmbeddings(W * D);
        std::vector<float> cachePredictions(W * N);
        signal::copy(frames(state.spkcache, 0, l, D), std::span(cacheEmbeddings).first(l * D));
        signal::copy(frames(fifoEmbeddings, 0, popped, D), std::span(cacheEmbeddings).subspan(l * D));
        // Until the first compression the model's current view of the cache is the better one.
        const auto knownCache = state.spkcacheCompressed ? frames(state.spkcachePreds, 0, l, N) : frames(predictions, 0, l, N);
        signal::copy(knownCache, std::span(cachePredictions).first(l * N));
        signal::copy(frames(fifoPredictions, 0, popped, N), std::span(cachePredictions).subspan(l * N));
        // compress clears the state's cache before filling it, so it has to read from these joined
        // copies. It fills every place, with silence where no frame qualifies, hence the full
        // length set next.
        compress(state, cacheEmbeddings, cachePredictions, W);
        state.spkcacheLength = config.spkcacheLen;
        state.spkcacheCompressed = true;
    } else if (popped > 0) {
        signal::copy(frames(fifoEmbeddings, 0, popped, D), std::span(state.spkcache).subspan(l * D, popped * D));
        signal::copy(frames(fifoPredictions, 0, popped, N), std::span(state.spkcachePreds).subspan(l * N, popped * N));
        state.spkcacheLength = static_cast<std::int64_t>(W);
    }
    return result;
}

// Reduces frameCount frames to exactly spkcacheLen: score each frame for each slot, rule out
// unsuitable pairs, boost the best per slot, pick globally, then write the picks grouped by slot.
// The input spans must not point into the state's cache arrays.
void Nemotron3StateUpdater::compress(Nemotron3StreamingState& state, std::span<const float> embeddings,
                                     std::span<const float> predictions, std::size_t frameCount) const {
    constexpr auto N = static_cast<std::size_t>(Nemotron3Config::numSpeakers);
    constexpr auto D = static_cast<std::size_t>(Nemotron3Config::preEncoderDims);
    const auto capacity = static_cast<std::size_t>(config.spkcacheLen);
    const auto silenceFrames = static_cast<std::size_t>(config.spkcacheSilFramesPerSpk);

    // Places per slot after its reserved silence: 40 cache frames per slot with 3 silence frames
    // leave 37, and a rate of 0.75 then gives 27.
    const std::int64_t perSlot = config.spkcacheLen / Nemotron3Config::numSpeakers - config.spkcacheSilFramesPerSpk;
    const std::int64_t strong = truncateClamped(config.strongBoostRate * static_cast<float>(perSlot));
    const std::int64_t weak = truncateClamped(config.weakBoostRate * static_cast<float>(perSlot));
    const std::int64_t minPositive = truncateClamped(config.minPosScoresRate * static_cast<float>(perSlot));

    // Score of a frame for a slot: ln a for the slot plus ln b over the other
    // slots plus ln 2, with a = max(p, threshold), b = max(1 - p, threshold).
    const std::size_t values = frameCount * N;
    const float threshold = config.predScoreThreshold;
    std::vector<float> logActive(values), logInactive(values), scores(values);
    for (std::size_t i = 0; i < values; ++i) {
        logActive[i] = std::log(std::max(predictions[i], threshold));
        logInactive[i] = std::log(std::max(1.0f - predictions[i], threshold));
    }
    for (std::size_t f = 0; f < frameCount; ++f) {
        float inactiveSum = 0.0f;
        // Summing over all slots once lets each slot swap its own term instead of summing the
        // others again. For p = 0.9, one other slot at 0.2 and the rest at 0, the score is ln 0.9
        // + ln 0.8 + ln 2, about 0.37; with the other slot at 0.9 it falls to about -1.72, so
        // overlapped speech ranks low.
        for (std::size_t s = 0; s < N; ++s) inactiveSum += logInactive[f * N + s];
        for (std::size_t s = 0; s < N; ++s) {
            const std::size_t i = f * N + s;
            scores[i] = (inactiveSum + (logActive[i] - logInactive[i])) + ln2;
        }
    }

    // Silence for a slot (0.5 or less, or no number at all) can never represent it;
    // a frame whose score is not a number is dropped too, so the orderings below stay sound.
    std::vector<std::int64_t> positives(N, 0);
    // Counting is a pass of its own because the next loop needs each slot's final total; partial
    // totals would judge early frames differently from late ones.
    for (std::size_t i = 0; i < values; ++i) {
        if (predictions[i] > 0.5f && scores[i] > 0.0f) ++positives[i % N];
    }
    for (std::size_t i = 0; i < values; ++i) {
        if (!(predictions[i] > 0.5f) || std::isnan(scores[i])) {
            // Overlapped frames, scoring zero or less, are dropped once the slot has minPositive
            // better ones; a slot with fewer keeps them as a fallback.
            scores[i] = negativeInfinity;
        } else if (scores[i] <= 0.0f && positives[i % N] >= minPositive) {
            scores[i] = negativeInfinity;
        }
    }

    // Cache frames come first and popped ones after, so indices from capacity onwards are the
    // newest frames. The bonus goes in before the ranking below so that it can influence it.
    if (config.scoresBoostLatest > 0.0f && frameCount > capacity) {
        for (std::size_t i = capacity * N; i < values; ++i) {
            if (scores[i] != negativeInfinity) scores[i] += config.scoresBoostLatest;
        }
    }
    // The second call ranks the already boosted scores, so the boosts add up: with strong 2 and
    // weak 4, a slot's two best frames gain 3 ln 2 and the next two gain ln 2.
    topKBoost(scores, frameCount, N, strong, 2.0f);
    topKBoost(scores, frameCount, N, weak, 1.0f);

    // Reserved silence frames close every slot's group: their score beats any frame's.
    const std::size_t extendedFrames = frameCount + silenceFrames;
    // Appending whole rows works because scores are stored frame by frame; doing it after the
    // boosts keeps these rows out of the per-slot rankings.
    scores.resize(extendedFrames * N, positiveInfinity);

    // Global selection over slot-major indices s x F' + f; the lower index wins a tie.
    const auto scoreOf = [&](std::size_t index) { return scores[(index % extendedFrames) * N + index / extendedFrames]; };
    std::vector<std::size_t> candidates(extendedFrames * N);
    std::iota(candidates.begin(), candidates.end(), std::size_t{0});
    const std::size_t kept = std::min(candidates.size(), capacity);
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end(),
                      [&](std::size_t a, std::size_t b) {
                          const float sa = scoreOf(a), sb = scoreOf(b);
                          return sa > sb || (sa == sb && a < b);
                      });
    // The marker must exceed every real index, so that unfilled places sort to the end.
    const auto unused = static_cast<std::size_t>(Nemotron3Config::maxIndex);
    std::vector<std::size_t> entries(capacity, unused);
    for (std::size_t j = 0; j < kept; ++j) {
        if (scoreOf(candidates[j]) != negativeInfinity) entries[j] = candidates[j];
    }
    // Sorting by index replaces score order with slot order, and time order within a slot. With
    // 107 frames and 3 silence frames, entries 5, 40, 107, 108, 109, 112 read as slot 0's frames 5
    // and 40, its silence, then slot 1's frame 2.
    std::sort(entries.begin(), entries.end());

    signal::clear(state.spkcache);
    // Silence places keep these zero predictions. At the next compression they fail the 0.5 test,
    // so old silence is not picked as speech and fresh silence is inserted instead.
    signal::clear(state.spkcachePreds);
    const auto silence = std::span<const float>(silenceEmbedding).first(D);
    for (std::size_t j = 0; j < capacity; ++j) {
        const std::size_t frame = entries[j] == unused ? 0 : entries[j] % extendedFrames;
        const bool disabled = entries[j] == unused || frame >= frameCount;
        auto embedding = std::span(state.spkcache).subspan(j * D, D);
        if (disabled) {
            signal::copy(silence, embedding);
        } else {
            signal::copy(frames(embeddings, frame, 1, D), embedding);
            signal::copy(frames(predictions, frame, 1, N), std::span(state.spkcachePreds).subspan(j * N, N));
        }
    }
}

}  // namespace nimbrel
