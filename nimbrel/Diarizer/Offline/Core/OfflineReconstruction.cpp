/*
 * Projects the per-window speaker weights onto one global frame grid, decides how many and which
 * clusters speak in each frame, and joins runs of equal labels into timed segments. Data runs one
 * way through buildSegments: grid size, votes, speaker counts, cluster choice, optional
 * re-embedding of unvoted stretches, segments, merging and length filter. The working tables live
 * for one call, and the helpers take what they need as arguments. buildSpeakerDatabase is a
 * separate step that averages the embeddings of finished segments by speaker id.
 */
#include "nimbrel/Diarizer/Offline/Core/OfflineReconstruction.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <limits>
#include <set>
#include <utility>

namespace nimbrel {

namespace {

// Bounds on the working tables, checked before anything is allocated: a
// corrupt offset or frame count must not ask for terabytes.
constexpr double reconstructionMaxGlobalFrames = static_cast<double>(std::int64_t{1} << 26);
// Each frame × cluster table holds doubles, so this limit means 1 GiB of values per table. At the
// full 2^26 frames it leaves room for two clusters.
constexpr double reconstructionMaxTableCells = static_cast<double>(std::int64_t{1} << 27);

// A segment still being built for one cluster. `end` is the end of its latest frame, and scoreSum
// over frameCount gives the mean activation that becomes the quality score.
struct ReconstructionAccumulator {
    double start = 0;
    double end = 0;
    double scoreSum = 0;
    std::int64_t frameCount = 0;
};

// NaN has to be caught first: its comparisons are all false, so std::clamp would hand it through
// unchanged.
float reconstructionUnit(double value) {
    if (std::isnan(value)) return 0.0f;
    return static_cast<float>(std::clamp(value, 0.0, 1.0));
}

// Halves go to the even neighbour, whatever the floating-point mode.
double reconstructionRoundHalfEven(double x) {
    // 1.5 and 2.5 both give 2. NaN fails every comparison and comes out as NaN, so the caller has
    // to test for it before converting to an integer.
    const double floor = std::floor(x);
    const double fraction = x - floor;
    if (fraction < 0.5) return floor;
    if (fraction > 0.5) return floor + 1.0;
    return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

// The format must consume exactly one double. snprintf cuts longer output to the buffer and still
// terminates it, so a huge value loses digits but does no harm.
std::string reconstructionFormat(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Ids count from one: cluster 0 becomes "S1".
std::string reconstructionSpeakerId(std::size_t cluster) { return "S" + std::to_string(cluster + 1); }

// Without centroids the grid still has one cluster, and its segments get an empty embedding. An
// index past a non-empty list gets zeros of the usual length, which keeps the embedding sizes
// equal.
std::vector<float> reconstructionEmbedding(const std::vector<std::vector<double>>& centroids, std::size_t cluster) {
    if (cluster < centroids.size()) return {centroids[cluster].begin(), centroids[cluster].end()};
    if (!centroids.empty()) return std::vector<float>(centroids.front().size(), 0.0f);
    return {};
}

// Stable, so segments with the same start keep the order they came in and the result is
// repeatable.
void reconstructionStableSortByStart(std::vector<TimedSpeakerSegment>& segments) {
    std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
        return a.startTimeSeconds < b.startTimeSeconds;
    });
}

// Compares each segment only with the one just before it in start order. Another speaker's segment
// in between therefore stops a merge: S1 0–2 s, S2 1–3 s, S1 2.1–4 s stays three segments, though
// the S1 gap is just 0.1 s.
std::vector<TimedSpeakerSegment> reconstructionMerge(std::vector<TimedSpeakerSegment> segments, double gapThreshold) {
    std::vector<TimedSpeakerSegment> merged;
    if (segments.empty()) return merged;
    reconstructionStableSortByStart(segments);

    TimedSpeakerSegment current = std::move(segments.front());
    for (std::size_t i = 1; i < segments.size(); ++i) {
        TimedSpeakerSegment& next = segments[i];
        // A negative gap (an overlap) merges too.
        const double gap = static_cast<double>(next.startTimeSeconds) - static_cast<double>(current.endTimeSeconds);
        if (next.speakerId == current.speakerId && gap <= gapThreshold) {
            const double d1 = current.durationSeconds();
            const double d2 = next.durationSeconds();
            const double q1 = current.qualityScore;
            const double q2 = next.qualityScore;
            // Weighted by duration: 3 s at 0.8 joined with 1 s at 0.4 gives 2.8 / 4 = 0.7. Two
            // segments of no length fall back to the plain mean.
            const double quality = d1 + d2 > 0 ? (d1 * q1 + d2 * q2) / (d1 + d2) : (q1 + q2) / 2.0;
            // The earlier segment's embedding is kept and the later one's dropped. The larger end
            // is taken because the later segment may lie wholly inside the earlier one.
            current = TimedSpeakerSegment(current.speakerId, std::move(current.embedding), current.startTimeSeconds,
                                          std::max(current.endTimeSeconds, next.endTimeSeconds),
                                          reconstructionUnit(quality));
        } else {
            merged.push_back(std::move(current));
            current = std::move(next);
        }
    }
    merged.push_back(std::move(current));
    return merged;
}

// Needs its input ordered by start. Earlier segments win: with 0–5 s and 3–8 s the second becomes
// 5–8 s, while a segment of 1–4 s would vanish. Looking at the last written segment is enough,
// since each one written starts no earlier than the previous end and ends after its own start.
std::vector<TimedSpeakerSegment> reconstructionExcludeOverlaps(std::vector<TimedSpeakerSegment> segments,
                                                               float minDuration) {
    std::vector<TimedSpeakerSegment> written;
    for (auto& segment : segments) {
        float start = segment.startTimeSeconds;
        if (!written.empty()) start = std::max(start, written.back().endTimeSeconds);
        const float end = segment.endTimeSeconds;
        if (!(start < end) || end - start < minDuration) continue;
        const double full = static_cast<double>(end) - static_cast<double>(segment.startTimeSeconds);
        // The quality shrinks with the part that was cut away: 3 s left of 5 s multiplies it by
        // 0.6.
        const double factor = full > 0 ? (static_cast<double>(end) - static_cast<double>(start)) / full : 1.0;
        written.emplace_back(segment.speakerId, std::move(segment.embedding), start, end,
                             reconstructionUnit(factor * segment.qualityScore));
    }
    return written;
}

// The working tables of one buildSegments call.
struct ReconstructionTables {
    // The first two tables are indexed by frame, then cluster: the summed weights and the number
    // of votes behind them. The other two are per frame: the weights of all local speakers, mapped
    // to a cluster or not, and how many window frames landed there.
    std::vector<std::vector<double>> activationSums;
    std::vector<std::vector<double>> voteCounts;
    std::vector<double> activeSpeakerSum;
    std::vector<double> coverage;
};

// Rewrites the labels of the detected runs in place and touches nothing else. The activation
// averages of these frames stay zero, so they add length to a segment but pull its quality down.
void reconstructionApplyZeroVote(const AppLogger& logger, double minDurationSeconds,
                                 std::vector<std::vector<int>>& perFrameClusters,
                                 const std::vector<int>& speakerCountPerFrame,
                                 const std::vector<std::vector<double>>& activationSums, double frameDuration,
                                 const std::vector<std::vector<double>>& centroids,
                                 const OfflineReconstruction::SpanEmbedder& spanEmbedder) {
    const auto runs =
        ZeroVoteReembedder::detectRuns(speakerCountPerFrame, activationSums, frameDuration, minDurationSeconds);
    for (const auto& run : runs) {
        const double startSeconds = static_cast<double>(run.start) * frameDuration;
        const double endSeconds = static_cast<double>(run.end) * frameDuration;
        const std::string span = "Zero-vote re-embed [" + reconstructionFormat("%.2f", startSeconds) + "s\u2013" +
                                 reconstructionFormat("%.2f", endSeconds) + "s]: ";

        std::optional<std::vector<float>> embedding;
        try {
            embedding = spanEmbedder(startSeconds, endSeconds);
        } catch (const std::exception&) {
            // The embedder's failure is this run's failure, not the call's.
            embedding.reset();
        }
        std::optional<ZeroVoteReembedder::Assignment> chosen;
        if (embedding) chosen = ZeroVoteReembedder::assignment({embedding->begin(), embedding->end()}, centroids);
        // A failed embedding and an embedding that matches no centroid end the same way: the run's
        // labels stay as they were and the next run is tried.
        if (!chosen) {
            logger.warning(span + "embedding failed; keeping tie-break assignment");
            continue;
        }
        for (std::int64_t g = run.start; g < run.end; ++g)
            perFrameClusters[static_cast<std::size_t>(g)] = {chosen->clusterIndex};
        std::string cosines;
        for (std::size_t i = 0; i < chosen->cosines.size(); ++i) {
            if (i > 0) cosines += ", ";
            cosines += reconstructionFormat("%.3f", chosen->cosines[i]);
        }
        logger.info(span + "assigned " + reconstructionSpeakerId(static_cast<std::size_t>(chosen->clusterIndex)) +
                    " (cosines [" + cosines + "])");
    }
}

}  // namespace

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput& segmentation, const std::vector<std::vector<int>>& hardClusters,
    const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const {
    const double frameDuration = segmentation.frameDuration;
    // Written as !(x > 0) so that NaN is refused as well; the value is a divisor further down.
    if (segmentation.numChunks <= 0 || segmentation.numFrames <= 0 || !(frameDuration > 0) ||
        !std::isfinite(frameDuration))
        return {};

    // Grid. Offsets past the list follow i × window duration, which is
    // monotonic in i, so its largest value sits at one end of that range.
    const double windowDuration = config.segmentation.windowDurationSeconds;
    const auto offsetCount = static_cast<std::size_t>(segmentation.numChunks);
    // Shared by the grid size and the voting, so that both place a window at the same time.
    auto offsetOf = [&](std::size_t i) {
        return i < segmentation.chunkOffsets.size() ? segmentation.chunkOffsets[i]
                                                    : static_cast<double>(i) * windowDuration;
    };
    // When no usable offset turns up this stays minus infinity, which makes audioEnd non-finite
    // and ends the call with no segments.
    double lastOffset = -std::numeric_limits<double>::infinity();
    const std::size_t listed = std::min(offsetCount, segmentation.chunkOffsets.size());
    // The listed offsets are not assumed to be sorted, so all of them are scanned. Non-finite ones
    // are passed over here and again when voting.
    for (std::size_t i = 0; i < listed; ++i)
        if (std::isfinite(segmentation.chunkOffsets[i])) lastOffset = std::max(lastOffset, segmentation.chunkOffsets[i]);
    if (offsetCount > listed) {
        lastOffset = std::max(lastOffset, offsetOf(listed));
        lastOffset = std::max(lastOffset, offsetOf(offsetCount - 1));
    }
    const double audioEnd = lastOffset + static_cast<double>(segmentation.numFrames) * frameDuration;
    if (!std::isfinite(audioEnd)) return {};
    // A last window at 10 s with 20 frames of 0.5 s ends at 20 s and needs 40 frames. The minimum
    // of one keeps G - 1 from wrapping when negative offsets put the end at or before zero.
    const double frameQuotient = std::max(1.0, std::ceil(audioEnd / frameDuration));
    const std::size_t clusterCount = std::max<std::size_t>(1, centroids.size());
    // Compared as doubles, before the conversion to size_t: the product cannot wrap, and
    // converting a value too large for the integer type would be undefined.
    if (frameQuotient > reconstructionMaxGlobalFrames ||
        frameQuotient * static_cast<double>(clusterCount) > reconstructionMaxTableCells) {
        logger.warning("Reconstruction grid of " + reconstructionFormat("%.0f", frameQuotient) + " frames × " +
                       std::to_string(clusterCount) + " clusters is out of range; no segments");
        return {};
    }
    const auto G = static_cast<std::size_t>(frameQuotient);
    const std::size_t K = clusterCount;

    ReconstructionTables tables;
    tables.activationSums.assign(G, std::vector<double>(K, 0.0));
    tables.voteCounts.assign(G, std::vector<double>(K, 0.0));
    tables.activeSpeakerSum.assign(G, 0.0);
    tables.coverage.assign(G, 0.0);

    // Voting.
    const std::size_t windows = std::min(offsetCount, segmentation.speakerWeights.size());
    const std::size_t localSpeakers =
        segmentation.numSpeakers > 0 ? static_cast<std::size_t>(segmentation.numSpeakers) : 0;
    std::vector<double> row(K);
    for (std::size_t j = 0; j < windows; ++j) {
        const auto& table = segmentation.speakerWeights[j];
        if (table.empty()) continue;
        const double offset = offsetOf(j);
        if (!std::isfinite(offset)) continue;
        // A window without a cluster row maps its speakers to -2. They cast no vote but still
        // count towards the speaker count, which can leave a frame with one speaker and no
        // activation.
        const std::vector<int> unmapped(j < hardClusters.size() ? 0 : localSpeakers, -2);
        const std::vector<int>& clusterMap = j < hardClusters.size() ? hardClusters[j] : unmapped;
        for (std::size_t v = 0; v < table.size(); ++v) {
            const auto& weights = table[v];
            // Nearest global frame: offset 1.3 s, v = 2 and frames of 0.5 s give 2.3 / 0.5 = 4.6,
            // so frame 5. Positions outside the grid are clamped to its first or last frame.
            const double position = std::round((offset + static_cast<double>(v) * frameDuration) / frameDuration);
            const auto g = static_cast<std::size_t>(std::clamp(position, 0.0, static_cast<double>(G - 1)));
            std::fill(row.begin(), row.end(), 0.0);
            const std::size_t mapped = std::min(clusterMap.size(), weights.size());
            for (std::size_t k = 0; k < mapped; ++k) {
                const int c = clusterMap[k];
                if (c < 0 || static_cast<std::size_t>(c) >= K) continue;
                // Two local speakers on one cluster count once.
                row[static_cast<std::size_t>(c)] = std::max(row[static_cast<std::size_t>(c)], double{weights[k]});
            }
            // Unmapped speakers are included on purpose of the count: this measures how many
            // people are heard, not which clusters they belong to.
            double active = 0.0;
            for (float w : weights) active += w;
            tables.activeSpeakerSum[g] += active;
            tables.coverage[g] += 1.0;
            // A cluster votes only where its weight is above zero, so its average covers just the
            // windows that heard it: weights 1, 1 and 0 average to 1, not 0.67.
            for (std::size_t c = 0; c < K; ++c) {
                if (row[c] > 0) {
                    tables.activationSums[g][c] += row[c];
                    tables.voteCounts[g][c] += 1.0;
                }
            }
        }
    }

    // Used only for the quality scores; the ranking of clusters below works on the raw sums.
    std::vector<std::vector<double>> averaged(G, std::vector<double>(K, 0.0));
    for (std::size_t g = 0; g < G; ++g)
        for (std::size_t c = 0; c < K; ++c)
            if (tables.voteCounts[g][c] != 0) averaged[g][c] = tables.activationSums[g][c] / tables.voteCounts[g][c];

    // Speaker count per frame.
    const auto maxCount = static_cast<double>(std::max<std::int64_t>(
        0, std::min<std::int64_t>(segmentation.numSpeakers, static_cast<std::int64_t>(K))));
    std::vector<int> speakerCount(G, 0);
    std::map<int, std::int64_t> histogram;
    for (std::size_t g = 0; g < G; ++g) {
        if (!(tables.coverage[g] > 0)) continue;
        // Mean number of active speakers over the windows covering the frame: 2, 1 and 1 give
        // 1.33, so one speaker; 1 and 2 give 1.5, so two. Frames no window covers keep 0 and stay
        // out of the histogram.
        const double n = reconstructionRoundHalfEven(tables.activeSpeakerSum[g] / tables.coverage[g]);
        // NaN is handled before the cast, which would be undefined for it. The cap is the smaller
        // of local speakers and clusters.
        const int count = std::isnan(n) ? 0 : static_cast<int>(std::clamp(n, 0.0, maxCount));
        speakerCount[g] = count;
        ++histogram[count];
    }
    if (!histogram.empty()) {
        std::string line = "Speaker-count histogram ";
        bool first = true;
        for (const auto& [count, frames] : histogram) {
            if (!first) line += ", ";
            first = false;
            line += std::to_string(count) + ":" + std::to_string(frames);
        }
        logger.debug(line);
    }

    // Cluster choice: only clusters that were voted for, so a frame without
    // votes names no speaker rather than the lowest-indexed one.
    std::vector<std::vector<int>> perFrameClusters(G);
    std::vector<int> order;
    for (std::size_t g = 0; g < G; ++g) {
        const int s = speakerCount[g];
        if (s <= 0) continue;
        order.clear();
        for (std::size_t c = 0; c < K; ++c)
            if (tables.activationSums[g][c] > 0) order.push_back(static_cast<int>(c));
        // Candidates enter in index order, so the stable sort gives ties to the lower index. Sums
        // of 2, 0, 5, 2 with a count of two choose clusters 2 and 0.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return tables.activationSums[g][static_cast<std::size_t>(a)] >
                   tables.activationSums[g][static_cast<std::size_t>(b)];
        });
        // Only ever shortens: with fewer voted clusters than counted speakers, the frame names
        // fewer speakers.
        if (order.size() > static_cast<std::size_t>(s)) order.resize(static_cast<std::size_t>(s));
        perFrameClusters[g] = order;
    }

    // Has to come after the cluster choice, which would overwrite its labels, and before the
    // frames are turned into segments.
    if (config.zeroVoteReembed.enabled && spanEmbedder && !centroids.empty())
        reconstructionApplyZeroVote(logger, config.zeroVoteReembed.minDurationSeconds, perFrameClusters, speakerCount,
                                    tables.activationSums, frameDuration, centroids, spanEmbedder);

    // Frame labels -> segments.
    std::vector<TimedSpeakerSegment> segments;
    auto emit = [&](int cluster, const ReconstructionAccumulator& acc, double end) {
        const double quality = acc.frameCount > 0 ? acc.scoreSum / static_cast<double>(acc.frameCount) : acc.scoreSum;
        const auto c = static_cast<std::size_t>(cluster);
        segments.emplace_back(reconstructionSpeakerId(c), reconstructionEmbedding(centroids, c),
                              static_cast<float>(acc.start), static_cast<float>(end), reconstructionUnit(quality));
    };
    std::map<int, ReconstructionAccumulator> open;
    for (std::size_t g = 0; g < G; ++g) {
        const double t = frameDuration * static_cast<double>(g);
        const std::set<int> active(perFrameClusters[g].begin(), perFrameClusters[g].end());
        // Closes the clusters that fell silent before opening new ones. A cluster labelled in
        // frames 2 to 4 of 0.5 s opens at 1.0 s and closes on reaching frame 5, at 2.5 s. erase
        // returns the next iterator, which keeps the loop valid.
        for (auto it = open.begin(); it != open.end();) {
            if (active.contains(it->first)) {
                ++it;
                continue;
            }
            if (it->second.start < t) emit(it->first, it->second, t);
            it = open.erase(it);
        }
        for (int c : active) {
            const double a = c >= 0 && static_cast<std::size_t>(c) < K ? averaged[g][static_cast<std::size_t>(c)] : 0.0;
            auto found = open.find(c);
            if (found != open.end()) {
                found->second.end = t + frameDuration;
                found->second.scoreSum += a;
                found->second.frameCount += 1;
            } else {
                open.emplace(c, ReconstructionAccumulator{t, t + frameDuration, a, 1});
            }
        }
    }
    // No later frame closes the clusters still active at the end of the grid, so they end with
    // their last frame.
    for (const auto& [cluster, acc] : open)
        if (acc.start < acc.end) emit(cluster, acc, acc.end);

    // The larger of the two settings decides which pauses are bridged.
    const double gapThreshold =
        std::max(config.postProcessing.minGapDurationSeconds, config.segmentation.minDurationOff);
    // Merging precedes the length filter so that short pieces close together can join into one
    // long enough to keep.
    auto merged = reconstructionMerge(std::move(segments), gapThreshold);

    // Sanitize: drop short segments, then optionally remove overlaps.
    reconstructionStableSortByStart(merged);
    const float minSegment = static_cast<float>(config.embedding.minSegmentDurationSeconds);
    const float minLength = std::max(minSegment, static_cast<float>(config.segmentation.minDurationOn));
    std::vector<TimedSpeakerSegment> kept;
    for (auto& segment : merged)
        if (segment.durationSeconds() >= minLength) kept.push_back(std::move(segment));
    // After trimming only the embedding minimum is enforced, so a trimmed segment may end up
    // shorter than minDurationOn.
    if (config.postProcessing.exclusiveSegments) return reconstructionExcludeOverlaps(std::move(kept), minSegment);
    return kept;
}

// Each segment counts equally, whatever its duration.
std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) {
    struct Sum {
        std::vector<float> values;
        std::size_t count = 0;
    };
    std::map<std::string, Sum> sums;
    for (const auto& segment : segments) {
        auto [it, inserted] = sums.try_emplace(segment.speakerId);
        Sum& sum = it->second;
        // The first segment fixes the speaker's length and so always passes the check below. The
        // count is therefore at least one when the mean is taken.
        if (inserted) sum.values.assign(segment.embedding.size(), 0.0f);
        // A segment whose length differs from the speaker's first is left out
        // rather than mixing values of different meaning.
        if (segment.embedding.size() != sum.values.size()) continue;
        for (std::size_t i = 0; i < sum.values.size(); ++i) sum.values[i] += segment.embedding[i];
        ++sum.count;
    }
    std::map<std::string, std::vector<float>> database;
    for (auto& [speakerId, sum] : sums) {
        const float scale = 1.0f / static_cast<float>(sum.count);
        for (float& value : sum.values) value *= scale;
        database.emplace(speakerId, std::move(sum.values));
    }
    return database;
}

}  // namespace nimbrel
