/*
 * Builds the message for an error by visiting the variant with one overload per case; a case added
 * without an overload here stops the build, so the two lists must grow together.
 */
#include "nimbrel/TTS/Shared/TTSError.hpp"

namespace nimbrel {

namespace {

struct Describe {
    std::string operator()(const TTSError::DownloadFailed& c) const { return "Download failed: " + c.reason; }
    std::string operator()(const TTSError::CorruptedModel& c) const { return "Model " + c.name + " is corrupted"; }
    std::string operator()(const TTSError::ModelNotFound& c) const { return "Model " + c.name + " not found"; }
    std::string operator()(const TTSError::ProcessingFailed& c) const { return "Processing failed: " + c.reason; }
};

}  // namespace

std::string TTSError::describe(const Case& c) { return std::visit(Describe{}, c); }

}  // namespace nimbrel
