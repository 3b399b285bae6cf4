#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "nimbrel/Diarizer/DiarizerSpeaker.hpp"
#include "nimbrel/Diarizer/DiarizerTimeline.hpp"
#include "nimbrel/Diarizer/DiarizerTypes.hpp"

namespace nimbrel {

// The interface every streaming diariser offers. Calls block; run them from a
// worker thread, one caller at a time.
class Diarizer {
public:
    // Samples processed so far, total samples, chunks processed so far.
    using ProgressCallback = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;

    virtual ~Diarizer() = default;

    // True once the models are loaded.
    virtual bool isAvailable() const = 0;
    // Output frames handed to the timeline so far.
    virtual std::int64_t numFramesProcessed() const = 0;
    // The following three are absent before initialisation.
    virtual std::optional<std::int64_t> targetSampleRate() const = 0;
    virtual std::optional<double> modelFrameHz() const = 0;
    virtual std::optional<std::int64_t> numSpeakers() const = 0;
    // The one timeline that receives every result of this diariser.
    virtual std::shared_ptr<DiarizerTimeline> timeline() const = 0;

    // Converts to the target rate and buffers; the model does not run.
    virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) = 0;
    // Runs the model over the complete chunks buffered; nothing when no frame was produced.
    virtual std::optional<DiarizerTimelineUpdate> process() = 0;
    virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                          std::optional<double> sourceSampleRate) = 0;
    // A whole recording from the start of a stream. Enrolled speakers survive when
    // keepingEnrolledSpeakers is true, go when false, and when absent survive only
    // if nothing but enrolment ran since the last reset.
    virtual std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              ProgressCallback progressCallback) = 0;
    virtual std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              ProgressCallback progressCallback) = 0;
    // Streaming state and timeline cleared (speakers removed); models stay loaded.
    virtual void reset() = 0;
    // Models and buffers released; isAvailable() is false afterwards.
    virtual void cleanup() = 0;
    // Names the slot a clip of one person's speech activates; nullptr when no slot
    // qualifies, with the diariser and timeline as they were before the call.
    virtual std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> withAudio,
                                                           std::optional<double> sourceSampleRate,
                                                           std::optional<std::string> named,
                                                           bool overwritingAssignedSpeakerName) = 0;
    // Flushes the buffered audio (padded with silence), finalises the timeline and
    // returns the last update; nothing on later calls until the next reset.
    virtual std::optional<DiarizerTimelineUpdate> finalizeSession() = 0;
};

}  // namespace nimbrel
