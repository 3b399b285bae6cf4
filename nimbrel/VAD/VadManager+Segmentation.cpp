/*
 * Turns speech probabilities into speech segments, either for a whole recording or chunk by chunk.
 * The offline route runs the model over the samples, finds speech ranges in sample positions, pads
 * them and converts them to seconds; the audio variant cuts the samples at those times. The
 * streaming route keeps no memory of its own: it takes the caller's state and returns an updated
 * copy, which has to be passed to the next call. Both use two thresholds, so speech starts at the
 * higher one and silence begins only below the lower one.
 */
#include "nimbrel/VAD/VadManager.hpp"

#include <algorithm>
#include <cmath>

namespace nimbrel {

namespace {

// Segmentation durations become whole sample counts (truncated).
std::int64_t segmentationSamples(double seconds) {
    return static_cast<std::int64_t>(seconds * VadManager::sampleRate);
}

// The speech threshold of segmentation and streaming: the explicit negative
// threshold plus its offset (at most 1), else the detector's own.
float speechThresholdFor(const VadSegmentationConfig& config, float detectorThreshold) {
    if (!config.negativeThreshold) return detectorThreshold;
    // A negative threshold of 0.3 with an offset of 0.15 gives 0.45; 0.95 with the same offset is
    // held at 1. The detector's threshold plays no part in either.
    return std::min(1.0f, *config.negativeThreshold + config.negativeThresholdOffset);
}

// A pause inside a running speech stretch, long enough to be a place to split it. Start and
// duration are in samples.
struct CandidateSilence {
    std::int64_t start = 0;
    std::int64_t duration = 0;
    float minProbability = 0;
};

// The earliest of the longest.
const CandidateSilence* longestCandidate(const std::vector<const CandidateSilence*>& candidates) {
    const CandidateSilence* best = nullptr;
    for (const auto* c : candidates)
        if (!best || c->duration > best->duration) best = c;
    return best;
}

}  // namespace

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config) {
    config.validate();  // before the model runs over the whole recording
    const auto results = processAudioSamples(samples);
    return segmentSpeech(results, static_cast<std::int64_t>(samples.size()), config);
}

std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config) const {
    config.validate();
    if (results.empty() || totalSamples <= 0) return {};
    const float threshold = speechThresholdFor(config, config_.defaultThreshold);
    std::vector<float> probabilities;
    probabilities.reserve(results.size());
    for (const auto& r : results) probabilities.push_back(r.probability);
    std::vector<VadSegment> segments;
    for (const auto& range : detectSpeechSampleRanges(probabilities, totalSamples, threshold, config)) {
        const auto start = std::clamp<std::int64_t>(range.start, 0, totalSamples);
        // Clamping the end from start upwards rules out a negative length.
        const auto end = std::clamp<std::int64_t>(range.end, start, totalSamples);
        segments.push_back({static_cast<double>(start) / 16000.0, static_cast<double>(end) / 16000.0});
    }
    return segments;
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig& config) {
    const auto segments = segmentSpeech(samples, config);
    const auto count = static_cast<std::int64_t>(samples.size());
    std::vector<std::vector<float>> slices;
    slices.reserve(segments.size());
    for (const auto& segment : segments) {
        const auto start = std::clamp<std::int64_t>(static_cast<std::int64_t>(segment.startTime * sampleRate), 0, count);
        const auto end = std::clamp<std::int64_t>(static_cast<std::int64_t>(segment.endTime * sampleRate), start, count);
        // Each slice is a copy, so it stays valid after the input samples are gone.
        slices.emplace_back(samples.begin() + start, samples.begin() + end);
    }
    return slices;
}

// Walks the chunk probabilities as a state machine: a run opens at the threshold and closes after
// enough silence, or is split when it grows too long. Padding is added afterwards, once the
// neighbours of each range are known. While no run is open, no silence is pending, and the
// candidates belong to the current run only.
std::vector<VadManager::SampleRange> VadManager::detectSpeechSampleRanges(const std::vector<float>& probabilities,
                                                                          std::int64_t audioLengthSamples, float threshold,
                                                                          const VadSegmentationConfig& config) const {
    const float negativeThreshold = config.effectiveNegativeThreshold(threshold);
    const auto minSpeech = segmentationSamples(config.minSpeechDuration);
    const auto padding = segmentationSamples(config.speechPadding);
    // An infinite limit must not reach the sample conversion, where casting it to an integer would
    // be undefined.
    const bool limited = !std::isinf(config.maxSpeechDuration);
    const auto maxSpeech =
        limited ? std::max<std::int64_t>(0, segmentationSamples(config.maxSpeechDuration) - static_cast<std::int64_t>(chunkSize) - 2 * padding)
                : 0;
    const auto minSilence = segmentationSamples(config.minSilenceDuration);
    const auto minSilenceAtMax = segmentationSamples(config.minSilenceAtMaxSpeech);

    std::vector<SampleRange> ranges;
    const auto record = [&](std::int64_t s, std::int64_t e) {
        // The minimum length is tested before padding, so padding cannot rescue a run that is too
        // short.
        if (s < e && e - s >= minSpeech) ranges.push_back({s, std::min(e, audioLengthSamples)});
    };

    bool triggered = false;
    std::int64_t runStart = 0;
    // Where the pending silence began; -1: none pending.
    std::int64_t silenceStart = -1;
    float silenceMin = 1.0f;
    std::vector<CandidateSilence> candidates;

    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        const float p = probabilities[i];
        const auto position = static_cast<std::int64_t>(i * chunkSize);
        if (p >= threshold) {
            // Speech has returned, so the pending silence is complete. It is kept as a split point
            // only if longer than the minimum for that use.
            if (silenceStart >= 0 && position - silenceStart > minSilenceAtMax)
                candidates.push_back({silenceStart, position - silenceStart, silenceMin});
            if (!triggered) {
                triggered = true;
                runStart = position;
                silenceStart = -1;
                continue;
            }
            silenceStart = -1;
        } else if (!triggered) {
            continue;
        }

        bool checkSilenceLength = false;
        if (limited && position - runStart > maxSpeech) {
            // With no pause to split at, the run ends at this chunk's start. A later chunk has to
            // reach the threshold to open another.
            if (candidates.empty()) {
                record(runStart, position);
                triggered = false;
                silenceStart = -1;
                continue;
            }
            // Prefers the longest pause that became quiet enough. If none did, the setting decides
            // between the longest pause and the latest: for lengths 1600, 3200 and 2400 that means
            // 3200 or 2400.
            std::vector<const CandidateSilence*> quiet;
            for (const auto& c : candidates)
                if (c.minProbability <= config.silenceThresholdForSplit) quiet.push_back(&c);
            const CandidateSilence* chosen = nullptr;
            if (!quiet.empty()) {
                chosen = longestCandidate(quiet);
            } else if (config.useMaxPossibleSilenceAtMaxSpeech) {
                std::vector<const CandidateSilence*> all;
                for (const auto& c : candidates) all.push_back(&c);
                chosen = longestCandidate(all);
            } else {
                chosen = &candidates.back();
            }
            // Both positions are copied out before the candidates are cleared, since chosen points
            // into them. The pause itself falls in neither piece.
            const auto splitAt = chosen->start;
            const auto newStart = chosen->start + chosen->duration;
            record(runStart, splitAt);
            candidates.clear();
            // The chosen pause ended at this very chunk, so nothing of a second piece exists yet
            // and the run is closed.
            if (newStart >= position) {
                triggered = false;
                silenceStart = -1;
                continue;
            }
            runStart = newStart;
            if (p >= negativeThreshold) {
                silenceStart = -1;
                continue;
            }
            silenceStart = position;
            silenceMin = p;
            // The silence was just set to begin here, so the update below is skipped. Its length
            // is 0, so with a positive minimum the run stays open.
            checkSilenceLength = true;
        }

        if (!checkSilenceLength) {
            // Between the two thresholds a pending silence is neither cancelled nor able to close
            // the run, but its time goes on counting because length is measured from its start.
            if (p >= negativeThreshold) continue;
            if (silenceStart < 0) {
                silenceStart = position;
                silenceMin = p;
            } else {
                silenceMin = std::min(silenceMin, p);
            }
        }
        if (position - silenceStart < minSilence) continue;
        // Ends the run where the silence began, leaving the waiting time out of the range.
        record(runStart, silenceStart);
        triggered = false;
        silenceStart = -1;
        candidates.clear();
    }
    // Audio that stops during a run counts as speech up to its end, even with a silence pending.
    if (triggered) record(runStart, audioLengthSamples);

    if (ranges.empty()) return ranges;
    const auto length = audioLengthSamples;
    ranges.front().start = std::max<std::int64_t>(0, ranges.front().start - padding);
    for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
        const auto gap = ranges[i + 1].start - ranges[i].end;
        // Neighbours share a narrow gap so that they never overlap. With padding 1600, a gap of
        // 1000 gives each side 500, while a gap of 5000 gives each the full 1600.
        const auto grow = gap < 2 * padding ? gap / 2 : padding;
        ranges[i].end = std::min(ranges[i].end + grow, length);
        ranges[i + 1].start = std::max<std::int64_t>(ranges[i + 1].start - grow, 0);
    }
    ranges.back().end = std::min(ranges.back().end + padding, length);

    std::vector<SampleRange> kept;
    for (auto range : ranges) {
        range.start = std::clamp<std::int64_t>(range.start, 0, length);
        range.end = std::clamp<std::int64_t>(range.end, range.start, length);
        if (range.start < range.end) kept.push_back(range);
    }
    return kept;
}

// Handles one chunk and reports at most one event, a start or an end. Minimum and maximum speech
// durations are not applied here.
VadStreamResult VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  int timeResolution) {
    config.validate();
    const auto chunkResult = processChunk(chunk, state.modelState);
    const float p = chunkResult.probability;
    const float threshold = speechThresholdFor(config, config_.defaultThreshold);
    const float negativeThreshold = config.effectiveNegativeThreshold(threshold);
    const auto padding = segmentationSamples(config.speechPadding);
    const auto minSilence = segmentationSamples(config.minSilenceDuration);
    const auto chunkCount = static_cast<std::int64_t>(chunk.size());

    VadStreamResult result;
    result.probability = p;
    result.state = state;
    result.state.modelState = chunkResult.outputState;
    result.state.processedSamples = state.processedSamples + chunkCount;
    // Writes through next go straight into the returned state; the caller's state stays unchanged
    // and still gives the chunk's starting position.
    auto& next = result.state;

    std::optional<VadStreamEvent> event;
    if (p >= threshold) {
        if (!next.triggered) {
            // The start is the beginning of this chunk less the padding: 8000 with padding 1600
            // gives 6400.
            event = VadStreamEvent{VadStreamEvent::Kind::speechStart, std::max<std::int64_t>(state.processedSamples - padding, 0), {}};
            next.triggered = true;
        }
        next.tempEndSample.reset();
    } else if (p < negativeThreshold && next.triggered) {
        // Marks the end of the first silent chunk, so that chunk does not count towards the
        // minimum silence.
        if (!next.tempEndSample) next.tempEndSample = next.processedSamples;
        if (next.processedSamples - *next.tempEndSample >= minSilence) {
            // Taking off the chunk length leads back to where the silence began. With chunks of
            // 4000, a first silent chunk from 20000 to 24000 and padding 1600, the end is 24000 +
            // 1600 - 4000 = 21600.
            event = VadStreamEvent{VadStreamEvent::Kind::speechEnd,
                                   std::max<std::int64_t>(*next.tempEndSample + padding - chunkCount, 0), {}};
            next.triggered = false;
            next.tempEndSample.reset();
        }
    }
    if (event && returnSeconds) {
        const double scale = std::pow(10.0, timeResolution);
        // timeResolution is the number of decimals: sample 22000 is 1.375 s, which becomes 1.4
        // with a resolution of 1.
        event->time = std::round(static_cast<double>(event->sampleIndex) / 16000.0 * scale) / scale;
    }
    result.event = event;
    return result;
}

}  // namespace nimbrel
