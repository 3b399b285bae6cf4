/*
 * Turns an error case into readable text: describe visits the variant, and the overload for the
 * type it holds puts a fixed prefix before the message stored in the case.
 */
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizationError.hpp"

#include <utility>

namespace nimbrel {

namespace {

// std::visit needs a match for each alternative, so a new case without an overload here fails to
// compile.
struct DescribeOfflineDiarizationError {
    std::string operator()(const OfflineDiarizationError::ModelNotLoaded& c) const {
        return "Model not loaded: " + c.message;
    }
    std::string operator()(const OfflineDiarizationError::InvalidConfiguration& c) const {
        return "Invalid configuration: " + c.message;
    }
    std::string operator()(const OfflineDiarizationError::InvalidBatchSize& c) const {
        return "Invalid batch size: " + c.message;
    }
    std::string operator()(const OfflineDiarizationError::ProcessingFailed& c) const {
        return "Processing failed: " + c.message;
    }
    std::string operator()(const OfflineDiarizationError::ExportFailed& c) const {
        return "Failed to export data: " + c.message;
    }
    // No message is read here, so the parameter is unnamed and the text is complete in itself.
    std::string operator()(const OfflineDiarizationError::NoSpeechDetected&) const {
        return "No speech detected in audio";
    }
};

}  // namespace

std::string OfflineDiarizationError::describe(const Case& c) { return std::visit(DescribeOfflineDiarizationError{}, c); }

}  // namespace nimbrel
