/*
 * Runs transcription for long audio and for single chunks, and removes text that a chunk repeats
 * from its predecessor. Long audio is wrapped without copying and passed to a chunk processor. A
 * chunk is aligned, padded and decoded, then cleaned in two stages: a word-level seam
 * reconciliation when earlier timestamps allow it, and a token-level overlap search on what
 * remains. Previous timestamps are global while the returned ones stay relative to the chunk, so
 * the offset is added only to copies used for comparison.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "nimbrel/ASR/Parakeet/TokenDeduplication/SequenceMatcher.hpp"
#include "nimbrel/Shared/AudioSampleSource.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <stdexcept>

namespace nimbrel {

namespace {

// The caller's samples, read in place for the length of one call.
class BorrowedSampleSource final : public AudioSampleSource {
public:
    explicit BorrowedSampleSource(std::span<const float> samples) : samples_(samples) {}
    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_.size()); }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
        if (offset < 0 || count < 0 || offset + count > sampleCount()) throw std::out_of_range("sample range outside the audio");
        std::copy_n(samples_.begin() + offset, count, destination);
    }
    std::span<const float> contiguousSamples() const override { return samples_; }

private:
    // A view without ownership: the samples must outlive every use of this source, even though the
    // source itself is held by a shared pointer.
    std::span<const float> samples_;
};

}  // namespace

ASRResult AsrManager::transcribeLong(std::span<const float> samples, std::optional<Language> language, std::chrono::steady_clock::time_point start,
                                     std::stop_token stop) {
    auto source = std::make_shared<BorrowedSampleSource>(samples);
    const ChunkProcessor processor(source, static_cast<std::int64_t>(samples.size()));
    return processor.process(*this, start, [this](double fraction) { progressEmitter_.report(fraction); }, language, std::move(stop));
}

}  // namespace nimbrel

namespace nimbrel {

namespace {

struct TimedToken {
    std::int64_t id;
    std::int64_t timestamp;
};

// If timestamps are absent or do not match the ids in number, each token gets -1, which the later
// comparison reads as unknown time and matches by id alone.
std::vector<TimedToken> paired(const std::vector<std::int64_t>& ids, const std::optional<std::vector<std::int64_t>>& timestamps) {
    std::vector<TimedToken> tokens;
    const bool usable = timestamps && timestamps->size() == ids.size();
    for (std::size_t i = 0; i < ids.size(); ++i) tokens.push_back({ids[i], usable ? (*timestamps)[i] : -1});
    return tokens;
}

template <typename T>
void dropFront(std::vector<T>& values, std::size_t count) {
    values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min(count, values.size())));
}

}  // namespace

// decoderState is replaced with a fresh state when both previous tokens and their timestamps are
// given. previousTokens is never altered; droppedPreviousTokens reports how many of its last
// tokens the result supersedes.
AsrManager::ChunkTranscription AsrManager::transcribeChunk(std::span<const float> samples, TdtDecoderState& decoderState,
                                                           const std::vector<std::int64_t>& previousTokens,
                                                           const std::optional<std::vector<std::int64_t>>& previousTokenTimestamps,
                                                           std::int64_t globalFrameOffset, bool isLastChunk, std::optional<Language> language,
                                                           std::stop_token stop) {
    const auto current = loaded();
    // Without a loaded model, or for an unknown id, the piece is empty, so the piece list still
    // has one entry per id.
    const auto pieceOf = [&](std::int64_t id) -> std::string {
        if (!current) return {};
        const auto found = current->vocabulary.find(static_cast<int>(id));
        return found == current->vocabulary.end() ? std::string() : found->second;
    };
    const auto piecesOf = [&](const std::vector<std::int64_t>& ids) {
        std::vector<std::string> pieces;
        for (std::int64_t id : ids) pieces.push_back(pieceOf(id));
        return pieces;
    };

    AlignedAudio aligned = frameAlignedAudio(samples, previousTokens.empty());
    // Short input is filled with zeros to 240000 samples. frameAlignedLength is not touched by
    // this, so the decoder options still carry the length from before padding.
    if (aligned.samples.size() < 240000) aligned.samples.resize(240000, 0.0f);

    const bool seamPrepared = !previousTokens.empty() && previousTokenTimestamps.has_value();
    std::optional<std::size_t> trailingStart;
    std::int64_t emitAfter = 0;
    if (seamPrepared) {
        const auto& timestamps = *previousTokenTimestamps;
        const std::int64_t largest = timestamps.empty() ? 0 : *std::max_element(timestamps.begin(), timestamps.end());
        // Decoding should resume around the start of the trailing word, so that the word can be
        // read again whole. If no such start is found, the latest previous timestamp serves
        // instead.
        std::int64_t anchor = largest;
        if (timestamps.size() == previousTokens.size()) {
            trailingStart = trailingWordStartIndex(piecesOf(previousTokens));
            if (trailingStart) anchor = timestamps[*trailingStart];
        }
        // Converts the global anchor to a frame in this chunk and backs off 5 frames. Anchor 180
        // with offset 150 gives 25; anchor 152 would give -3 and is raised to 0.
        emitAfter = std::max<std::int64_t>(0, anchor - globalFrameOffset - 5);
        // The chunk is decoded again from frame 0, so state carried over from the previous chunk
        // would not fit that position.
        decoderState = TdtDecoderState::make(decoderLayerCount());
    }

    WindowOptions options;
    options.originalLength = aligned.frameAlignedLength;
    options.isLastChunk = isLastChunk;
    options.language = language;
    if (seamPrepared) {
        options.emitTokensAfterGlobalFrame = emitAfter;
        options.initialTimeIndexOverride = 0;
    }
    const WindowResult window = executeMLInferenceWithTimings(aligned.samples, decoderState, options, std::move(stop));
    const TdtHypothesis& h = window.hypothesis;
    ChunkTranscription result;
    result.tokens = h.ySequence;
    result.timestamps = h.timestamps;
    result.confidences = h.tokenConfidences;
    result.encoderSequenceLength = window.encoderSequenceLength;

    std::vector<std::int64_t> contextTokens = previousTokens;
    std::optional<std::vector<std::int64_t>> contextTimestamps = previousTokenTimestamps;
    if (seamPrepared && trailingStart) {
        // Takes its argument by value, so the stored timestamps keep their chunk-relative frames.
        const auto shift = [&](std::vector<std::int64_t> frames) {
            for (auto& f : frames) f += globalFrameOffset;
            return frames;
        };
        const SeamDrops drops = reconcileFinalWindowSeam(previousTokens, *previousTokenTimestamps, *trailingStart, result.tokens, shift(result.timestamps),
                                                         piecesOf(result.tokens), piecesOf(previousTokens), piecesOf(h.suppressedTokens),
                                                         shift(h.suppressedTimestamps), 5, 10);
        dropFront(result.tokens, static_cast<std::size_t>(drops.droppedCurrent));
        dropFront(result.timestamps, static_cast<std::size_t>(drops.droppedCurrent));
        dropFront(result.confidences, static_cast<std::size_t>(drops.droppedCurrent));
        // The seam step has already settled the trailing word, so it is removed from the context
        // for the overlap search. Both lists are cut together; a size mismatch would make paired
        // treat all times as unknown.
        contextTokens.resize(*trailingStart);
        contextTimestamps->resize(*trailingStart);
        result.droppedPreviousTokens = drops.droppedPrevious;
        if (drops.droppedPrevious > 0 || drops.droppedCurrent > 0)
            logger_.debug("Window seam: dropped " + std::to_string(drops.droppedPrevious) + " trailing previous token(s), " +
                          std::to_string(drops.droppedCurrent) + " leading current token(s)");
    }

    if (contextTokens.empty() || result.tokens.empty()) return result;
    // Less drift is tolerated when the seam was prepared, 10 frames instead of 25.
    const std::int64_t tolerance = seamPrepared ? 10 : 25;
    std::vector<std::int64_t> currentIds = result.tokens;
    std::optional<std::vector<std::int64_t>> currentFrames;
    if (contextTimestamps) {
        currentFrames = result.timestamps;
        for (auto& f : *currentFrames) f += globalFrameOffset;
    }
    std::size_t removed = 0;
    const std::set<std::int64_t> punctuation = current ? current->punctuationTokenIds : std::set<std::int64_t>{7883, 7956, 8020};
    // A punctuation token that both ends the context and opens the chunk is counted as one
    // duplicate. It leaves only the working copies here, ids and frames alike; the result is
    // trimmed once at the end.
    if (contextTokens.back() == currentIds.front() && punctuation.contains(currentIds.front())) {
        dropFront(currentIds, 1);
        if (currentFrames) dropFront(*currentFrames, 1);
        removed = 1;
    }
    const auto previousTimed = paired(contextTokens, contextTimestamps);
    const auto currentTimed = paired(currentIds, currentFrames);
    const auto matches = [tolerance](const TimedToken& a, const TimedToken& b) {
        return a.id == b.id && (a.timestamp < 0 || b.timestamp < 0 || std::llabs(a.timestamp - b.timestamp) <= tolerance);
    };
    // An overlap directly at the boundary is preferred. Only if there is none does the wider
    // search look for a shared run further inside the chunk.
    if (const auto overlap = SequenceMatcher::findSuffixPrefixMatch(previousTimed, currentTimed, 12, matches)) {
        logger_.debug("Found exact suffix-prefix overlap of length " + std::to_string(overlap->length));
        removed += static_cast<std::size_t>(overlap->length);
    } else {
        const std::size_t bound = static_cast<std::size_t>(std::max(0, config_.tdtConfig.boundarySearchFrames));
        if (const auto run = SequenceMatcher::findBoundedSubstringMatch(previousTimed, currentTimed, std::min<std::size_t>(previousTimed.size(), 15),
                                                                         bound, matches)) {
            logger_.debug("Found duplicate sequence length=" + std::to_string(run->length) + " at currStart=" + std::to_string(run->rightStartIndex) +
                          " (boundarySearch=" + std::to_string(bound) + ")");
            // Tokens before the run go as well, since the run lies later in the chunk than they
            // do. A run of 4 starting at index 2 removes 6, or 7 if a punctuation token was
            // counted above.
            removed += static_cast<std::size_t>(run->rightStartIndex + run->length);
        }
    }
    if (removed >= 1) {
        // The three lists are parallel, so each loses the same number of leading entries.
        dropFront(result.tokens, removed);
        dropFront(result.timestamps, removed);
        dropFront(result.confidences, removed);
    }
    return result;
}

}  // namespace nimbrel
