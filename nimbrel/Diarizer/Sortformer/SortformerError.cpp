/*
 * Turns an error case into its readable text: std::visit picks the overload for the case held,
 * which puts a fixed prefix before the message or, for cases without one, returns a complete
 * sentence.
 */
#include "nimbrel/Diarizer/Sortformer/SortformerError.hpp"

#include <utility>

namespace nimbrel {

namespace {

// There is one overload per alternative of the variant. A case added to SortformerErrorCases
// without an overload here stops the build at std::visit, so a text cannot be forgotten.
struct Describe {
    std::string operator()(const SortformerError::ModelLoadFailed& c) const {
        return "Failed to load Sortformer model: " + c.message;
    }
    std::string operator()(const SortformerError::PreprocessorFailed& c) const { return "Preprocessor failed: " + c.message; }
    std::string operator()(const SortformerError::InferenceFailed& c) const { return "Inference failed: " + c.message; }
    std::string operator()(const SortformerError::InvalidState& c) const { return "Invalid state: " + c.message; }
    std::string operator()(const SortformerError::ConfigurationError& c) const { return "Configuration error: " + c.message; }
    std::string operator()(const SortformerError::InsufficientChunkLength& c) const {
        return "Insufficient chunk length: " + c.message;
    }
    std::string operator()(const SortformerError::InsufficientPredsLength& c) const {
        return "Insufficient preds length: " + c.message;
    }
    std::string operator()(const SortformerError::NotInitialized&) const {
        return "Sortformer diarizer not initialized. Call initialize() first.";
    }
    std::string operator()(const SortformerError::InvalidAudioData&) const { return "Invalid audio data provided."; }
};

}  // namespace

std::string SortformerError::describe(const Case& c) { return std::visit(Describe{}, c); }

}  // namespace nimbrel
