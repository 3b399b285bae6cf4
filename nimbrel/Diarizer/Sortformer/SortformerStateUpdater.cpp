/*
 * Folds the output of one streaming diarisation step into a rolling memory made of a FIFO of
 * recent frame embeddings and a speaker cache of older ones. streamingUpdate checks the sizes,
 * appends the chunk's core to the FIFO and, once that overflows, moves its oldest frames into the
 * cache. A cache grown past spkcacheLen is then cut back by compressSpkcache, which scores the
 * frames per speaker, boosts the best ones and keeps those getTopKIndices picks. The history lives
 * in the caller's SortformerStreamingState, so steps must be applied to it in stream order. Arrays
 * are flat and frame-major: speaker s of frame f is at f * N + s, and its embedding starts at f *
 * D.
 */
#include "nimbrel/Diarizer/Sortformer/SortformerStateUpdater.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "nimbrel/Diarizer/Sortformer/SortformerError.hpp"

namespace nimbrel {

namespace {

// Serves as the offset that puts the zero of a score at probability 0.5 for a lone speaker, and as
// the size of the weak boost.
constexpr float ln2 = 0.6931472f;
constexpr float twoLn2 = 1.3862944f;
constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
constexpr float positiveInfinity = std::numeric_limits<float>::infinity();

// Truncates toward zero; NaN gives 0 and the value is clamped, so the
// conversion is defined whatever rate is configured.
std::int64_t truncateClamped(float value) {
    // std::clamp would hand a NaN straight through, and converting that to an integer is
    // undefined.
    if (std::isnan(value)) return 0;
    constexpr float limit = 1.0e9f;
    return static_cast<std::int64_t>(std::clamp(value, -limit, limit));
}

std::string text(std::int64_t value) { return std::to_string(value); }

// The best entries seen so far, best first; an entry displaces the last one
// only when strictly greater, so among equal values the first one seen stays.
class TopEntries {
public:
    explicit TopEntries(std::size_t capacity) : capacity_(capacity) { entries_.reserve(capacity); }

    // Entries are kept sorted on insertion. The last one is removed before the new one goes in, so
    // the vector never grows past its reserved capacity. With capacity 2, offering 3, 5, 3 leaves
    // 5 and the first 3.
    void offer(float value, std::size_t index) {
        if (capacity_ == 0) return;
        if (entries_.size() == capacity_) {
            if (!(value > entries_.back().value)) return;
            entries_.pop_back();
        }
        const auto at = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.value < value; });
        entries_.insert(at, Entry{value, index});
    }

    struct Entry {
        float value;
        std::size_t index;
    };
    const std::vector<Entry>& entries() const noexcept { return entries_; }

private:
    std::size_t capacity_;
    std::vector<Entry> entries_;
};

}  // namespace

// Takes the configuration as it is; streamingUpdate has it checked on each call, before any
// arithmetic that depends on it.
SortformerStateUpdater::SortformerStateUpdater(SortformerConfig config) : config(std::move(config)) {}

// Squashes each value on its own, so a frame's speakers need not sum to 1 and several can be
// active at once. An input of 0 gives 0.5.
std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> values) {
    std::vector<float> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = 1.0f / (1.0f + std::exp(-values[i]));
    return out;
}

// The predictions cover cache, FIFO, left context, core and right context, in that order; the
// chunk's embeddings cover only the last three. With 4 cached frames, 3 in the FIFO, 6 chunk
// frames and contexts of 1 and 1, the core has 4 frames: embedding frames 1 to 4, prediction
// frames 8 to 11, with frame 12 tentative.
StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk,
                                                              std::span<const float> preds, std::int64_t leftContext,
                                                              std::int64_t rightContext) const {
    // The configuration's fields are public and may have changed since the state was made.
    SortformerStreamingState::checkConfiguration(config);
    // The steps below cut the state's flat vectors by its frame counts, so the two have to agree.
    state.checkConsistent(config);
    const std::int64_t N = config.numSpeakers;
    const std::int64_t D = config.preEncoderDims;
    const std::int64_t S0 = state.spkcacheLength;
    const std::int64_t F0 = state.fifoLength;
    const std::int64_t lc = leftContext;
    const std::int64_t rc = rightContext;
    const auto predsSize = static_cast<std::int64_t>(preds.size());
    const auto chunkSize = static_cast<std::int64_t>(chunk.size());
    // Whole frames only; trailing values that do not fill a frame are not counted.
    const std::int64_t n = chunkSize / D;
    if (lc < 0 || rc < 0) {
        throw SortformerError(SortformerError::InsufficientChunkLength{"Negative context in streaming update: " + text(lc) +
                                                                       " and " + text(rc) + " frames"});
    }

    // Every check comes before the first change, so a refused update leaves the state as it was.
    if (F0 > 0 && predsSize < N * (S0 + F0)) {
        throw SortformerError(SortformerError::InsufficientPredsLength{"Not enough predictions for FIFO in streaming update: " +
                                                                       text(N * (S0 + F0)) + " > " + text(predsSize)});
    }
    // A core of zero frames is accepted: nothing is confirmed or appended, but the FIFO's
    // probabilities are still refreshed.
    const std::int64_t c = n - lc - rc;
    if (c < 0 || chunkSize < (lc + c) * D) {
        // Fewer frames than both contexts leave no core at all: refused as well.
        const std::int64_t needed = c < 0 ? (lc + rc) * D : (lc + c) * D;
        throw SortformerError(SortformerError::InsufficientChunkLength{"Not enough chunk embeddings for streaming update: " +
                                                                       text(needed) + " > " + text(chunkSize)});
    }
    // The frame in the predictions where the core starts.
    const std::int64_t b = S0 + F0 + lc;
    if (predsSize < N * (b + c + rc)) {
        const bool coversCore = predsSize >= N * (b + c);
        throw SortformerError(SortformerError::InsufficientPredsLength{
            coversCore ? "Not enough predictions for tentative predictions in streaming update: " + text(N * (b + c + rc)) + " > " +
                             text(predsSize)
                       : "Not enough predictions for chunk in streaming update: " + text(N * (b + c)) + " > " + text(predsSize)});
    }
    const std::int64_t fifoAfterPush = F0 + c;
    // At least spkcacheUpdatePeriod frames leave at once, if there are that many, so the cache is
    // not touched again on the very next chunk. With fifoLen 40, 38 frames held and a core of 6,
    // the FIFO reaches 44: a period of 20 pops 20 and leaves 24, while a period of 100 pops all
    // 44.
    const std::int64_t popOut =
        fifoAfterPush > config.fifoLen ? std::min(fifoAfterPush, std::max(fifoAfterPush - config.fifoLen, config.spkcacheUpdatePeriod))
                                       : 0;
    // Every score of a compression must have a flat index below the disabled marker.
    const std::int64_t scoredFrames = S0 + popOut + config.spkcacheSilFramesPerSpk;
    // Matters only when this update will compress the cache. Dividing maxIndex by N rather than
    // multiplying the frame count avoids overflow, and it keeps the largest flat index, N *
    // scoredFrames - 1, below maxIndex.
    if (S0 + popOut > config.spkcacheLen && scoredFrames > config.maxIndex / N) {
        throw SortformerError(SortformerError::InvalidState{"a chunk core of " + text(c) + " frames is too long for chunkLen " +
                                                            text(config.chunkLen)});
    }

    // Takes positions in values, not frames. subspan does not check its range, so the size checks
    // above are what keep these views in bounds.
    const auto at = [](std::span<const float> values, std::int64_t first, std::int64_t count) {
        return values.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(count));
    };
    // 1. The model's newest opinion about the FIFO frames replaces the stored one.
    if (F0 > 0) {
        // This has to happen before the core is appended, while the stored probabilities still
        // stand for exactly F0 frames.
        const auto fresh = at(preds, N * S0, N * F0);
        if (!state.fifoPreds) state.fifoPreds.emplace();
        state.fifoPreds->assign(fresh.begin(), fresh.end());
    }
    // 2, 3. The core's embeddings and the confirmed and tentative probabilities.
    const auto core = at(chunk, lc * D, c * D);
    const auto confirmed = at(preds, N * b, N * c);
    const auto tentative = at(preds, N * (b + c), N * rc);
    // Both parts are copied, so the result does not depend on the caller's prediction buffer. The
    // right context is reported as tentative but does not enter the state.
    StreamingUpdateResult result{std::vector<float>(confirmed.begin(), confirmed.end()),
                                 std::vector<float>(tentative.begin(), tentative.end()), N};

    // 4. Into the FIFO.
    state.fifo.insert(state.fifo.end(), core.begin(), core.end());
    state.fifoLength = fifoAfterPush;
    if (!state.fifoPreds) state.fifoPreds.emplace();
    state.fifoPreds->insert(state.fifoPreds->end(), confirmed.begin(), confirmed.end());

    // 5. The oldest frames move on to the speaker cache.
    if (popOut > 0) {
        const auto popValues = static_cast<std::ptrdiff_t>(popOut * D);
        const auto popPredValues = static_cast<std::ptrdiff_t>(popOut * N);
        // Runs while the leaving frames are still at the front of the FIFO, and before
        // compression, which fills silence rows from this mean. A frame is counted once, on its
        // way out.
        updateSilenceProfile(state, std::span<const float>(state.fifo).first(static_cast<std::size_t>(popValues)),
                             std::span<const float>(*state.fifoPreds).first(static_cast<std::size_t>(popPredValues)), popOut);
        state.spkcache.insert(state.spkcache.end(), state.fifo.begin(), state.fifo.begin() + popValues);
        state.spkcacheLength += popOut;
        std::vector<float>& fifoPreds = *state.fifoPreds;
        // Until the cache first overflows it holds embeddings without probabilities, since nothing
        // needs ranking yet. From then on both grow together.
        if (state.spkcachePreds) {
            state.spkcachePreds->insert(state.spkcachePreds->end(), fifoPreds.begin(), fifoPreds.begin() + popPredValues);
        } else if (state.spkcacheLength > config.spkcacheLen) {
            // First overflow: the model's probabilities for the frames it saw in the cache.
            const auto cached = at(preds, 0, N * S0);
            std::vector<float> cachePreds(cached.begin(), cached.end());
            cachePreds.insert(cachePreds.end(), fifoPreds.begin(), fifoPreds.begin() + popPredValues);
            state.spkcachePreds = std::move(cachePreds);
        }
        // The embeddings and probabilities are erased only after they have been copied to the
        // cache, and by the same number of frames, so the two stay aligned.
        state.fifo.erase(state.fifo.begin(), state.fifo.begin() + popValues);
        fifoPreds.erase(fifoPreds.begin(), fifoPreds.begin() + popPredValues);
        state.fifoLength -= popOut;
        if (state.spkcacheLength > config.spkcacheLen) compressSpkcache(state);
    }
    return result;
}

// Keeps a running mean of the embeddings of silent frames without storing them. With a mean of 2
// over 3 frames, a new value of 6 gives (2 * 3 + 6) / 4 = 3.
void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                                                  std::span<const float> preds, std::int64_t frameCount) const {
    const auto N = static_cast<std::size_t>(std::max<std::int64_t>(config.numSpeakers, 0));
    const auto D = static_cast<std::size_t>(std::max<std::int64_t>(config.preEncoderDims, 0));
    const std::size_t dims = std::min(D, state.meanSilenceEmbedding.size());
    for (std::size_t i = 0; i < static_cast<std::size_t>(std::max<std::int64_t>(frameCount, 0)); ++i) {
        float sum = 0.0f;
        for (std::size_t s = 0; s < N && i * N + s < preds.size(); ++s) sum += preds[i * N + s];
        // Written as a negated comparison so that a NaN sum counts as not silent and stays out of
        // the mean.
        if (!(sum < config.silenceThreshold)) continue;
        const auto k = static_cast<float>(state.silenceFrameCount);
        for (std::size_t d = 0; d < dims && i * D + d < embs.size(); ++d) {
            float& mean = state.meanSilenceEmbedding[d];
            mean = (mean * k + embs[i * D + d]) / (k + 1.0f);
        }
        state.silenceFrameCount += 1;
    }
}

// Clamping aside, a score is ln(2 * p * product of (1 - q)) over the other speakers' probabilities
// q, so it is positive when "this speaker alone" is likelier than one half. For two speakers at
// 0.9 and 0.1 the first gets ln(1.62), about 0.48, and the second ln(0.02), about -3.9. If both
// are at 0.9, each gets ln(0.18), about -1.7, so overlap ranks low.
std::vector<float> SortformerStateUpdater::getLogPredScores(std::span<const float> preds, std::int64_t frameCount) const {
    const auto N = static_cast<std::size_t>(config.numSpeakers);
    const auto T = static_cast<std::size_t>(frameCount);
    const float t = config.predScoreThreshold;
    std::vector<float> scores(T * N);
    std::vector<float> b(N);
    for (std::size_t f = 0; f < T; ++f) {
        float sumB = 0.0f;
        for (std::size_t s = 0; s < N; ++s) {
            const float p = preds[f * N + s];
            // Logarithms in double, rounded once: the same value on every platform.
            const auto a = static_cast<float>(std::log(static_cast<double>(std::max(p, t))));
            // Capping p at 1 - t keeps the logarithm finite when a probability reaches 1, as the
            // floor t does for the one above at 0.
            b[s] = static_cast<float>(std::log1p(-static_cast<double>(std::min(std::max(p, 0.0f), 1.0f - t))));
            scores[f * N + s] = a - b[s] + ln2;
            sumB += b[s];
        }
        // Needs a second pass because the sum is complete only after the frame's last speaker. It
        // includes the speaker's own term, which the subtraction above cancels.
        for (std::size_t s = 0; s < N; ++s) scores[f * N + s] += sumB;
    }
    return scores;
}

// The positive scores are counted over all frames first, because whether a weak score is dropped
// depends on the speaker's total.
std::vector<float> SortformerStateUpdater::disableLowScores(std::span<const float> preds, std::vector<float> scores,
                                                            std::int64_t frameCount, std::int64_t minPosScores) const {
    const auto N = static_cast<std::size_t>(config.numSpeakers);
    const auto T = static_cast<std::size_t>(frameCount);
    std::vector<std::int64_t> positives(N, 0);
    for (std::size_t f = 0; f < T; ++f) {
        for (std::size_t s = 0; s < N; ++s) {
            if (preds[f * N + s] > 0.5f && scores[f * N + s] > 0.0f) ++positives[s];
        }
    }
    for (std::size_t f = 0; f < T; ++f) {
        for (std::size_t s = 0; s < N; ++s) {
            float& score = scores[f * N + s];
            if (preds[f * N + s] <= 0.5f) {
                score = negativeInfinity;
            } else if (!(score > 0.0f) && positives[s] >= minPosScores) {
                // Speech with a score of zero or less, typically overlap, is dropped only for
                // speakers with enough better frames. With minPosScores 3, a speaker with 5
                // positive scores loses such frames and one with 2 keeps them.
                score = negativeInfinity;
            }
        }
    }
    return scores;
}

// Raises each speaker's k best frames by a constant, so that a speaker with generally lower scores
// still gets places when all speakers are ranked together.
std::vector<float> SortformerStateUpdater::boostTopKScores(std::vector<float> scores, std::int64_t frameCount, std::int64_t k,
                                                           float scaleFactor) const {
    const auto N = static_cast<std::size_t>(config.numSpeakers);
    const auto T = static_cast<std::size_t>(frameCount);
    // Also keeps a negative k from turning into a huge unsigned capacity below.
    if (k < 1) return scores;
    for (std::size_t s = 0; s < N; ++s) {
        TopEntries top(std::min(static_cast<std::size_t>(k), T));
        for (std::size_t f = 0; f < T; ++f) {
            const float value = scores[f * N + s];
            // A speaker with fewer than k usable frames simply gets fewer boosts.
            if (value != negativeInfinity) top.offer(value, f);
        }
        for (const auto& entry : top.entries()) scores[entry.index * N + s] += scaleFactor;
    }
    return scores;
}

// Picks the k best speaker and frame pairs over all speakers and returns their frame numbers,
// grouped by speaker and in time order within a group. A frame chosen for two speakers appears
// twice. The last spkcacheSilFramesPerSpk frames must be the silence candidates, so frameCount has
// to include them.
SortformerStateUpdater::TopK SortformerStateUpdater::getTopKIndices(std::span<const float> scores, std::int64_t frameCount,
                                                                    std::int64_t k) const {
    if (k < 1) return {};
    const auto N = static_cast<std::size_t>(config.numSpeakers);
    const auto frames = static_cast<std::size_t>(frameCount);
    const auto silenceFrames = static_cast<std::size_t>(config.spkcacheSilFramesPerSpk);
    const auto count = static_cast<std::size_t>(k);
    TopEntries top(std::min(frames * N, count));
    for (std::size_t s = 0; s < N; ++s) {
        // The flat index is speaker-major, unlike the scores, so that plain sorting groups by
        // speaker. With 10 frames, speaker 1 at frame 3 becomes 13, and 13 % 10 gives the frame
        // back.
        for (std::size_t f = 0; f < frames; ++f) top.offer(scores[f * N + s], s * frames + f);
    }
    const auto marker = config.maxIndex;
    // Slots that no usable entry fills keep the marker, which sorts behind all real indices.
    std::vector<std::int64_t> indices(count, marker);
    std::size_t next = 0;
    for (const auto& entry : top.entries()) {
        if (entry.value != negativeInfinity) indices[next++] = static_cast<std::int64_t>(entry.index);
    }
    std::sort(indices.begin(), indices.end());
    TopK result{std::move(indices), std::vector<bool>(count)};
    for (std::size_t j = 0; j < count; ++j) {
        auto& index = result.indices[j];
        bool disabled = index == marker;
        if (!disabled) {
            index %= static_cast<std::int64_t>(frames);
            // With 10 frames of which 2 are silence candidates, frames 8 and 9 are flagged here.
            // The caller then treats them like unfilled slots.
            disabled = static_cast<std::size_t>(index) >= frames - silenceFrames;
        }
        result.isDisabled[j] = disabled;
        if (disabled) index = 0;
    }
    return result;
}

// Cuts the cache to exactly spkcacheLen rows. Does nothing without stored probabilities, as there
// would be nothing to rank by.
void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) const {
    if (!state.spkcachePreds) return;
    const std::int64_t N = config.numSpeakers;
    const auto n = static_cast<std::size_t>(N);
    const auto D = static_cast<std::size_t>(config.preEncoderDims);
    const std::int64_t T = state.spkcacheLength;
    const std::int64_t Z = config.spkcacheSilFramesPerSpk;
    const std::int64_t K = config.spkcacheLen;
    const std::vector<float>& cachePreds = *state.spkcachePreds;

    // 1. The per-speaker budget and the boost sizes.
    const auto budget = static_cast<float>(K / N - Z);
    const std::int64_t strong = truncateClamped(config.strongBoostRate * budget);
    const std::int64_t weak = truncateClamped(config.weakBoostRate * budget);
    const std::int64_t minPos = truncateClamped(config.minPosScoresRate * budget);

    // 2-5. Scores, the weak ones disabled, bonuses for the newest frames and each slot's best.
    auto scores = disableLowScores(cachePreds, getLogPredScores(cachePreds, T), T, minPos);
    // Popped frames are appended at the end, so indices from K on are the latest arrivals.
    for (std::int64_t i = K; i < T; ++i) {
        for (std::size_t s = 0; s < n; ++s) scores[static_cast<std::size_t>(i) * n + s] += config.scoresBoostLatest;
    }
    if (N > 0 && T > 0) {
        if (strong > 0) scores = boostTopKScores(std::move(scores), T, std::min(T, strong), twoLn2);
        // Ranks the scores already raised by the strong boost, so the boosts add up. With strong 6
        // and weak 12, a speaker's best 6 frames gain 3 ln 2 in total and the next 6 gain ln 2.
        if (weak > 0) scores = boostTopKScores(std::move(scores), T, std::min(T, weak), ln2);
    }
    // 6. Z silence candidates that every slot prefers to anything else.
    scores.resize(static_cast<std::size_t>(T + Z) * n, positiveInfinity);

    // 7-9. The kept frames, grouped by slot, silence rows where nothing usable was kept.
    const TopK top = getTopKIndices(scores, T + Z, K);
    std::vector<float> embeddings(static_cast<std::size_t>(K) * D, 0.0f);
    // Silence rows are left at zero probability for all speakers.
    std::vector<float> probabilities(static_cast<std::size_t>(K) * n, 0.0f);
    for (std::size_t j = 0; j < static_cast<std::size_t>(K); ++j) {
        float* row = embeddings.data() + j * D;
        if (top.isDisabled[j]) {
            // If the mean has fewer than D values, the rest of the row stays zero.
            std::copy_n(state.meanSilenceEmbedding.begin(), std::min(D, state.meanSilenceEmbedding.size()), row);
            continue;
        }
        const auto o = static_cast<std::size_t>(top.indices[j]);
        std::copy_n(state.spkcache.begin() + static_cast<std::ptrdiff_t>(o * D), D, row);
        std::copy_n(cachePreds.begin() + static_cast<std::ptrdiff_t>(o * n), n, probabilities.begin() + static_cast<std::ptrdiff_t>(j * n));
    }
    // The old cache is replaced only after the last row has been copied, since the loop reads from
    // it and cachePreds refers to the state's own vector.
    state.spkcache = std::move(embeddings);
    state.spkcacheLength = K;
    state.spkcachePreds = std::move(probabilities);
}

}  // namespace nimbrel
