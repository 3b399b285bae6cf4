/*
 * Turns an error case into its message by visiting the variant with a function object that has one
 * overload per case. std::visit needs a match for every alternative, so a case added to the
 * variant without an overload here does not compile.
 */
#include "nimbrel/TTS/Cantrelle/CantrelleError.hpp"

namespace nimbrel {

namespace {

struct Describe {
    std::string operator()(const CantrelleError::DownloadFailed& c) const {
        return "Cantrelle model download failed: " + c.reason;
    }
    std::string operator()(const CantrelleError::ModelFileNotFound& c) const {
        return "Cantrelle model file not found: " + c.name;
    }
    std::string operator()(const CantrelleError::CorruptedModel& c) const {
        return "Cantrelle model " + c.name + " failed to load: " + c.underlying;
    }
    std::string operator()(const CantrelleError::PhonemizationFailed& c) const {
        return "Cantrelle phonemization failed: " + c.reason;
    }
    std::string operator()(const CantrelleError::InputProcessingFailed& c) const {
        return "Cantrelle input processing failed: " + c.reason;
    }
    // With frames 2100 and maxFrames 2048 the text reads "Predicted duration 2100 frames exceeds
    // the largest bucket (2048); shorten the input chunk."
    std::string operator()(const CantrelleError::DurationOverflow& c) const {
        return "Predicted duration " + std::to_string(c.frames) + " frames exceeds the largest bucket (" +
               std::to_string(c.maxFrames) + "); shorten the input chunk.";
    }
    std::string operator()(const CantrelleError::PredictionFailed& c) const {
        return "Cantrelle CoreML prediction failed: " + c.reason;
    }
    std::string operator()(const CantrelleError::NotInitialized&) const {
        return "Cantrelle backend is not initialized; call initialize() first.";
    }
};

}  // namespace

std::string CantrelleError::describe(const Case& c) { return std::visit(Describe{}, c); }

}  // namespace nimbrel
