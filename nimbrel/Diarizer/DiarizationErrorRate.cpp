/*
 * Scores a hypothesis against a reference by laying both on one frame grid. compute checks the
 * input, numbers the speakers of each list, bounds the grid, marks who is active in each frame,
 * counts the overlaps and has the Hungarian solver pair the speakers. It then counts errors in the
 * frames that the collar leaves. The pairing uses every frame, the error counts only the scored
 * ones. Counts stay whole numbers until the end, where the frame step turns them into seconds.
 */
#include "nimbrel/Diarizer/DiarizationErrorRate.hpp"

#include "nimbrel/Diarizer/HungarianAssignment.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace nimbrel {

namespace {

// Numbers the speakers by first appearance; names and index are inverse to each other, and the
// number is the speaker's column in the activity table. A speaker with only empty segments still
// gets a column, which stays zero.
struct Labels {
    std::vector<std::string> names;
    std::unordered_map<std::string, std::size_t> index;

    explicit Labels(const std::vector<DERSpeakerSegment>& segments) {
        for (const auto& segment : segments) {
            if (index.emplace(segment.speaker, names.size()).second) names.push_back(segment.speaker);
        }
    }
};

// A frame position computed in doubles, clamped into [0, numFrames] before it
// becomes an index (times far outside the grid must not overflow the cast).
std::size_t clampFrame(double frame, std::size_t numFrames) {
    return static_cast<std::size_t>(std::clamp(frame, 0.0, static_cast<double>(numFrames)));
}

// Rounds to the nearest frame, halves going down.
double nearestFrame(double seconds, double frameStep) { return std::ceil(seconds / frameStep - 0.5); }

// Frames x speakers activity, row-major.
std::vector<char> activity(const std::vector<DERSpeakerSegment>& segments, const Labels& labels, std::size_t numFrames,
                           double frameStep) {
    const std::size_t width = labels.names.size();
    std::vector<char> active(numFrames * width, 0);
    for (const auto& segment : segments) {
        if (!(segment.start < segment.end)) continue;
        const std::size_t speaker = labels.index.at(segment.speaker);
        const std::size_t first = clampFrame(nearestFrame(segment.start, frameStep), numFrames);
        // The end frame is exclusive. With a step of 0.5 s, a segment from 1.25 to 2.5 s marks
        // frames 2, 3 and 4, while one from 1.3 to 1.7 s starts and ends at frame 3 and marks
        // none.
        const std::size_t last = clampFrame(nearestFrame(segment.end, frameStep), numFrames);
        // Set, not counted, so overlapping segments of one speaker count once.
        for (std::size_t frame = first; frame < last; ++frame) active[frame * width + speaker] = 1;
    }
    return active;
}

// Must run before any frame is computed: NaN passes through the clamp, and casting it to an index
// is undefined.
void requireValid(const std::vector<DERSpeakerSegment>& segments, const char* which) {
    for (const auto& segment : segments) {
        if (!std::isfinite(segment.start) || !std::isfinite(segment.end))
            throw std::invalid_argument(std::string("Diarisation error rate: ") + which + " segment of \"" +
                                        segment.speaker + "\" has a non-finite time");
    }
}

}  // namespace

DERResult DiarizationDER::compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                                  double frameStep, double collar) {
    if (!std::isfinite(frameStep) || frameStep <= 0.0)
        throw std::invalid_argument("Diarisation error rate: the frame step must be finite and positive");
    if (!std::isfinite(collar) || collar < 0.0)
        throw std::invalid_argument("Diarisation error rate: the collar must be finite and zero or positive");
    requireValid(ref, "reference");
    requireValid(hyp, "hypothesis");

    const Labels refLabels(ref);
    const Labels hypLabels(hyp);
    // Starts at zero, so the grid has at least one frame even when all times are negative.
    double latest = 0.0;
    for (const auto* list : {&ref, &hyp}) {
        for (const auto& segment : *list) latest = std::max(latest, segment.end);
    }
    if (refLabels.names.empty() && hypLabels.names.empty()) return {};

    // The grid is sized from the inputs: checked in doubles before any
    // allocation, so an absurd end time or step is refused, not allocated.
    const double frames = std::ceil(latest / frameStep) + 1.0;
    // A label found in both lists counts twice, because each list gets its own activity table.
    const double speakers = static_cast<double>(refLabels.names.size() + hypLabels.names.size());
    // A tiny step can make the quotient infinite, which fails the first comparison and is refused
    // too.
    if (!(frames <= static_cast<double>(maxFrames)) || frames * speakers > static_cast<double>(maxActivityCells))
        throw std::invalid_argument("Diarisation error rate: a latest end of " + std::to_string(latest) +
                                    " s with a step of " + std::to_string(frameStep) + " s needs " +
                                    std::to_string(frames) + " frames for " + std::to_string(speakers) +
                                    " speakers, more than the scoring grid allows");
    // The cast is in range once the limit has been checked. A latest end of 2.5 s with a step of
    // 0.5 s gives 5 + 1 = 6 frames.
    const auto numFrames = static_cast<std::size_t>(frames);

    const std::size_t refCount = refLabels.names.size();
    const std::size_t hypCount = hypLabels.names.size();
    const std::vector<char> refActive = activity(ref, refLabels, numFrames, frameStep);
    const std::vector<char> hypActive = activity(hyp, hypLabels, numFrames, frameStep);

    // Shared frames for each pair, one row per hypothesis speaker and one column per reference
    // speaker.
    std::vector<std::int64_t> overlap(hypCount * refCount, 0);
    for (std::size_t frame = 0; frame < numFrames; ++frame) {
        for (std::size_t h = 0; h < hypCount; ++h) {
            if (!hypActive[frame * hypCount + h]) continue;
            for (std::size_t r = 0; r < refCount; ++r) {
                if (refActive[frame * refCount + r]) ++overlap[h * refCount + r];
            }
        }
    }

    // mapped[h] is the reference speaker of hypothesis speaker h, or refCount.
    std::vector<std::size_t> mapped(hypCount, refCount);
    const std::size_t m = std::max(hypCount, refCount);
    if (m > 0 && hypCount > 0) {
        // Without reference speakers the table is empty and has no largest element to read.
        const std::int64_t top = overlap.empty() ? 0 : *std::max_element(overlap.begin(), overlap.end());
        // The solver minimises over a square matrix, so overlap is turned into cost and the
        // padding costs as much as no overlap. Overlaps {8, 3} and {7, 0} become costs {0, 5} and
        // {1, 8}; the crossed pairing costs 6 against 8 and wins, with 10 shared frames against 8.
        std::vector<std::int64_t> cost(m * m, top);
        for (std::size_t h = 0; h < hypCount; ++h) {
            for (std::size_t r = 0; r < refCount; ++r) cost[h * m + r] = top - overlap[h * refCount + r];
        }
        const std::vector<int> solved = HungarianAssignment::solve(cost, m);
        for (std::size_t h = 0; h < hypCount; ++h) {
            const int r = solved[h];
            // A padding column or a pair without shared frames leaves the speaker unmapped. The
            // column check has to come before the lookup, which would otherwise read outside the
            // row.
            if (r >= 0 && static_cast<std::size_t>(r) < refCount && overlap[h * refCount + static_cast<std::size_t>(r)] > 0)
                mapped[h] = static_cast<std::size_t>(r);
        }
    }

    const std::vector<char> scored = collarMask(ref, numFrames, frameStep, collar);
    std::int64_t miss = 0, falseAlarm = 0, confusion = 0, total = 0;
    for (std::size_t frame = 0; frame < numFrames; ++frame) {
        if (!scored[frame]) continue;
        std::int64_t activeRef = 0, activeHyp = 0, correct = 0;
        for (std::size_t r = 0; r < refCount; ++r) activeRef += refActive[frame * refCount + r] ? 1 : 0;
        for (std::size_t h = 0; h < hypCount; ++h) {
            if (!hypActive[frame * hypCount + h]) continue;
            ++activeHyp;
            if (mapped[h] < refCount && refActive[frame * refCount + mapped[h]]) ++correct;
        }
        // With two reference speakers, three hypothesis speakers and one correct match, a frame
        // adds no miss, one false alarm, one confusion and two to the total. As the mapping is one
        // to one, correct cannot exceed the smaller count, so confusion never goes negative.
        miss += std::max<std::int64_t>(activeRef - activeHyp, 0);
        falseAlarm += std::max<std::int64_t>(activeHyp - activeRef, 0);
        confusion += std::min(activeHyp, activeRef) - correct;
        total += activeRef;
    }

    DERResult result;
    result.confusion = static_cast<double>(confusion) * frameStep;
    result.falseAlarm = static_cast<double>(falseAlarm) * frameStep;
    result.miss = static_cast<double>(miss) * frameStep;
    result.totalRefSpeech = static_cast<double>(total) * frameStep;
    // The rate can exceed 1 when false alarms are long. Without scored reference speech it is 0,
    // while falseAlarm still holds its seconds.
    result.der = result.totalRefSpeech > 0.0
                     ? (result.confusion + (result.falseAlarm + result.miss)) / result.totalRefSpeech
                     : 0.0;
    for (std::size_t h = 0; h < hypCount; ++h) {
        if (mapped[h] < refCount) result.mapping.emplace(hypLabels.names[h], refLabels.names[mapped[h]]);
    }
    return result;
}

std::vector<char> DiarizationDER::collarMask(const std::vector<DERSpeakerSegment>& ref, std::size_t numFrames,
                                             double frameStep, double collar) {
    std::vector<char> scored(numFrames, 1);
    // Needed for a zero collar: the outward rounding below would still drop a frame around a
    // boundary that lies between two grid points.
    if (collar <= 0.0) return scored;
    const double half = collar / 2.0;
    for (const auto& segment : ref) {
        if (!(segment.start < segment.end)) continue;
        for (const double boundary : {segment.start, segment.end}) {
            // Half the collar lies on each side, rounded outwards. With a collar of 0.5 s and a
            // step of 0.25 s, a boundary at 1 s drops frames 3 and 4.
            const std::size_t first = clampFrame(std::floor((boundary - half) / frameStep), numFrames);
            const std::size_t last = clampFrame(std::ceil((boundary + half) / frameStep), numFrames);
            std::fill(scored.begin() + static_cast<std::ptrdiff_t>(first), scored.begin() + static_cast<std::ptrdiff_t>(last), 0);
        }
    }
    return scored;
}

}  // namespace nimbrel
