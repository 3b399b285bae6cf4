#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace nimbrel {

// One stretch of one speaker's speech, in seconds.
struct DERSpeakerSegment {
    std::string speaker;
    double start = 0.0;
    double end = 0.0;
    bool operator==(const DERSpeakerSegment&) const = default;
};

struct DERResult {
    double der = 0.0;
    double confusion = 0.0;
    double falseAlarm = 0.0;
    double miss = 0.0;
    double totalRefSpeech = 0.0;
    // Hypothesis label -> reference label, only for pairs that overlap.
    std::map<std::string, std::string> mapping;
};

// Frame-based diarisation error rate of a hypothesis against a reference,
// hypothesis speakers mapped one to one onto reference speakers by overlap.
class DiarizationDER {
public:
    // Most frames a scoring grid may have (with a 10 ms step, about 38 days).
    // The grid size comes from the inputs' end times, so it is bounded.
    static constexpr std::int64_t maxFrames = std::int64_t{1} << 28;
    // Most activity cells (frames x distinct speakers of both lists).
    static constexpr std::int64_t maxActivityCells = std::int64_t{1} << 30;

    // Throws std::invalid_argument for a frame step that is not finite and
    // positive, a collar that is not finite and non-negative, a non-finite
    // segment time, or inputs that need a larger grid than the limits above.
    static DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                             double frameStep, double collar);

private:
    static std::vector<char> collarMask(const std::vector<DERSpeakerSegment>& ref, std::size_t numFrames,
                                        double frameStep, double collar);
};

}  // namespace nimbrel

template <>
struct std::hash<nimbrel::DERSpeakerSegment> {
    std::size_t operator()(const nimbrel::DERSpeakerSegment& segment) const noexcept {
        std::size_t seed = std::hash<std::string>{}(segment.speaker);
        const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
        mix(std::hash<double>{}(segment.start));
        mix(std::hash<double>{}(segment.end));
        return seed;
    }
};
