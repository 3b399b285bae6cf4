/*
 * Turns each case of a diariser error into its message by visiting the variant, with one fixed
 * sentence per case except the one that carries its own text.
 */
#include "nimbrel/Shared/DiarizerError.hpp"

namespace nimbrel {

namespace {

// std::visit needs a call operator for every alternative of Case, so adding a case without a
// matching line here stops the build. The operators return std::string alike, as std::visit
// requires one common result type.
struct Describe {
    std::string operator()(const DiarizerError::ProcessingFailed& c) const { return "Processing failed: " + c.message; }
    std::string operator()(const DiarizerError::NotInitialized&) const { return "Diarization system not initialized. Call initialize() first."; }
    std::string operator()(const DiarizerError::ModelDownloadFailed&) const { return "Failed to download required models."; }
    std::string operator()(const DiarizerError::ModelCompilationFailed&) const { return "Failed to compile CoreML models."; }
    std::string operator()(const DiarizerError::EmbeddingExtractionFailed&) const { return "Failed to extract speaker embedding from audio."; }
    std::string operator()(const DiarizerError::InvalidAudioData&) const { return "Invalid audio data provided."; }
    std::string operator()(const DiarizerError::MemoryAllocationFailed&) const { return "Failed to allocate ANE-aligned memory."; }
    std::string operator()(const DiarizerError::InvalidArrayBounds&) const { return "Array bounds exceeded for zero-copy view."; }
};

}  // namespace

std::string DiarizerError::describe(const Case& c) { return std::visit(Describe{}, c); }

}  // namespace nimbrel
