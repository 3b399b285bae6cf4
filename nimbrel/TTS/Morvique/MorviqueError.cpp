/*
 * Builds the message text for each Morvique error case. The visitor turns the data carried by a
 * case into a sentence, and describe applies it to whichever case the variant holds.
 */
#include "nimbrel/TTS/Morvique/MorviqueError.hpp"

namespace nimbrel {

namespace {

// std::visit needs an overload for every alternative of Case, so adding a case without one here
// fails to compile.
struct DescribeMorviqueError {
    std::string operator()(const MorviqueError::DownloadFailed& c) const {
        return "Morvique model download failed: " + c.reason;
    }
    std::string operator()(const MorviqueError::ModelFileNotFound& c) const {
        return "Morvique model file not found: " + c.name;
    }
    std::string operator()(const MorviqueError::CorruptedModel& c) const {
        return "Morvique model " + c.name + " failed to load: " + c.underlying;
    }
    std::string operator()(const MorviqueError::UnsupportedComputeUnits& c) const {
        return "Morvique does not support compute units " + c.name + ": the LSTMs abort on the GPU. " +
               "Use .cpuOnly or .cpuAndNeuralEngine.";
    }
    std::string operator()(const MorviqueError::InputProcessingFailed& c) const {
        return "Morvique input processing failed: " + c.reason;
    }
    // With 4200 frames and a limit of 4000 this reads "Predicted duration 4200 frames exceeds the
    // model limit (4000); shorten the input."
    std::string operator()(const MorviqueError::DurationOverflow& c) const {
        return "Predicted duration " + std::to_string(c.frames) + " frames exceeds the model limit (" +
               std::to_string(c.maxFrames) + "); shorten the input.";
    }
    std::string operator()(const MorviqueError::PredictionFailed& c) const {
        return "Morvique CoreML prediction failed: " + c.reason;
    }
    std::string operator()(const MorviqueError::NotInitialized&) const {
        return "Morvique backend is not initialized; call initialize() first.";
    }
};

}  // namespace

// The visitor has no state, so a temporary is enough for each call.
std::string MorviqueError::describe(const Case& c) { return std::visit(DescribeMorviqueError{}, c); }

}  // namespace nimbrel
